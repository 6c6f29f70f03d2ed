// The colour theme: stored choice, effective scheme and the keeper that
// keeps the page in step with the store and the system setting.
import { PrefEvent, PrefKey, firePreferenceEvent, readPreference, writePreference } from './preferences';

export type Theme = 'light' | 'dark' | 'system';
export type Scheme = 'light' | 'dark';

export const THEMES: readonly Theme[] = ['light', 'dark', 'system'];
export const THEME_COOKIE = 'pennymoth-theme';
const DARK_QUERY = '(prefers-color-scheme: dark)';
const ONE_YEAR_SECONDS = 31536000;

export function parseTheme(value: string | null): Theme {
  return value === 'dark' || value === 'system' ? value : 'light';
}

export function readTheme(): Theme {
  return parseTheme(readPreference(PrefKey.theme));
}

export function storeTheme(theme: Theme): void {
  writePreference(PrefKey.theme, theme);
  try {
    document.cookie = `${THEME_COOKIE}=${theme}; path=/; max-age=${ONE_YEAR_SECONDS}; samesite=lax`;
  } catch {
    // a document without cookies still has the stored preference
  }
}

function systemPrefersDark(): boolean {
  try {
    return window.matchMedia(DARK_QUERY).matches;
  } catch {
    return false;
  }
}

export function effectiveScheme(theme: Theme, prefersDark: boolean): Scheme {
  return theme === 'dark' || (theme === 'system' && prefersDark) ? 'dark' : 'light';
}

export function applyTheme(theme: Theme): void {
  const scheme = effectiveScheme(theme, systemPrefersDark());
  const root = document.documentElement;
  root.classList.toggle('dark', scheme === 'dark');
  root.style.colorScheme = scheme;
}

export function chooseTheme(theme: Theme): void {
  storeTheme(theme);
  applyTheme(theme);
  firePreferenceEvent(PrefEvent.theme);
}

/**
 * Re-reads, re-stores (refreshing the cookie) and applies the theme now and
 * whenever the system scheme, another part of the UI or another document
 * changes it. Returns the function that stops keeping it.
 */
export function keepTheme(): () => void {
  const refresh = () => {
    const theme = readTheme();
    storeTheme(theme);
    applyTheme(theme);
  };
  const onStorage = (event: StorageEvent) => {
    if (event.key === PrefKey.theme || event.key === null) refresh();
  };

  let media: MediaQueryList | null = null;
  try {
    media = window.matchMedia(DARK_QUERY);
  } catch {
    media = null;
  }

  refresh();
  media?.addEventListener('change', refresh);
  window.addEventListener(PrefEvent.theme, refresh);
  window.addEventListener('storage', onStorage);
  return () => {
    media?.removeEventListener('change', refresh);
    window.removeEventListener(PrefEvent.theme, refresh);
    window.removeEventListener('storage', onStorage);
  };
}
