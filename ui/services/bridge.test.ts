import { describe, expect, it, vi } from 'vitest';
import { createBridge } from './bridge';

type FakeWindow = Pick<Window, '__pennymothEmit' | '__pennymothEventQueue' | 'webkit'>;

function hostWindow(answer: (message: { cmd: string; args: Record<string, unknown> }) => Promise<unknown>) {
  const postMessage = vi.fn(answer);
  const win: FakeWindow = { webkit: { messageHandlers: { pennymoth: { postMessage } } } };
  return { win: win as Window, postMessage };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('invoke', () => {
  it('posts the command with its arguments and resolves with the ok value', async () => {
    const { win, postMessage } = hostWindow(async () => ({ ok: [{ id: 'local-1' }] }));
    const bridge = createBridge(win);
    await expect(bridge.invoke('list_local_sketches')).resolves.toEqual([{ id: 'local-1' }]);
    await expect(bridge.invoke('read_local_sketch', { id: 'local-1' })).resolves.toEqual([{ id: 'local-1' }]);
    expect(postMessage.mock.calls.map(([message]) => message)).toEqual([
      { cmd: 'list_local_sketches', args: {} },
      { cmd: 'read_local_sketch', args: { id: 'local-1' } },
    ]);
  });

  it.each([
    ['an object', { ok: null }, null],
    ['JSON text', '{"ok":{"enabled":true}}', { enabled: true }],
    ['a falsy ok value', { ok: 0 }, 0],
  ])('reads an ok answer given as %s', async (_kind, reply, value) => {
    const { win } = hostWindow(async () => reply);
    await expect(createBridge(win).invoke('cmd')).resolves.toEqual(value);
  });

  it.each([
    ['an error answer', async () => ({ error: 'Invalid sketch id' }), 'Invalid sketch id'],
    ['an error answer as JSON text', async () => '{"error":"main window not found"}', 'main window not found'],
    ['a rejected message', () => Promise.reject(new Error('command nope not found')), 'command nope not found'],
    ['a rejected message with text', () => Promise.reject('No such file or directory (os error 2)'), 'No such file or directory (os error 2)'],
  ])('rejects with exactly the host text for %s', async (_kind, answer, text) => {
    const { win } = hostWindow(answer);
    const failure = await createBridge(win).invoke('cmd').catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe(text);
  });

  it('rejects an answer that is neither ok nor error instead of resolving undefined', async () => {
    const { win } = hostWindow(async () => ({ something: 1 }));
    await expect(createBridge(win).invoke('save_file')).rejects.toThrow(/save_file/);
  });
});

describe('in a plain browser', () => {
  it('rejects commands, registers listeners quietly and is not the desktop host', async () => {
    const bridge = createBridge({} as Window);
    expect(bridge.isDesktopHost()).toBe(false);
    await expect(bridge.invoke('desktop_window_close')).rejects.toThrow(/desktop app/);
    const unlisten = bridge.listen('oauth-callback', () => undefined);
    expect(unlisten).toBeTypeOf('function');
    unlisten();
  });
});

describe('host events', () => {
  it('delivers events queued before the bridge loaded, in order, and later ones as they come', async () => {
    const win = { __pennymothEventQueue: [['deep-link://new-url', ['pennymoth://a']], ['deep-link://new-url', ['pennymoth://b']]] } as Window;
    const bridge = createBridge(win);
    const seen: unknown[] = [];
    bridge.listen('deep-link://new-url', (payload) => seen.push(payload));
    await flush();
    win.__pennymothEmit?.('deep-link://new-url', ['pennymoth://c']);
    expect(seen).toEqual([['pennymoth://a'], ['pennymoth://b'], ['pennymoth://c']]);
    expect(win.__pennymothEventQueue).toEqual([]);
  });

  it('keeps an event nobody listened to yet for the first listener of that name only', async () => {
    const win = {} as Window;
    const bridge = createBridge(win);
    win.__pennymothEmit?.('oauth-callback', 'http://127.0.0.1:19847/callback?code=x');
    const first = vi.fn();
    const second = vi.fn();
    bridge.listen('oauth-callback', first);
    await flush();
    bridge.listen('oauth-callback', second);
    await flush();
    expect(first).toHaveBeenCalledExactlyOnceWith('http://127.0.0.1:19847/callback?code=x');
    expect(second).not.toHaveBeenCalled();
  });

  it('tells the host whether a listener took an event, and never keeps a missed close request', async () => {
    const win = {} as Window;
    const bridge = createBridge(win);
    expect(win.__pennymothEmit?.('window-close-requested', null)).toBe(false);
    expect(win.__pennymothEmit?.('oauth-callback', 'kept')).toBe(false);
    const closeRequests = vi.fn();
    const callbacks = vi.fn();
    bridge.listen('window-close-requested', closeRequests);
    bridge.listen('oauth-callback', callbacks);
    await flush();
    expect(closeRequests).not.toHaveBeenCalled();
    expect(callbacks).toHaveBeenCalledExactlyOnceWith('kept');
    expect(win.__pennymothEmit?.('window-close-requested', null)).toBe(true);
    expect(closeRequests).toHaveBeenCalledTimes(1);
  });

  it('stops delivering after unlisten, and one failing listener does not starve another', async () => {
    const win = {} as Window;
    const bridge = createBridge(win);
    const thrown = vi.fn();
    const healthy = vi.fn();
    const stopThrowing = bridge.listen('window-resized', () => {
      thrown();
      throw new Error('listener bug');
    });
    bridge.listen('window-resized', healthy);
    const errors: unknown[] = [];
    const onError = (error: unknown) => errors.push(error);
    process.on('uncaughtException', onError);
    win.__pennymothEmit?.('window-resized', null);
    await flush();
    process.off('uncaughtException', onError);
    stopThrowing();
    win.__pennymothEmit?.('window-resized', null);
    expect(thrown).toHaveBeenCalledTimes(1);
    expect(healthy).toHaveBeenCalledTimes(2);
    expect(errors).toHaveLength(1);
  });
});
