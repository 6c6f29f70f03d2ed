import type { ReferencePicture } from './editorLaunch';

export interface CanvasPreset {
  label: string;
  width: number;
  height: number;
  /** The short label drawn inside the preset's little screen. */
  screenLabel?: string;
  shape: 'screen' | 'square' | 'portrait' | 'landscape';
}

export const CANVAS_PRESETS: readonly CanvasPreset[] = [
  { label: 'HD', width: 1280, height: 720, screenLabel: 'HD', shape: 'screen' },
  { label: 'Full HD', width: 1920, height: 1080, screenLabel: 'FHD', shape: 'screen' },
  { label: '4K', width: 3840, height: 2160, screenLabel: '4K', shape: 'screen' },
  { label: 'Square', width: 1000, height: 1000, shape: 'square' },
  { label: 'A4 Portrait', width: 794, height: 1123, shape: 'portrait' },
  { label: 'A4 Landscape', width: 1123, height: 794, shape: 'landscape' },
];

export const CUSTOM_DEFAULT = { width: 1280, height: 720 } as const;
export const MAX_SIDE = 10000;

/** A side typed into the Custom fields: not a number (or 0) takes the default. */
export function parseCustomSide(text: string, fallback: number): number {
  const value = Number.parseInt(text, 10);
  if (!Number.isFinite(value) || value === 0) return fallback;
  return Math.min(MAX_SIDE, Math.max(1, value));
}

// The paint core refuses a layer past `layerLimitFor` in its document rules
// (and drops layers past it when loading): the layer rasters get 2.5 GiB of its
// 4 GiB memory, the rest goes to the undo history, snapshots and working
// buffers. The dialog names the same figure the layers panel will enforce.
const LAYER_BUDGET = 2.5 * 1024 ** 3;
const MOST_LAYERS = 1000;
/** Above twice a 4K canvas, strokes and saves get noticeably slower. */
const SLOW_PIXELS = 2 * 3840 * 2160;
/** Below this many layers the dialog says how few fit. */
const FEW_LAYERS = 20;

/** About how many layers of this size fit in the core's memory. */
export function layersThatFit(width: number, height: number): number {
  const layer = Math.max(1, width) * Math.max(1, height) * 4;
  return Math.min(MOST_LAYERS, Math.floor(LAYER_BUDGET / layer));
}

/** What the new-sketch dialog says about a size that memory or speed will limit, or null. */
export function sizeAdvice(width: number, height: number): string | null {
  const layers = layersThatFit(width, height);
  if (layers < 1) return `A ${width} × ${height} sketch is too large to open on this computer.`;
  const slow = width * height > SLOW_PIXELS;
  const few = layers < FEW_LAYERS;
  const room = layers === 1 ? 'only 1 layer fits' : `only about ${layers} layers fit`;
  if (slow && few) return `Sketches this large may be slow to draw on, and ${room} in memory.`;
  if (few) return `At this size ${room} in memory.`;
  if (slow) return 'Sketches this large may be slow to draw on.';
  return null;
}

export const MAX_REFERENCE_BYTES = 10485760;
export const NOT_AN_IMAGE = 'Choose a PNG, JPG, or other image file.';
export const TOO_LARGE = 'Image must be 10 MB or smaller.';
export const UNREADABLE_IMAGE = 'Could not load that image. Try another file.';

/** Why a chosen reference picture is refused, or null when it is fine. */
export function referenceFileProblem(file: { type: string; size: number }): string | null {
  if (!file.type.startsWith('image/')) return NOT_AN_IMAGE;
  if (file.size > MAX_REFERENCE_BYTES) return TOO_LARGE;
  return null;
}

export async function readReferencePicture(file: Blob): Promise<ReferencePicture> {
  const imageDataUrl = await new Promise<string>((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === 'string' ? resolve(reader.result) : reject(new Error()));
    reader.onerror = () => reject(reader.error ?? new Error());
    reader.readAsDataURL(file);
  });
  const image = new Image();
  image.src = imageDataUrl;
  await image.decode();
  return { imageDataUrl, imageWidth: image.naturalWidth, imageHeight: image.naturalHeight };
}
