import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { createBridge } from '../services/bridge';

// The exact text that gets inlined into the entry document.
const source = readFileSync(new URL('./head-script.js', import.meta.url), 'utf8');

interface PageOptions {
  stored?: string | null;
  prefersDark?: boolean;
  storageFails?: boolean;
  mediaFails?: boolean;
  startsDark?: boolean;
}

function runOnPage(options: PageOptions) {
  const classes = new Set<string>(options.startsDark ? ['dark'] : []);
  const style: { colorScheme?: string } = {};
  const page: Record<string, unknown> = {
    localStorage: {
      getItem(key: string) {
        if (options.storageFails) throw new Error('SecurityError: storage disabled');
        return key === 'global:theme' ? (options.stored ?? null) : null;
      },
    },
    matchMedia(query: string) {
      if (options.mediaFails) throw new Error('no matchMedia');
      return { matches: query === '(prefers-color-scheme: dark)' && options.prefersDark === true };
    },
    document: {
      documentElement: {
        style,
        classList: {
          toggle(name: string, force: boolean) {
            if (force) classes.add(name);
            else classes.delete(name);
            return force;
          },
        },
      },
    },
  };
  new Function('window', source)(page);
  return { dark: classes.has('dark'), colorScheme: style.colorScheme, page: page as unknown as Window };
}

describe('pre-paint theme', () => {
  it.each([
    { stored: null, prefersDark: true, dark: false },
    { stored: 'light', prefersDark: true, dark: false },
    { stored: 'dark', prefersDark: false, dark: true },
    { stored: 'system', prefersDark: true, dark: true },
    { stored: 'system', prefersDark: false, dark: false },
    { stored: 'blue', prefersDark: true, dark: false },
    { stored: 'Dark', prefersDark: false, dark: false },
  ])('stored $stored with system dark $prefersDark → dark $dark', ({ stored, prefersDark, dark }) => {
    const result = runOnPage({ stored, prefersDark });
    expect(result.dark).toBe(dark);
    expect(result.colorScheme).toBe(dark ? 'dark' : 'light');
  });

  it('clears a dark class left on the page when the stored theme is light', () => {
    expect(runOnPage({ stored: 'light', startsDark: true }).dark).toBe(false);
  });

  it.each([
    ['the store cannot be read', { stored: 'dark', storageFails: true }],
    ['the media query cannot be asked', { stored: 'system', mediaFails: true }],
  ])('leaves the page light when %s', (_case, options) => {
    const result = runOnPage(options);
    expect(result.dark).toBe(false);
    expect(result.colorScheme).toBeUndefined();
  });
});

describe('early host events', () => {
  it('queues events until the bridge loads, which then hands them to listeners in order', async () => {
    const { page } = runOnPage({ storageFails: true });
    page.__pennymothEmit?.('oauth-callback', 'http://127.0.0.1:19847/callback?code=1');
    page.__pennymothEmit?.('window-resized', null);
    expect(page.__pennymothEventQueue).toHaveLength(2);

    const bridge = createBridge(page);
    const seen: unknown[] = [];
    bridge.listen('oauth-callback', (payload) => seen.push(payload));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(seen).toEqual(['http://127.0.0.1:19847/callback?code=1']);
  });
});
