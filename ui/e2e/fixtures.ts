import { test as base, expect, type Page } from '@playwright/test';

export { expect };

const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]']);
const LOCAL_PROTOCOLS = new Set(['data:', 'blob:', 'about:']);

export function leavesTheMachine(address: string): boolean {
  const url = new URL(address);
  if (LOCAL_PROTOCOLS.has(url.protocol)) return false;
  return !LOOPBACK_HOSTS.has(url.hostname);
}

/**
 * Every test's page fails the test if it asks for anything beyond loopback:
 * the document bundles its fonts and icons and must work offline.
 */
export const test = base.extend<{ offlineGuard: void }>({
  offlineGuard: [
    async ({ page }, use) => {
      const outside: string[] = [];
      page.on('request', (request) => {
        if (leavesTheMachine(request.url())) outside.push(request.url());
      });
      await use();
      expect(outside, 'requests that left the machine').toEqual([]);
    },
    { auto: true },
  ],
});

export interface FakeHostOptions {
  maximized?: boolean;
  fullscreen?: boolean;
  failing?: string[];
}

export interface HostCall {
  cmd: string;
  args: Record<string, unknown>;
}

/**
 * Stands in for the desktop host's message handler: records every command,
 * answers the window queries from its own state, and sends window-resized
 * after the state changes, as the real host does.
 */
export async function installFakeHost(page: Page, options: FakeHostOptions = {}): Promise<void> {
  await page.addInitScript((opts: FakeHostOptions) => {
    const state = { maximized: opts.maximized ?? false, fullscreen: opts.fullscreen ?? false };
    const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
    const w = window as unknown as Record<string, unknown>;
    w.__hostCalls = calls;
    w.webkit = {
      messageHandlers: {
        pennymoth: {
          postMessage: async ({ cmd, args }: { cmd: string; args: Record<string, unknown> }) => {
            calls.push({ cmd, args });
            if ((opts.failing ?? []).includes(cmd)) return { error: `${cmd} refused` };
            const resized = () =>
              setTimeout(() => (w.__pennymothEmit as (e: string, p: unknown) => void)('window-resized', null), 0);
            switch (cmd) {
              case 'desktop_window_is_maximized':
                return { ok: state.maximized };
              case 'desktop_window_is_fullscreen':
                return { ok: state.fullscreen };
              case 'desktop_window_toggle_maximize':
                state.maximized = !state.maximized;
                resized();
                return { ok: null };
              case 'desktop_window_toggle_fullscreen':
                state.fullscreen = !state.fullscreen;
                resized();
                return { ok: null };
              default:
                return { ok: null };
            }
          },
        },
      },
    };
  }, options);
}

export async function hostCalls(page: Page, filter: (call: HostCall) => boolean = () => true): Promise<HostCall[]> {
  const calls = await page.evaluate(() => (window as unknown as { __hostCalls: HostCall[] }).__hostCalls);
  return calls.filter(filter);
}

/**
 * Window commands that act, leaving out the state queries the bar makes on
 * every resize and the commands of the screen under the bar.
 */
export const isAction = (call: HostCall) => /^desktop_window_(?!is_)/.test(call.cmd);

/**
 * Keeps the root on its loading page: a stored session whose access token
 * has run out makes the backend client renew it before answering, and that
 * renewal is left hanging.
 */
export async function holdSessionRead(page: Page): Promise<void> {
  await page.route(/\/auth\/v1\/token/, () => {});
  await page.addInitScript(() => {
    const expired = Math.floor(Date.now() / 1000) - 3600;
    localStorage.setItem(
      'sb-127-auth-token',
      JSON.stringify({
        access_token: 'expired',
        refresh_token: 'stalled',
        token_type: 'bearer',
        expires_in: 3600,
        expires_at: expired,
        user: { id: '00000000-0000-0000-0000-000000000000', aud: 'authenticated', email: 'held@example.com' },
      }),
    );
  });
}

/** RGBA of the active layer at a document point, read from the engine's raster. */
export async function layerPixel(page: Page, x: number, y: number): Promise<number[]> {
  return page.evaluate(
    ({ px, py }) => {
      const engine = window.__pennymothEngine!;
      const pixels = engine.layerPixels(engine.activeLayerId)!;
      const at = (py * engine.width + px) * 4;
      return Array.from(pixels.subarray(at, at + 4));
    },
    { px: x, py: y },
  );
}
