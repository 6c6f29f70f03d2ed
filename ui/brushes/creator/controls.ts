// The brush editor's sections and the controls each one holds, as data: the panel draws
// them, and the snap and display rules live in one place where they can be tested.
import { grainScaleFromPosition } from './geometry';

export type SectionId = 'stroke-path' | 'taper' | 'shape' | 'grain' | 'color-dynamics' | 'dynamics' | 'properties' | 'about';

export const SECTIONS: Array<{ id: SectionId; label: string; icon: string }> = [
  { id: 'stroke-path', label: 'Stroke path', icon: 'fi-rr-brush' },
  { id: 'taper', label: 'Taper', icon: 'fi-rr-edit' },
  { id: 'shape', label: 'Shape', icon: 'fi-rr-star' },
  { id: 'grain', label: 'Grain', icon: 'fi-rr-upload' },
  { id: 'color-dynamics', label: 'Color dynamics', icon: 'fi-rr-heart' },
  { id: 'dynamics', label: 'Dynamics', icon: 'fi-rr-share' },
  { id: 'properties', label: 'Properties', icon: 'fi-rr-copy' },
  { id: 'about', label: 'About this brush', icon: 'fi-rr-download' },
];

export interface SliderControl {
  kind: 'slider';
  label: string;
  field: string;
  min: number;
  max: number;
  group?: string;
  hint?: string;
  snap?: number;
  threshold?: number;
  /** Shows "None" at 0. */
  none?: boolean;
  ends?: [string, string];
}

export interface SwitchControl {
  kind: 'switch';
  label: string;
  field: string;
  group?: string;
  hint?: string;
}

export type Control = SliderControl | SwitchControl;

const s = (label: string, field: string, min: number, max: number, extra: Partial<SliderControl> = {}): SliderControl => ({
  kind: 'slider',
  label,
  field,
  min,
  max,
  ...extra,
});
const sw = (label: string, field: string, extra: Partial<SwitchControl> = {}): SwitchControl => ({ kind: 'switch', label, field, ...extra });
const zero8 = { snap: 0, threshold: 8 };

export const CONTROLS: Record<SectionId, Control[]> = {
  'stroke-path': [
    s('Spacing', 'spacing', 0, 400, { hint: 'Distance between stamps. 0% draws a continuous stroke.' }),
    s('Jitter', 'jitter', 0, 100, {
      none: true,
      hint: 'Randomly scatters each stamp away from the path. High values create a spray-like, fuzzy stroke.',
    }),
    s('Falloff', 'falloff', 0, 100, { hint: 'Fades opacity as the stroke lengthens. Higher values make the mark die out sooner.' }),
  ],
  taper: [
    sw('Preview while drawing', 'taperLivePreview', {
      hint: 'Show start and end taper as you draw. Turn off to reveal taper only when you lift the pen or finger.',
    }),
  ],
  shape: [
    s('Scatter', 'scatter', 0, 100, { none: true, hint: 'Randomizes the rotation of each stamp along the stroke.' }),
    s('Rotation', 'shapeRotation', -100, 100, { snap: 0, threshold: 2, ends: ['Against stroke', 'With stroke'] }),
    s('Count', 'stampCount', 1, 20, { hint: 'Stamps layered at each dab location along the stroke.' }),
    s('Count jitter', 'stampCountJitter', 0, 100, { none: true, hint: 'Randomizes how many stamps appear per dab, from 1 up to Count.' }),
    sw('Flip X', 'stampFlipX', { group: 'Flip', hint: 'Randomly mirror individual stamps along each axis when enabled.' }),
    sw('Flip Y', 'stampFlipY', { group: 'Flip' }),
    s('Pressure roundness', 'pressureRoundness', -100, 100, {
      snap: 0,
      threshold: 2,
      ends: ['Heavy press', 'Light press'],
      hint: 'Pen only. Center is off; left squashes on hard pressure, right squashes on light pressure.',
    }),
  ],
  // The grain section's sliders depend on its mode: see GRAIN_CONTROLS.
  grain: [],
  'color-dynamics': [
    s('Hue', 'colorHueJitter', 0, 100, { group: 'Stamp color jitter', none: true }),
    s('Saturation', 'colorSaturationJitter', 0, 100, { group: 'Stamp color jitter', none: true }),
    s('Lightness', 'colorBrightnessJitter', 0, 100, { group: 'Stamp color jitter', none: true }),
    s('Darkness', 'colorDarknessJitter', 0, 100, { group: 'Stamp color jitter', none: true }),
    s('Hue', 'strokeColorHueJitter', 0, 100, { group: 'Stroke color jitter', none: true }),
    s('Saturation', 'strokeColorSaturationJitter', 0, 100, { group: 'Stroke color jitter', none: true }),
    s('Lightness', 'strokeColorLightnessJitter', 0, 100, { group: 'Stroke color jitter', none: true }),
    s('Darkness', 'strokeColorDarknessJitter', 0, 100, { group: 'Stroke color jitter', none: true }),
    s('Hue', 'colorPressureHue', -100, 100, { group: 'Color pressure', ...zero8 }),
    s('Saturation', 'colorPressureSaturation', -100, 100, { group: 'Color pressure', ...zero8 }),
    s('Brightness', 'colorPressureBrightness', -100, 100, { group: 'Color pressure', ...zero8 }),
  ],
  dynamics: [
    s('Size', 'speedSize', -100, 100, { group: 'Speed', ...zero8 }),
    s('Opacity', 'speedOpacity', -100, 100, { group: 'Speed', ...zero8 }),
    s('Spacing', 'speedSpacing', 0, 100, { group: 'Speed' }),
    s('Size', 'randomSize', 0, 100, { group: 'Jitter', none: true }),
    s('Opacity', 'randomOpacity', 0, 100, { group: 'Jitter', none: true }),
  ],
  properties: [
    sw('Use stamp preview', 'useStampPreview', { group: 'Brush properties' }),
    s('Preview', 'previewStrokeSize', 0, 100, { group: 'Brush properties', snap: 50, threshold: 4 }),
    s('Maximum Size', 'maxSize', 0, 100, { group: 'Behavior' }),
    s('Minimum Size', 'minSize', 0, 100, { group: 'Behavior' }),
    s('Maximum Opacity', 'maxOpacity', 0, 100, { group: 'Behavior' }),
    s('Minimum Opacity', 'minOpacity', 0, 100, { group: 'Behavior' }),
  ],
  about: [],
};

