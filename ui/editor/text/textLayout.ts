// Where a text's glyphs go and the box they cover. Kept free of the DOM: the
// browser's measurements come in through `MeasureLine`, so the rules that turn
// them into a box (the transform box and hit tests rely on it) run anywhere.
import type { TextContent } from '../../engine';

export const LINE_HEIGHT = 1.25;

export interface TextBox {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
}

/** One line as the browser measured it with the text's font. */
export interface LineMetrics {
  width: number;
  /** Ink extent above and below the baseline (`actualBoundingBox*`). */
  ascent: number;
  descent: number;
  /** The font's own ascent (`fontBoundingBoxAscent`), when the browser gives it. */
  fontAscent?: number;
}

export type MeasureLine = (line: string) => LineMetrics;

export type TextStyle = Pick<TextContent, 'fontSize' | 'bold' | 'italic'>;

export function textLines(content: string): string[] {
  return content.split('\n');
}

/** The canvas `font` shorthand for a text drawn in `family`. */
export function fontOf(text: TextStyle, family: string): string {
  return `${text.italic ? 'italic' : 'normal'} ${text.bold ? 'bold' : 'normal'} ${text.fontSize}px ${family}`;
}

/** The baseline of line `i`. */
export function baselineOf(text: Pick<TextContent, 'y' | 'fontSize'>, i: number): number {
  return text.y + i * text.fontSize * LINE_HEIGHT;
}

/**
 * Ascent and descent of one line. Whitespace has no ink: such a line takes
 * the tallest of its characters, then the font's ascent and a hairline
 * descent, so an empty or blank line still owns a sensible band.
 */
function lineExtent(line: string, size: number, measure: MeasureLine): { width: number; ascent: number; descent: number } {
  const m = measure(line);
  let { ascent, descent } = m;
  if (ascent === 0 && descent === 0) {
    for (const ch of line) {
      const c = measure(ch);
      ascent = Math.max(ascent, c.ascent);
      descent = Math.max(descent, c.descent);
    }
  }
  if (!(ascent > 0)) ascent = m.fontAscent && m.fontAscent > 0 ? m.fontAscent : 0.75 * size;
  if (!(descent > 0)) descent = Math.max(1, size * 0.02);
  return { width: Math.max(m.width, 1), ascent, descent };
}

/** Without a measuring context: a rough em-based width and fixed proportions. */
function estimate(size: number): MeasureLine {
  return (line) => ({ width: [...line].length * size * 0.6, ascent: 0.8 * size, descent: 0.2 * size });
}

/** The widest line, in document pixels. */
export function textWidth(text: Pick<TextContent, 'content' | 'fontSize'>, measure: MeasureLine | null): number {
  const m = measure ?? estimate(text.fontSize);
  return Math.max(1, ...textLines(text.content).map((line) => Math.max(m(line || ' ').width, 1)));
}

/** The box a text covers: its transform box and the area that hits it. */
export function textBounds(text: TextContent, measure: MeasureLine | null): TextBox {
  const size = text.fontSize;
  const m = measure ?? estimate(size);
  const padding = Math.max(1, Math.round(size * 0.02));
  let widest = 0;
  let top = Infinity;
  let bottom = -Infinity;
  textLines(text.content).forEach((raw, i) => {
    const line = raw || ' ';
    const baseline = baselineOf(text, i);
    const extent = measure ? lineExtent(line, size, m) : { ...m(line), width: Math.max(m(line).width, 1) };
    widest = Math.max(widest, extent.width);
    top = Math.min(top, baseline - extent.ascent - padding);
    bottom = Math.max(bottom, baseline + extent.descent + padding);
  });
  return { x1: text.x, y1: top, x2: text.x + widest, y2: bottom };
}

export function pointInTextBox(box: TextBox, x: number, y: number): boolean {
  return x >= box.x1 && x <= box.x2 && y >= box.y1 && y <= box.y2;
}
