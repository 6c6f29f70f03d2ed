import { afterEach, describe, expect, it, vi } from 'vitest';
import { createBridge } from '../../services/bridge';
import { answerCloseRequests, createCloseHandler } from './closeRequests';
import { setLeaveGuard } from './leaveGuard';

const invoke = vi.hoisted(() => vi.fn(async (_cmd: string) => null));
vi.mock('../../services/bridge', async (original) => ({
  ...(await original<typeof import('../../services/bridge')>()),
  invoke,
}));

let removeGuard = () => {};
afterEach(() => {
  removeGuard();
  invoke.mockClear();
});

describe('closing the window', () => {
  it.each([
    ['nothing holds the app back', null, 1],
    ['the guard lets the user leave', async () => true, 1],
    ['the user keeps editing', async () => false, 0],
    ['the guard fails', () => Promise.reject(new Error('dialog broke')), 0],
  ])('when %s, closes %i time(s)', async (_case, guard, closes) => {
    removeGuard = setLeaveGuard(guard);
    const close = vi.fn(async () => {});
    await createCloseHandler(close)();
    expect(close).toHaveBeenCalledTimes(closes);
  });

  it('asks once however often a close is requested while the question is open', async () => {
    let answer: (leave: boolean) => void = () => {};
    const guard = vi.fn(() => new Promise<boolean>((resolve) => (answer = resolve)));
    removeGuard = setLeaveGuard(guard);
    const close = vi.fn(async () => {});
    const handle = createCloseHandler(close);
    const first = handle();
    await handle();
    await handle();
    answer(false);
    await first;
    expect(guard).toHaveBeenCalledTimes(1);
    expect(close).not.toHaveBeenCalled();
    // Asked again after the answer.
    const again = handle();
    answer(true);
    await again;
    expect(close).toHaveBeenCalledTimes(1);
  });

  it("answers the host's close request through the bridge, and tells the host it is listening", async () => {
    const win = {} as Window;
    const bridge = createBridge(win);
    const close = vi.fn(async () => {});
    removeGuard = setLeaveGuard(async () => true);
    const stop = answerCloseRequests(bridge.listen, createCloseHandler(close));
    expect(win.__pennymothEmit?.('window-close-requested', null)).toBe(true);
    await vi.waitFor(() => expect(close).toHaveBeenCalledTimes(1));
    stop();
    // Nobody answers now: the host must close by itself.
    expect(win.__pennymothEmit?.('window-close-requested', null)).toBe(false);
  });

  it("the title bar's close button asks the guard before the host closes the window", async () => {
    const { performWindowAction } = await import('./windowActions');
    removeGuard = setLeaveGuard(async () => false);
    await performWindowAction('close');
    expect(invoke).not.toHaveBeenCalled();
    removeGuard = setLeaveGuard(async () => true);
    await performWindowAction('close');
    expect(invoke).toHaveBeenCalledExactlyOnceWith('desktop_window_close');
  });
});
