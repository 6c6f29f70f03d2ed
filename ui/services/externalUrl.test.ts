// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';

afterEach(() => {
  vi.restoreAllMocks();
  vi.resetModules();
  delete window.webkit;
});

async function openWith(hostAnswer: unknown | undefined) {
  if (hostAnswer !== undefined) {
    window.webkit = { messageHandlers: { pennymoth: { postMessage: vi.fn(async () => hostAnswer) } } };
  }
  const open = vi.spyOn(window, 'open').mockReturnValue(null);
  // The bridge binds to the window when it loads.
  const { openExternalUrl } = await import('./externalUrl');
  await openExternalUrl('https://pennymoth.test/view/abc');
  return { open, post: window.webkit?.messageHandlers?.pennymoth?.postMessage };
}

describe('openExternalUrl', () => {
  it('asks the host to open the address', async () => {
    const { open, post } = await openWith({ ok: null });
    expect(post).toHaveBeenCalledWith({ cmd: 'open_url', args: { url: 'https://pennymoth.test/view/abc' } });
    expect(open).not.toHaveBeenCalled();
  });

  it.each([
    ['the host refuses', { error: 'no browser' }],
    ['there is no host', undefined],
  ])('opens a new tab when %s', async (_case, answer) => {
    const { open } = await openWith(answer);
    expect(open).toHaveBeenCalledWith('https://pennymoth.test/view/abc', '_blank', 'noopener,noreferrer');
  });
});
