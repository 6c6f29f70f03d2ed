// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { chooseTheme, keepTheme, parseTheme, readTheme } from './theme';

// jsdom has no matchMedia; this one lets a test flip the system setting.
function stubSystemScheme(initiallyDark: boolean) {
  const listeners = new Set<() => void>();
  const media = {
    matches: initiallyDark,
    addEventListener: (_type: string, listener: () => void) => listeners.add(listener),
    removeEventListener: (_type: string, listener: () => void) => listeners.delete(listener),
  };
  vi.stubGlobal('matchMedia', () => media);
  return {
    setDark(dark: boolean) {
      media.matches = dark;
      for (const listener of listeners) listener();
    },
  };
}

const root = () => document.documentElement;
const cookie = () => document.cookie.split('; ').find((entry) => entry.startsWith('pennymoth-theme='));

beforeEach(() => {
  localStorage.clear();
  document.cookie = 'pennymoth-theme=; max-age=0; path=/';
  root().className = '';
  root().style.colorScheme = '';
});

afterEach(() => vi.unstubAllGlobals());

describe('readTheme', () => {
  it.each([
    [null, 'light'],
    ['light', 'light'],
    ['dark', 'dark'],
    ['system', 'system'],
    ['blue', 'light'],
    ['', 'light'],
    [' dark', 'light'],
  ])('reads %j as %s', (stored, theme) => {
    expect(parseTheme(stored)).toBe(theme);
    if (stored === null) localStorage.removeItem('global:theme');
    else localStorage.setItem('global:theme', stored);
    expect(readTheme()).toBe(theme);
  });
});

describe('chooseTheme', () => {
  it('writes the key and the cookie, turns the page dark at once and tells listeners', () => {
    stubSystemScheme(false);
    const heard = vi.fn();
    window.addEventListener('themeprefschange', heard);
    chooseTheme('dark');
    window.removeEventListener('themeprefschange', heard);

    expect(localStorage.getItem('global:theme')).toBe('dark');
    expect(cookie()).toBe('pennymoth-theme=dark');
    expect(root().classList.contains('dark')).toBe(true);
    expect(root().style.colorScheme).toBe('dark');
    expect(heard).toHaveBeenCalledTimes(1);

    chooseTheme('light');
    expect(root().classList.contains('dark')).toBe(false);
    expect(root().style.colorScheme).toBe('light');
  });

  it('writes the cookie for a year, site-wide and same-site lax', () => {
    stubSystemScheme(false);
    const set = vi.spyOn(document, 'cookie', 'set');
    chooseTheme('system');
    expect(set).toHaveBeenCalledWith('pennymoth-theme=system; path=/; max-age=31536000; samesite=lax');
  });
});

describe('theme keeper', () => {
  it('writes an unknown stored theme back as light', () => {
    stubSystemScheme(true);
    localStorage.setItem('global:theme', 'blue');
    root().classList.add('dark');
    const stop = keepTheme();
    expect(localStorage.getItem('global:theme')).toBe('light');
    expect(cookie()).toBe('pennymoth-theme=light');
    expect(root().classList.contains('dark')).toBe(false);
    stop();
  });

  it('follows the system scheme while the theme is system, and stops when unmounted', () => {
    const system = stubSystemScheme(false);
    localStorage.setItem('global:theme', 'system');
    const stop = keepTheme();
    expect(root().classList.contains('dark')).toBe(false);
    system.setDark(true);
    expect(root().classList.contains('dark')).toBe(true);
    expect(root().style.colorScheme).toBe('dark');
    stop();
    system.setDark(false);
    expect(root().classList.contains('dark')).toBe(true);
  });

  it('picks up a theme another document stored, and ignores other keys', () => {
    stubSystemScheme(false);
    const stop = keepTheme();
    localStorage.setItem('global:theme', 'dark');
    window.dispatchEvent(new StorageEvent('storage', { key: 'global:gridSize' }));
    expect(root().classList.contains('dark')).toBe(false);
    window.dispatchEvent(new StorageEvent('storage', { key: 'global:theme' }));
    expect(root().classList.contains('dark')).toBe(true);
    stop();
  });
});