const grainScale = s('Scale', 'grainScale', 0, 100, { snap: 50, threshold: 4 });
const grainTone = [s('Brightness', 'grainBrightness', -100, 100, zero8), s('Contrast', 'grainContrast', -100, 100, zero8)];

export const GRAIN_CONTROLS: Record<'moving' | 'texturized', Control[]> = {
  moving: [
    s('Movement', 'grainMovement', 0, 100, { hint: 'Low = more drag and smear. High = cleaner stamping, closer to Texturized.' }),
    { ...grainScale, hint: 'Size of the grain texture inside each stamp.' },
    s('Zoom', 'grainZoom', 0, 100, { hint: '0% follows brush size. 100% keeps a fixed texture size while painting.' }),
    s('Rotation', 'grainRotation', -100, 100, {
      ...zero8,
      hint: '0% is neutral. Positive and negative values push and smear grain in opposite rotation directions.',
    }),
    s('Depth', 'grainDepth', 0, 100, { hint: 'Texture strength over the brush color.' }),
    s('Depth minimum', 'grainDepthMinimum', 0, 100, { hint: 'Floor for texture contrast regardless of pressure. Use with depth jitter.' }),
    s('Depth jitter', 'grainDepthJitter', 0, 100, { none: true, hint: 'Randomly swings between texture and stroke color.' }),
    sw('Offset jitter', 'grainOffsetJitter', {
      hint: 'Shifts texture placement at the start of each new stroke for a more organic look.',
    }),
    ...grainTone,
  ],
  texturized: [
    grainScale,
    s('Depth', 'grainDepth', 0, 100, { hint: 'How strongly the fixed grain texture shows through the stroke.' }),
    ...grainTone,
  ],
};

/** Where a released slider settles: on its snap point when within the threshold. */
export function snapped(control: SliderControl, value: number): number {
  if (control.snap === undefined) return value;
  return Math.abs(value - control.snap) <= (control.threshold ?? 10) ? control.snap : value;
}

/** The value as the slider shows it. */
export function shownValue(control: SliderControl, value: number): string {
  if (control.field === 'maxSize' || control.field === 'maxOpacity') if (value >= 100) return 'Max';
  if (control.field === 'minSize' || control.field === 'minOpacity') if (value <= 0) return 'None';
  if (control.none && value === 0) return 'None';
  if (control.field === 'stampCount') return String(Math.round(value));
  if (control.field === 'grainScale') return `${Math.round(grainScaleFromPosition(value))}%`;
  return `${Math.round(value)}%`;
}

/**
 * A slider's change merged into the definition. A size or opacity range keeps its
 * minimum at or below its maximum by storing the smaller value as the minimum.
 */
export function withChange(definition: Record<string, unknown>, field: string, value: unknown): Record<string, unknown> {
  const next = { ...definition, [field]: value };
  const pairs: Array<[string, string]> = [
    ['minSize', 'maxSize'],
    ['minOpacity', 'maxOpacity'],
  ];
  for (const [lo, hi] of pairs) {
    if (field !== lo && field !== hi) continue;
    const a = Number(next[lo] ?? 0);
    const b = Number(next[hi] ?? 100);
    next[lo] = Math.min(a, b);
    next[hi] = Math.max(a, b);
  }
  return next;
}

/** The settings every new brush starts from (the renderer fills in the rest). */
export const NEW_BRUSH: Record<string, unknown> = {
  tipShape: 'round',
  spacing: 0,
  jitter: 0,
  falloff: 0,
  stampCount: 1,
  texture: 'smooth',
  grainMode: 'texturized',
  taperLivePreview: true,
  minSize: 0,
  maxSize: 100,
  minOpacity: 0,
  maxOpacity: 100,
  previewStrokeSize: 50,
};

/** The stored value of a field, or the default a new brush would show. */
export function fieldValue(definition: Record<string, unknown>, field: string, fallback: number): number {
  const v = Number(definition[field]);
  return Number.isFinite(v) ? v : fallback;
}
