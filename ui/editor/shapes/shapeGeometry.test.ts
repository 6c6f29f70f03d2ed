import { describe, expect, it } from 'vitest';
import {
  asShape,
  cssColourToHex,
  dragCornerRadius,
  effectiveRadius,
  largestCornerRadius,
  mirroredAnchorSets,
  normalBox,
  polygonOutline,
  shapeFromDrag,
  withDirection,
  type PathAnchor,
  type Shape,
} from './shapeGeometry';

const style = { color: 'rgb(1,2,3)', lineWidth: 4, cornerRadius: 6 };

describe('the shape a creation drag makes', () => {
  it.each([
    { name: 'a drag keeps its direction', type: 'triangle', end: { x: 40, y: 10 }, box: { x1: 100, y1: 100, x2: 40, y2: 10 } },
    { name: 'a click makes a 100 × 100 box around the press', type: 'rect', end: { x: 103, y: 102 }, box: { x1: 50, y1: 50, x2: 150, y2: 150 } },
    { name: 'a click with a line makes a 100 px horizontal line', type: 'line', end: { x: 100, y: 100 }, box: { x1: 50, y1: 100, x2: 150, y2: 100 } },
    { name: 'a click with an arrow likewise', type: 'arrow', end: { x: 101, y: 101 }, box: { x1: 50, y1: 100, x2: 150, y2: 100 } },
    { name: 'a 5 px drag is a drag', type: 'ellipse', end: { x: 105, y: 100 }, box: { x1: 100, y1: 100, x2: 105, y2: 100 } },
  ] as const)('$name', ({ type, end, box }) => {
    const shape = shapeFromDrag(type, { x: 100, y: 100 }, end, style);
    expect(shape).toEqual({ type, ...box, rotation: 0, ...style });
  });
});

describe('corner radius', () => {
  const rect = (w: number, h: number, extra: Partial<Shape> = {}): Shape => ({ type: 'rect', x1: 0, y1: 0, x2: w, y2: h, rotation: 0, color: '#000000', lineWidth: 1, ...extra });

  it.each([
    { name: '1000 on a 40 × 20 rectangle is held at 45 % of the short edge', shape: rect(40, 20, { cornerRadius: 1000 }), radius: 9 },
    { name: 'a dragged-backwards box is the same box', shape: { ...rect(40, 20, { cornerRadius: 1000 }), x1: 40, x2: 0 }, radius: 9 },
    { name: 'older documents round by 18 % of the smaller side', shape: rect(100, 50, { rounded: true }), radius: 9 },
    { name: 'an explicit radius wins over the old flag', shape: rect(100, 50, { rounded: true, cornerRadius: 3 }), radius: 3 },
    { name: 'a negative radius draws sharp', shape: rect(100, 50, { cornerRadius: -4 }), radius: 0 },
    { name: 'a non-finite radius draws sharp', shape: rect(100, 50, { cornerRadius: NaN }), radius: 0 },
  ])('$name', ({ shape, radius }) => {
    expect(effectiveRadius(shape)).toBeCloseTo(radius, 6);
  });

  it('polygons are limited by their shortest outline edge, not only the box', () => {
    const star: Shape = { ...rect(100, 100), type: 'star' };
    const outline = polygonOutline(star)!;
    const edge = Math.hypot(outline[1]!.x - outline[0]!.x, outline[1]!.y - outline[0]!.y);
    expect(largestCornerRadius(star)).toBeCloseTo(0.45 * edge, 6);
    expect(largestCornerRadius(star)).toBeLessThan(50);
  });

  it.each([
    { name: 'dragging the nw corner inwards grows the radius', corner: 'nw', rotation: 0, move: { x: 10, y: 10 }, radius: 24 },
    { name: 'dragging it outwards shrinks it, never below 0', corner: 'nw', rotation: 0, move: { x: -100, y: -100 }, radius: 0 },
    { name: 'the se corner points the other way', corner: 'se', rotation: 0, move: { x: -10, y: -10 }, radius: 24 },
    { name: 'no further than the limit', corner: 'ne', rotation: 0, move: { x: -400, y: 400 }, radius: 40 },
    { name: 'a turned shape measures in its own frame', corner: 'nw', rotation: 90, move: { x: -10, y: 10 }, radius: 24 },
  ] as const)('$name', ({ corner, rotation, move, radius }) => {
    expect(dragCornerRadius(10, corner, { x1: 0, y1: 0, x2: 100, y2: 100 }, rotation, move, 40)).toBe(radius);
  });
});

describe('records', () => {
  it('a mirrored box keeps its direction through a resize', () => {
    const { box, flipX, flipY } = normalBox({ x1: 200, y1: 10, x2: 100, y2: 60 });
    expect(box).toEqual({ x1: 100, y1: 10, x2: 200, y2: 60 });
    expect(withDirection({ ...box, x2: 250 }, flipX, flipY)).toEqual({ x1: 250, y1: 10, x2: 100, y2: 60 });
  });

  it.each([
    { record: { type: 'rect', x1: 0, y1: 0, x2: 10, y2: 10, rotation: 5, color: '#ff0000', lineWidth: 3 }, ok: true },
    { record: { type: 'hexagon', x1: 0, y1: 0, x2: 10, y2: 10 }, ok: false },
    { record: { type: 'rect', x1: NaN, y1: 0, x2: 10, y2: 10 }, ok: false },
    { record: null, ok: false },
  ])('a stored record is taken only when it can be drawn: $record.type', ({ record, ok }) => {
    expect(asShape(record) !== null).toBe(ok);
  });

  it.each([
    ['rgb(255,136,0)', '#ff8800'],
    ['rgb(1, 2, 3)', '#010203'],
    ['#A0b0C0', '#a0b0c0'],
    ['tomato', '#000000'],
  ])('%s shows as %s', (css, hex) => {
    expect(cssColourToHex(css)).toBe(hex);
  });
});

describe('mirrored path anchors', () => {
  const anchor: PathAnchor = { x: 110, y: 20, inX: -5, inY: 2, outX: 5, outY: -2 };
  const origin = { x: 100, y: 100 };

  it.each([
    { mode: 'x', copies: [[{ x: 90, y: 20, inX: 5, inY: 2, outX: -5, outY: -2 }]] },
    { mode: 'y', copies: [[{ x: 110, y: 180, inX: -5, inY: -2, outX: 5, outY: 2 }]] },
    {
      mode: 'circle',
      copies: [
        [{ x: 180, y: 110, inX: -2, inY: -5, outX: 2, outY: 5 }],
        [{ x: 90, y: 180, inX: 5, inY: -2, outX: -5, outY: 2 }],
        [{ x: 20, y: 90, inX: 2, inY: 5, outX: -2, outY: -5 }],
      ],
    },
    { mode: null, copies: [] },
  ] as const)('mode $mode', ({ mode, copies }) => {
    expect(mirroredAnchorSets([anchor], mode, origin)).toEqual(copies);
  });
});
