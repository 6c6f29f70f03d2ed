import { describe, expect, it } from 'vitest';
import type { TextContent } from '../../engine/types';
import { resizeText, textBox, type Measurer } from './textBox';

const text: TextContent = { content: 'Hello\nworld!!', x: 100, y: 200, fontSize: 32, color: 'rgb(0,0,0)', bold: false, italic: false };
// 10 px per character, ink 0.7 / 0.1 of the size; a space has no ink
const measure: Measurer = (line, font) => {
  const size = Number(/(\d+(?:\.\d+)?)px/.exec(font)![1]);
  const ink = line.trim() !== '';
  return { width: line.length * 10, ascent: ink ? 0.7 * size : 0, descent: ink ? 0.1 * size : 0, fontAscent: 0.9 * size };
};

describe('text box', () => {
  it('spans the widest line, from the first line ink top to the last line ink bottom, padded', () => {
    // padding = max(1, round(32 × 0.02)) = 1; second baseline at 200 + 40
    expect(textBox(text, measure)).toEqual({ x1: 100, y1: 200 - 22.4 - 1, x2: 170, y2: 240 + 3.2 + 1 });
  });

  it('an empty line takes the font ascent and a minimal descent', () => {
    const box = textBox({ ...text, content: '' }, measure);
    expect(box).toEqual({ x1: 100, y1: 200 - 28.8 - 1, x2: 110, y2: 200 + 1 + 1 });
  });

  it('without a measuring context uses 0.8 and 0.2 of the size', () => {
    const box = textBox({ ...text, content: 'x' }, null);
    expect(box.y1).toBeCloseTo(200 - 25.6 - 1);
    expect(box.y2).toBeCloseTo(200 + 6.4 + 1);
  });
});

describe('resizing a text by a corner', () => {
  const one = { ...text, content: 'Hi' };
  const start = textBox(one, measure);
  const h = start.y2 - start.y1;

  it.each([
    { name: 'half the height halves the size', factor: 0.5, size: 16 },
    { name: 'a tenth stops at 8 px', factor: 0.1, size: 8 },
    { name: 'double doubles', factor: 2, size: 64 },
  ])('$name', ({ factor, size }) => {
    const dragged = { ...start, y2: start.y1 + h * factor };
    expect(resizeText(one, start, dragged, 'se', measure).fontSize).toBe(size);
  });

  it.each(['nw', 'ne', 'se', 'sw'] as const)('the corner opposite %s stays put', (handle) => {
    const dragged = { ...start, y1: start.y1 - h, y2: start.y2 + h };
    const next = resizeText(one, start, dragged, handle, measure);
    const box = textBox({ ...one, ...next }, measure);
    const keptX = handle.includes('w') ? ['x2', box.x2, start.x2] : ['x1', box.x1, start.x1];
    const keptY = handle.includes('n') ? ['y2', box.y2, start.y2] : ['y1', box.y1, start.y1];
    expect(keptX[1]).toBeCloseTo(keptX[2] as number, 6);
    expect(keptY[1]).toBeCloseTo(keptY[2] as number, 6);
  });
});
