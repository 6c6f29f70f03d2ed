// Colour text conversions for the swatches and the picker. The screen keeps
// colours as #rrggbb text; the engine takes integer triples.

export interface Hsv {
  h: number;
  s: number;
  v: number;
}

export type Rgb = [number, number, number];

const HEX_COLOUR = /^#[0-9a-fA-F]{6}$/;

export function isHexColour(text: string): boolean {
  return HEX_COLOUR.test(text);
}

export function hexToRgb(hex: string): Rgb {
  if (!isHexColour(hex)) return [0, 0, 0];
  return [0, 2, 4].map((i) => Number.parseInt(hex.slice(1 + i, 3 + i), 16)) as Rgb;
}

export function rgbToHex([r, g, b]: Rgb): string {
  return `#${[r, g, b].map((c) => Math.max(0, Math.min(255, Math.round(c))).toString(16).padStart(2, '0')).join('')}`;
}

/** The CSS colour text that text and shape layers store. */
export function rgbCss(hex: string): string {
  const [r, g, b] = hexToRgb(hex);
  return `rgb(${r},${g},${b})`;
}

export function hexToHsv(hex: string): Hsv {
  const [r, g, b] = hexToRgb(hex).map((c) => c / 255) as Rgb;
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const chroma = max - min;
  let h = 0;
  if (chroma !== 0) {
    if (max === r) h = 60 * ((((g - b) / chroma) % 6 + 6) % 6);
    else if (max === g) h = 60 * ((b - r) / chroma + 2);
    else h = 60 * ((r - g) / chroma + 4);
  }
  // 359.6 rounds to 360, which is the same hue as 0.
  const hue = Math.round(h) % 360;
  return { h: hue, s: max === 0 ? 0 : Math.round((chroma / max) * 100), v: Math.round(max * 100) };
}

export function hsvToHex({ h, s, v }: Hsv): string {
  const value = v / 100;
  const chroma = value * (s / 100);
  const sector = (((h % 360) + 360) % 360) / 60;
  const x = chroma * (1 - Math.abs((sector % 2) - 1));
  const m = value - chroma;
  const [r, g, b]: Rgb =
    sector < 1 ? [chroma, x, 0]
    : sector < 2 ? [x, chroma, 0]
    : sector < 3 ? [0, chroma, x]
    : sector < 4 ? [0, x, chroma]
    : sector < 5 ? [x, 0, chroma]
    : [chroma, 0, x];
  return rgbToHex([(r + m) * 255, (g + m) * 255, (b + m) * 255]);
}

const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));

/** A press on the saturation–value square at fractions (fx, fy) of its size. */
export function colourFromSquare(hue: number, fx: number, fy: number): string {
  return hsvToHex({ h: hue, s: clamp(fx * 100, 0, 100), v: clamp((1 - fy) * 100, 0, 100) });
}

/** A press on the hue bar keeps saturation and value, so greys stay grey. */
export function colourFromHueBar(current: string, fx: number): string {
  const { s, v } = hexToHsv(current);
  return hsvToHex({ h: clamp(fx * 360, 0, 359), s, v });
}
