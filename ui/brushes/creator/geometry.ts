// The brush editor's pure geometry: the taper silhouette and handle dragging, and the
// grain scale slider's two-part mapping.

function smoothstep(t: number): number {
  return t * t * (3 - 2 * t);
}

/** The taper's thickness at t (0 at the tip) for a sharpness of `tip` (0 sharp, 100 blunt); the renderer's curve. */
export function taperCurve(t: number, tip: number): number {
  const n = Math.min(1, Math.max(0, t));
  const r = Math.min(1, Math.max(0, tip / 100));
  const sharp = n * (2 - n);
  const k = 0.08 + 0.92 * r;
  const blunt = k + (1 - k) * smoothstep(n);
  return sharp * (1 - r) + blunt * r;
}

/** The closed outline of a taper set in a 200 × 40 box, as an SVG path. */
export function taperSilhouette(start: number, end: number, tip: number): string {
  const s = start / 100;
  const e = end / 100;
  const top: string[] = [];
  const bottom: string[] = [];
  for (let i = 0; i <= 48; i++) {
    const t = i / 48;
    let f = 1;
    if (s > 0 && t < s) f = taperCurve(t / s, tip);
    if (e > 0 && t > 1 - e) f = Math.min(f, taperCurve((1 - t) / e, tip));
    const half = Math.max(0.02, f) * 15.2;
    const x = (200 * t).toFixed(2);
    top.push(`${x} ${(20 - half).toFixed(2)}`);
    bottom.unshift(`${x} ${(20 + half).toFixed(2)}`);
  }
  return `M ${top.join(' L ')} L ${bottom.join(' L ')} Z`;
}

/** A dragged handle's value: percent of the track from its own end, 0–50. */
export function taperHandleValue(handle: 'start' | 'end', pointerX: number, left: number, width: number): number {
  const fromEnd = handle === 'start' ? pointerX - left : left + width - pointerX;
  return Math.min(50, Math.max(0, Math.round((fromEnd / width) * 100)));
}

/** The scale slider's position (0–100) for a stored `grainScale` (1–400): 100 % sits in the middle. */
export function grainScalePosition(scale: number): number {
  return scale <= 100 ? ((scale - 1) / 99) * 50 : 50 + ((scale - 100) / 300) * 50;
}

export function grainScaleFromPosition(position: number): number {
  return position <= 50 ? Math.round(1 + (position / 50) * 99) : Math.round(100 + ((position - 50) / 50) * 300);
}
