// How grain looks in the editor's thumbnails: the brightness, contrast and invert
// filter the renderer puts on the grain, and the grain noise of the generated texture,
// so a thumbnail shows what the brush will lay down.

function field(definition: Record<string, unknown>, name: string): number {
  const v = Number(definition[name]);
  return Number.isFinite(v) ? v : 0;
}

/** The canvas filter text for the brush's grain, or 'none' when it changes nothing. */
export function grainFilter(definition: Record<string, unknown>): string {
  const parts: string[] = [];
  const brightness = field(definition, 'grainBrightness');
  const contrast = field(definition, 'grainContrast');
  if (brightness !== 0 || contrast !== 0) parts.push(`brightness(${1 + brightness / 100})`, `contrast(${1 + contrast / 100})`);
  if (definition.grainInvert === true) parts.push('invert(1)');
  return parts.length ? parts.join(' ') : 'none';
}

function fract(v: number): number {
  return v - Math.floor(v);
}

/** Noise in [0, 1) for a pixel, with a coarser octave that changes every two pixels. */
export function grainNoise(x: number, y: number): number {
  const a = fract(Math.sin(127.1 * x + 311.7 * y) * 43758.5453);
  const b = fract(Math.sin(63.7 * (x >> 1) + 157.3 * (y >> 1)) * 21341.8);
  return 0.6 * a + 0.4 * b;
}

/** Knocks coverage out of painted pixels, more from light ones than from dark ones. */
export function applyGrainNoise(pixels: Uint8ClampedArray, width: number, height: number, ox: number, oy: number, strength = 1): void {
  const k = Math.min(1, Math.max(0, strength));
  if (k <= 0) return;
  for (let r = 0; r < height; r++) {
    for (let c = 0; c < width; c++) {
      const i = (r * width + c) * 4;
      const alpha = pixels[i + 3]!;
      if (alpha <= 0) continue;
      const n = grainNoise(ox + c, oy + r);
      const darkness = (255 - (0.299 * pixels[i]! + 0.587 * pixels[i + 1]! + 0.114 * pixels[i + 2]!)) / 255;
      if (n < (0.06 + (1 - darkness) * 0.78) * k) pixels[i + 3] = 0;
      else pixels[i + 3] = Math.floor(alpha * (1 - (1 - (0.88 + 0.12 * darkness)) * k));
    }
  }
}
