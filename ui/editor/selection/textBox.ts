// The box of a text layer as the Select tool hits it and its transform box
// shows it, measured with the browser's text metrics, and the font-size rule
// of a corner resize. Texts are never rotated.
import type { TextContent } from '../../engine/types';
import type { Box, Handle } from './geometry';

const LINE_HEIGHT = 1.25;

export function textFont(text: Pick<TextContent, 'fontSize' | 'bold' | 'italic' | 'userFontId'>, size = text.fontSize): string {
  const family = text.userFontId ? `"pennymoth-font-${text.userFontId.replace(/-/g, '')}", sans-serif` : 'sans-serif';
  return `${text.italic ? 'italic' : 'normal'} ${text.bold ? 'bold' : 'normal'} ${size}px ${family}`;
}

export interface Measure {
  width: number;
  ascent: number;
  descent: number;
  /** The font's own ascent, for lines with no ink above the baseline. */
  fontAscent: number;
}

export type Measurer = (line: string, font: string) => Measure;

let shared: CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null | undefined;

function context(): CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null {
  if (shared !== undefined) return shared;
  if (typeof OffscreenCanvas !== 'undefined') shared = new OffscreenCanvas(1, 1).getContext('2d');
  else if (typeof document !== 'undefined') shared = document.createElement('canvas').getContext('2d');
  else shared = null;
  return shared;
}

/** The browser's measurement, or none without a canvas (tests, workers without one). */
export function browserMeasure(): Measurer | null {
  const ctx = context();
  if (!ctx) return null;
  return (line, font) => {
    ctx.font = font;
    const m = ctx.measureText(line);
    return { width: m.width, ascent: m.actualBoundingBoxAscent, descent: m.actualBoundingBoxDescent, fontAscent: m.fontBoundingBoxAscent ?? 0 };
  };
}

/**
 * Each line is measured (a space when empty); lines with no ink fall back to
 * the widest character metrics, then to the font's ascent and a small
 * descent. Without a measurer the metrics are 0.8 and 0.2 of the size.
 */
export function textBox(text: TextContent, measure: Measurer | null = browserMeasure(), size = text.fontSize): Box {
  const lines = text.content.split('\n');
  const lineHeight = size * LINE_HEIGHT;
  const padding = Math.max(1, Math.round(size * 0.02));
  const font = textFont(text, size);
  let widest = 0;
  let y1 = Infinity;
  let y2 = -Infinity;
  lines.forEach((raw, i) => {
    const line = raw === '' ? ' ' : raw;
    const baseline = text.y + i * lineHeight;
    let width = 0;
    let ascent = 0.8 * size;
    let descent = 0.2 * size;
    if (measure) {
      const m = measure(line, font);
      width = m.width;
      ascent = m.ascent;
      descent = m.descent;
      if (ascent === 0 && descent === 0) {
        for (const ch of line) {
          const c = measure(ch, font);
          ascent = Math.max(ascent, c.ascent);
          descent = Math.max(descent, c.descent);
        }
      }
      if (ascent <= 0) ascent = m.fontAscent > 0 ? m.fontAscent : 0.75 * size;
      if (descent <= 0) descent = Math.max(1, size * 0.02);
    }
    widest = Math.max(widest, Math.max(width, 1));
    y1 = Math.min(y1, baseline - ascent - padding);
    y2 = Math.max(y2, baseline + descent + padding);
  });
  return { x1: text.x, y1, x2: text.x + widest, y2 };
}

/**
 * A corner resize of a text: the font size follows the height ratio of the
 * dragged box to the start box (at least 8 px), and the text is placed so
 * that the corner opposite the handle stays where the start box had it.
 */
export function resizeText(text: TextContent, start: Box, dragged: Box, handle: Handle, measure: Measurer | null = browserMeasure()): { fontSize: number; x: number; y: number } {
  const startH = Math.max(1, start.y2 - start.y1);
  const draggedH = Math.max(1, dragged.y2 - dragged.y1);
  const fontSize = Math.round(Math.max(8, (text.fontSize * draggedH) / startH));
  // a and b: from the box top to the first baseline, from that baseline to the box bottom, at the new size
  const at = textBox({ ...text, x: 0, y: 0 }, measure, fontSize);
  const a = -at.y1;
  const b = at.y2;
  const width = at.x2 - at.x1;
  switch (handle) {
    case 'nw':
      return { fontSize, x: start.x2 - width, y: start.y2 - b };
    case 'ne':
      return { fontSize, x: start.x1, y: start.y2 - b };
    case 'sw':
      return { fontSize, x: start.x2 - width, y: start.y1 + a };
    default:
      return { fontSize, x: start.x1, y: start.y1 + a };
  }
}
