// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  readAutosaveDefault,
  readGridSize,
  readLibraryCols,
  readPreference,
  readShowGrid,
  writeGridSize,
  writeLibraryCols,
  writePreference,
  writeShowGrid,
} from './preferences';

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

function heard(eventName: string, action: () => void): number {
  let count = 0;
  const listener = () => count++;
  window.addEventListener(eventName, listener);
  action();
  window.removeEventListener(eventName, listener);
  return count;
}

describe('clamped integer preferences', () => {
  it.each([
    [null, 20, 4],
    ['30', 30, 6],
    ['200', 80, 6],
    ['1', 8, 2],
    ['-5', 8, 2],
    ['abc', 20, 4],
    ['', 20, 4],
    ['12.7', 12, 6],
    ['3', 8, 3],
    ['5', 8, 5],
  ])('stored %j reads as grid %i and columns %i', (stored, grid, cols) => {
    if (stored !== null) {
      localStorage.setItem('global:gridSize', stored);
      localStorage.setItem('global:libraryCols', stored);
    }
    expect(readGridSize()).toBe(grid);
    expect(readLibraryCols()).toBe(cols);
  });

  it('writes clamped values and tells the screens', () => {
    expect(heard('gridprefschange', () => writeGridSize(80))).toBe(1);
    expect(localStorage.getItem('global:gridSize')).toBe('80');
    writeGridSize(200);
    expect(localStorage.getItem('global:gridSize')).toBe('80');
    expect(heard('libraryprefschange', () => writeLibraryCols(1))).toBe(1);
    expect(localStorage.getItem('global:libraryCols')).toBe('2');
  });
});

describe('switch preferences', () => {
  it.each([
    [null, true, false],
    ['0', false, false],
    ['1', true, true],
    ['yes', true, false],
  ])('stored %j: auto-save %s, grid %s', (stored, autosave, grid) => {
    if (stored !== null) {
      localStorage.setItem('global:autosave', stored);
      localStorage.setItem('global:showGrid', stored);
    }
    expect(readAutosaveDefault()).toBe(autosave);
    expect(readShowGrid()).toBe(grid);
  });

  it('writes the grid switch as 1 or 0 and tells the screens', () => {
    expect(heard('gridprefschange', () => writeShowGrid(true))).toBe(1);
    expect(localStorage.getItem('global:showGrid')).toBe('1');
    writeShowGrid(false);
    expect(localStorage.getItem('global:showGrid')).toBe('0');
  });
});

describe('a store that fails', () => {
  it('reads as absent and drops writes without throwing', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('SecurityError');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    expect(readPreference('global:theme')).toBeNull();
    expect(readGridSize()).toBe(20);
    expect(() => writePreference('global:theme', 'dark')).not.toThrow();
  });
});
