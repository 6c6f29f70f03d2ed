export {};

/** What the desktop host's reply-capable message handler answers. */
export type HostReply = { ok: unknown } | { error: string };

declare global {
  interface Window {
    /** The host calls this to deliver an event; true when a listener took it. */
    __pennymothEmit?: (event: string, payload: unknown) => boolean | void;
    /** Events that arrived before the bridge loaded, oldest first. */
    __pennymothEventQueue?: Array<[string, unknown]>;
    /** Present only inside the desktop host (WebKit script message handler). */
    webkit?: {
      messageHandlers?: {
        pennymoth?: {
          postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown>;
        };
      };
    };
  }
}
