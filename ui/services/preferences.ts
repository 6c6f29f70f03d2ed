// The preference store: per-computer settings kept in the web view's local
// storage. A store that cannot be read behaves as if every key were absent;
// one that cannot be written drops the write (the setting simply does not
// stick), because no preference is worth interrupting the user over.

export const PrefKey = {
  theme: 'global:theme',
  autosave: 'global:autosave',
  showGrid: 'global:showGrid',
  gridSize: 'global:gridSize',
  libraryCols: 'global:libraryCols',
  stabilize: 'global:stabilize',
  createdBrushes: 'pennymoth:created-brushes',
  autosaveFor: (sketchId: string) => `autosave:${sketchId}`,
  updateLater: (version: string) => `pennymoth-update-later:${version}`,
} as const;

/** Window events fired after a preference changes; listeners re-read the store. */
export const PrefEvent = {
  theme: 'themeprefschange',
  grid: 'gridprefschange',
  library: 'libraryprefschange',
} as const;

export const GRID_SIZE = { min: 8, max: 80, fallback: 20 } as const;
export const LIBRARY_COLS = { min: 2, max: 6, fallback: 4 } as const;

export function readPreference(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writePreference(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // see the note at the top
  }
}

export function removePreference(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // see the note at the top
  }
}

export function firePreferenceEvent(name: (typeof PrefEvent)[keyof typeof PrefEvent]): void {
  window.dispatchEvent(new Event(name));
}

/** Integer text clamped into [min, max]; absent or unreadable text gives the fallback. */
export function clampedInteger(text: string | null, range: { min: number; max: number; fallback: number }): number {
  const value = text === null ? NaN : Number.parseInt(text, 10);
  if (!Number.isFinite(value)) return range.fallback;
  return Math.min(range.max, Math.max(range.min, value));
}

function clampNumber(value: number, range: { min: number; max: number; fallback: number }): number {
  if (!Number.isFinite(value)) return range.fallback;
  return Math.min(range.max, Math.max(range.min, Math.round(value)));
}

export function readAutosaveDefault(): boolean {
  return readPreference(PrefKey.autosave) !== '0';
}

export function writeAutosaveDefault(on: boolean): void {
  writePreference(PrefKey.autosave, on ? '1' : '0');
}

export function readShowGrid(): boolean {
  return readPreference(PrefKey.showGrid) === '1';
}

export function writeShowGrid(on: boolean): void {
  writePreference(PrefKey.showGrid, on ? '1' : '0');
  firePreferenceEvent(PrefEvent.grid);
}

export function readGridSize(): number {
  return clampedInteger(readPreference(PrefKey.gridSize), GRID_SIZE);
}

export function writeGridSize(size: number): void {
  writePreference(PrefKey.gridSize, String(clampNumber(size, GRID_SIZE)));
  firePreferenceEvent(PrefEvent.grid);
}

export function readLibraryCols(): number {
  return clampedInteger(readPreference(PrefKey.libraryCols), LIBRARY_COLS);
}

export function writeLibraryCols(cols: number): void {
  writePreference(PrefKey.libraryCols, String(clampNumber(cols, LIBRARY_COLS)));
  firePreferenceEvent(PrefEvent.library);
}
