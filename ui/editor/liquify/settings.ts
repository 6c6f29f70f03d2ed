// Liquify's modes and the panel's four sliders. Settings last for the screen
// only: they are never stored.

import type { LiquifyMode } from '../../engine/types';

export type { LiquifyMode, LiquifyParams } from '../../engine/types';

export const LIQUIFY_MODES: ReadonlyArray<readonly [LiquifyMode, string]> = [
  ['push', 'Push'],
  ['twirl-left', 'Twirl Left'],
  ['twirl-right', 'Twirl Right'],
  ['pinch', 'Pinch'],
  ['expand', 'Expand'],
  ['crystals', 'Crystals'],
  ['edge', 'Edge'],
  ['reconstruct', 'Reconstruct'],
];

export interface LiquifySettings {
  mode: LiquifyMode;
  size: number;
  pressure: number;
  distortion: number;
  momentum: number;
}

export type LiquifySlider = Exclude<keyof LiquifySettings, 'mode'>;

export const LIQUIFY_SLIDERS: ReadonlyArray<{ key: LiquifySlider; label: string; min: number; max: number }> = [
  { key: 'size', label: 'Size', min: 8, max: 240 },
  { key: 'pressure', label: 'Pressure', min: 0, max: 100 },
  { key: 'distortion', label: 'Distortion', min: 0, max: 100 },
  { key: 'momentum', label: 'Momentum', min: 0, max: 100 },
];

export function defaultLiquifySettings(): LiquifySettings {
  return { mode: 'push', size: 80, pressure: 50, distortion: 0, momentum: 0 };
}

/** Push and Edge act along the stroke; the others also act while the pointer holds still. */
export function isInPlaceMode(mode: LiquifyMode): boolean {
  return mode !== 'push' && mode !== 'edge';
}
