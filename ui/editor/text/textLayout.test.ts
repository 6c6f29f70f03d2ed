import { describe, expect, it } from 'vitest';
import type { TextContent } from '../../engine';
import { fontOf, textBounds, textWidth, type LineMetrics, type MeasureLine } from './textLayout';

// Glyphs of a made-up font at any size: 'A' is tall, 'g' hangs below, ' ' has no ink.
const GLYPHS: Record<string, LineMetrics> = {
  A: { width: 20, ascent: 24, descent: 0 },
  g: { width: 16, ascent: 14, descent: 7 },
  ' ': { width: 8, ascent: 0, descent: 0 },
  '_': { width: 16, ascent: -2, descent: 3 },
};

function fakeFont(fontAscent?: number, lineInk = true): MeasureLine {
  return (line) => {
    const glyphs = [...line].map((c) => GLYPHS[c] ?? GLYPHS.A!);
    return {
      width: glyphs.reduce((sum, g) => sum + g.width, 0),
      // Some browsers report no ink for a whole line of spaces and glyphs alike;
      // `lineInk` false stands for one that only measures single characters.
      ascent: lineInk || line.length === 1 ? Math.max(...glyphs.map((g) => g.ascent)) : 0,
      descent: lineInk || line.length === 1 ? Math.max(...glyphs.map((g) => g.descent)) : 0,
      fontAscent,
    };
  };
}

const text = (content: string, over: Partial<TextContent> = {}): TextContent => ({
  content,
  x: 100,
  y: 200,
  fontSize: 32,
  color: 'rgb(0,0,0)',
  bold: false,
  italic: false,
  ...over,
});

describe('textBounds', () => {
  // padding is max(1, round(size × 0.02)): 1 at 32 px, 2 at 100 px
  it.each([
    ['one line spans its ink plus padding', text('Ag'), fakeFont(30), { x1: 100, y1: 200 - 24 - 1, x2: 136, y2: 200 + 7 + 1 }],
    ['the widest line sets the width, the last line the bottom', text('A\nAAg\nA'), fakeFont(30), { x1: 100, y1: 175, x2: 156, y2: 200 + 80 + 1 + 1 }],
    ['an empty line falls back to the font ascent and a hairline descent', text(''), fakeFont(30), { x1: 100, y1: 169, x2: 108, y2: 202 }],
    ['without a font ascent, 0.75 of the size', text(' ', { fontSize: 100 }), fakeFont(undefined), { x1: 100, y1: 200 - 75 - 2, x2: 108, y2: 204 }],
    ['ink above the baseline only when positive', text('_'), fakeFont(30), { x1: 100, y1: 169, x2: 116, y2: 204 }],
    ['a line with no line-level ink takes its tallest character', text('gA', {}), fakeFont(30, false), { x1: 100, y1: 175, x2: 136, y2: 208 }],
  ])('%s', (_name, input, measure, box) => {
    expect(textBounds(input, measure)).toEqual(box);
  });

  it('without a measuring context uses 0.8 and 0.2 of the size', () => {
    const box = textBounds(text('A\nA', { fontSize: 50 }), null);
    expect(box.y1).toBe(200 - 40 - 1);
    expect(box.y2).toBe(200 + 62.5 + 10 + 1);
    expect(box.x2).toBeGreaterThan(100);
  });

  it('is never narrower than one pixel', () => {
    const nothing: MeasureLine = () => ({ width: 0, ascent: 0, descent: 0 });
    const box = textBounds(text(''), nothing);
    expect(box.x2 - box.x1).toBe(1);
    expect(textWidth(text(''), nothing)).toBe(1);
  });
});

describe('fontOf', () => {
  it.each([
    [{ bold: false, italic: false }, 'normal normal 32px sans-serif'],
    [{ bold: true, italic: false }, 'normal bold 32px sans-serif'],
    [{ bold: true, italic: true }, 'italic bold 32px sans-serif'],
  ])('%o', (style, font) => {
    expect(fontOf({ fontSize: 32, ...style }, 'sans-serif')).toBe(font);
  });
});
