// The one way the document reaches the desktop host: named commands with a
// JSON object of arguments, and events the host pushes back.
export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

export interface Bridge {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen(event: string, handler: EventHandler): Unlisten;
  isDesktopHost(): boolean;
}

// Events nobody listened for yet (say, a deep link delivered while the
// sign-in screen is still mounting) are kept for the first listener. Events
// that only matter as they happen should not pile up without bound.
const UNCLAIMED_LIMIT = 32;

// Requests that are stale once missed: a close request kept for a listener
// that subscribes later would close the window out of the blue.
const MOMENTARY_EVENTS = new Set<string>(['window-close-requested']);

function errorText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  if (typeof reason === 'string') return reason;
  return String(reason);
}

function unpackReply(cmd: string, reply: unknown): unknown {
  const value: unknown = typeof reply === 'string' ? JSON.parse(reply) : reply;
  if (value !== null && typeof value === 'object') {
    if ('error' in value) throw new Error(errorText((value as { error: unknown }).error));
    if ('ok' in value) return (value as { ok: unknown }).ok;
  }
  throw new Error(`The desktop app sent an unreadable answer to ${cmd}.`);
}

export function createBridge(win: Window): Bridge {
  const listeners = new Map<string, Set<EventHandler>>();
  const unclaimed: Array<[string, unknown]> = [];

  const call = (handler: EventHandler, payload: unknown) => {
    try {
      handler(payload);
    } catch (error) {
      // One failing listener must not starve the others; surface it later.
      queueMicrotask(() => {
        throw error;
      });
    }
  };

  // True when a listener took the event: the host closes the window at once
  // when nobody in the document will answer its close request.
  const deliver = (event: string, payload: unknown): boolean => {
    const handlers = listeners.get(event);
    if (handlers && handlers.size > 0) {
      for (const handler of [...handlers]) call(handler, payload);
      return true;
    }
    if (MOMENTARY_EVENTS.has(event)) return false;
    unclaimed.push([event, payload]);
    if (unclaimed.length > UNCLAIMED_LIMIT) unclaimed.shift();
    return false;
  };

  const queued = win.__pennymothEventQueue ?? [];
  win.__pennymothEventQueue = [];
  win.__pennymothEmit = deliver;
  for (const [event, payload] of queued) deliver(event, payload);

  const hostHandler = () => win.webkit?.messageHandlers?.pennymoth;

  return {
    isDesktopHost: () => hostHandler() !== undefined,

    async invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
      const handler = hostHandler();
      if (!handler) throw new Error(`${cmd} is only available in the Pennymoth desktop app.`);
      let reply: unknown;
      try {
        reply = await handler.postMessage({ cmd, args });
      } catch (reason) {
        throw new Error(errorText(reason), { cause: reason });
      }
      return unpackReply(cmd, reply) as T;
    },

    listen(event: string, handler: EventHandler): Unlisten {
      let handlers = listeners.get(event);
      if (!handlers) {
        handlers = new Set();
        listeners.set(event, handlers);
      }
      handlers.add(handler);
      const waiting = unclaimed.filter(([name]) => name === event);
      if (waiting.length > 0) {
        for (let i = unclaimed.length - 1; i >= 0; i--) {
          if (unclaimed[i]![0] === event) unclaimed.splice(i, 1);
        }
        // After listen() has returned, so the caller holds its unlisten.
        queueMicrotask(() => {
          for (const [, payload] of waiting) if (handlers.has(handler)) call(handler, payload);
        });
      }
      return () => {
        handlers.delete(handler);
      };
    },
  };
}

const bridge: Bridge | null = typeof window === 'undefined' ? null : createBridge(window);

function theBridge(): Bridge {
  if (!bridge) throw new Error('The host bridge needs a window.');
  return bridge;
}

export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return theBridge().invoke<T>(cmd, args);
}

export function listen(event: string, handler: EventHandler): Unlisten {
  return theBridge().listen(event, handler);
}

export function isDesktopHost(): boolean {
  return bridge?.isDesktopHost() ?? false;
}

/** Host event names. */
export const HostEvent = {
  oauthCallback: 'oauth-callback',
  deepLinkNewUrl: 'deep-link://new-url',
  windowResized: 'window-resized',
  /** The window manager (or Alt+F4) asks to close; answer with `desktop_window_close`. */
  windowCloseRequested: 'window-close-requested',
} as const;
