import { describe, expect, it } from 'vitest';
import {
  addLassoPoint,
  angleLabel,
  hitHandle,
  knobRotation,
  marqueeFromDrag,
  pointInSelection,
  resizeBox,
  rotatedBounds,
  screenBoxOf,
  snapMove,
  type Box,
} from './geometry';

const box: Box = { x1: 100, y1: 100, x2: 200, y2: 160 };

describe('marquee from a drag', () => {
  it.each([
    { name: 'a 4 px wide rectangle makes nothing', start: { x: 10, y: 10 }, end: { x: 14, y: 50 }, lasso: null, rect: null },
    { name: 'a 5 × 5 rectangle is enough', start: { x: 10, y: 10 }, end: { x: 15, y: 15 }, lasso: null, rect: { x1: 10, y1: 10, x2: 15, y2: 15 } },
    { name: 'dragged up and left, the box is normalised', start: { x: 50, y: 40 }, end: { x: 10, y: 5 }, lasso: null, rect: { x1: 10, y1: 5, x2: 50, y2: 40 } },
    { name: 'a lasso of 2 points makes nothing', start: { x: 0, y: 0 }, end: { x: 40, y: 40 }, lasso: [{ x: 0, y: 0 }, { x: 40, y: 40 }], rect: null },
    {
      name: 'a lasso takes its points bounds, not the drag ends',
      start: { x: 10, y: 10 },
      end: { x: 12, y: 12 },
      lasso: [{ x: 10, y: 10 }, { x: 60, y: 20 }, { x: 30, y: 70 }],
      rect: { x1: 10, y1: 10, x2: 60, y2: 70 },
    },
  ])('$name', ({ start, end, lasso, rect }) => {
    expect(marqueeFromDrag(start, end, lasso)?.rect ?? null).toEqual(rect);
  });

  it('a lasso point closer than 1 px to the last is not added', () => {
    const points = addLassoPoint([{ x: 0, y: 0 }], { x: 0.5, y: 0.5 });
    expect(points).toHaveLength(1);
    expect(addLassoPoint(points, { x: 1, y: 0 })).toHaveLength(2);
  });
});

describe('selection hit test and bounds', () => {
  const triangle = [
    { x: 0, y: 0 },
    { x: 1, y: 0 },
    { x: 0, y: 1 },
  ];
  it.each([
    { name: 'inside a plain box', p: { x: 150, y: 130 }, rotation: 0, lasso: null, inside: true },
    { name: 'outside a plain box', p: { x: 99, y: 130 }, rotation: 0, lasso: null, inside: false },
    { name: 'a corner rotated away by 90°', p: { x: 105, y: 105 }, rotation: 90, lasso: null, inside: false },
    { name: 'rotated 90°, the box reaches above its old top', p: { x: 150, y: 85 }, rotation: 90, lasso: null, inside: true },
    { name: 'inside the lasso triangle', p: { x: 110, y: 110 }, rotation: 0, lasso: triangle, inside: true },
    { name: 'in the box but outside the lasso', p: { x: 190, y: 150 }, rotation: 0, lasso: triangle, inside: false },
  ])('$name', ({ p, rotation, lasso, inside }) => {
    expect(pointInSelection(p, box, rotation, lasso)).toBe(inside);
  });

  it('rotated bounds: the box itself at 0°, swapped sides at 90°', () => {
    expect(rotatedBounds(box, 0)).toEqual({ minX: 100, maxX: 200, minY: 100, maxY: 160, centerX: 150, centerY: 130 });
    const turned = rotatedBounds(box, 90);
    expect([turned.minX, turned.maxX, turned.minY, turned.maxY].map((v) => Math.round(v))).toEqual([120, 180, 80, 180]);
  });
});

describe('handles', () => {
  const screen = { x1: 0, y1: 0, x2: 100, y2: 50 };
  it.each([
    { p: { x: 1, y: 2 }, rotation: 0, size: 10, hit: 'nw' },
    { p: { x: 50, y: 52 }, rotation: 0, size: 10, hit: 's' },
    { p: { x: 104, y: 25 }, rotation: 0, size: 10, hit: 'e' },
    { p: { x: 108, y: 25 }, rotation: 0, size: 10, hit: null },
    { p: { x: 108, y: 25 }, rotation: 0, size: 18, hit: 'e' },
    { p: { x: 50, y: 25 }, rotation: 0, size: 10, hit: null },
    // turned half a circle, the top-left handle sits at the bottom right
    { p: { x: 100, y: 50 }, rotation: 180, size: 10, hit: 'nw' },
  ])('$p at $rotation° with $size px handles → $hit', ({ p, rotation, size, hit }) => {
    expect(hitHandle(p, screen, rotation, size)).toBe(hit);
  });

  it('texts offer corners only', () => {
    expect(hitHandle({ x: 50, y: 0 }, screen, 0, 10, ['nw', 'ne', 'se', 'sw'])).toBeNull();
  });

  it('the screen box is rounded and never smaller than one pixel', () => {
    expect(screenBoxOf({ x1: 10.2, y1: 3.6, x2: 10.3, y2: 20 }, 2)).toEqual({ x1: 20, y1: 7, x2: 21, y2: 40 });
  });
});

describe('resizing', () => {
  const round = (b: Box) => ({ x1: Math.round(b.x1), y1: Math.round(b.y1), x2: Math.round(b.x2), y2: Math.round(b.y2) });
  it.each([
    { name: 'east edge follows x only', handle: 'e', move: { x: 20, y: 30 }, rotation: 0, aspect: false, out: { x1: 100, y1: 100, x2: 220, y2: 160 } },
    { name: 'north-west corner moves two edges', handle: 'nw', move: { x: -10, y: -20 }, rotation: 0, aspect: false, out: { x1: 90, y1: 80, x2: 200, y2: 160 } },
    { name: 'corner with the aspect kept slides along the diagonal', handle: 'se', move: { x: 50, y: 0 }, rotation: 0, aspect: true, out: { x1: 100, y1: 100, x2: 237, y2: 182 } },
    { name: 'past the opposite edge it stays one pixel wide', handle: 'w', move: { x: 300, y: 0 }, rotation: 0, aspect: false, out: { x1: 199, y1: 100, x2: 200, y2: 160 } },
    // turned 90°, the box's east edge faces down: a downward drag widens it
    { name: 'a rotated box takes the movement in its own frame', handle: 'e', move: { x: 0, y: 20 }, rotation: 90, aspect: false, out: { x1: 90, y1: 110, x2: 210, y2: 170 } },
  ] as const)('$name', ({ handle, move, rotation, aspect, out }) => {
    expect(round(resizeBox(box, rotation, handle, move, aspect))).toEqual(out);
  });
});

describe('rotation knob', () => {
  it.each([
    { p: { x: 0, y: -10 }, rotation: 0, label: '0°' },
    { p: { x: 10, y: 0 }, rotation: 90, label: '90°' },
    { p: { x: -10, y: 0 }, rotation: 270, label: '270°' },
    { p: { x: -10, y: -10 }, rotation: -45, label: '315°' },
  ])('pointer at $p → $rotation', ({ p, rotation, label }) => {
    expect(knobRotation({ x: 0, y: 0 }, p)).toBe(rotation);
    expect(angleLabel(rotation)).toBe(label);
  });
});

describe('snapping a moved box', () => {
  const bounds = (x1: number, y1: number, x2: number, y2: number) => rotatedBounds({ x1, y1, x2, y2 }, 0);

  it('a left edge within 10 px of the canvas centre snaps to it with a canvas guide', () => {
    expect(snapMove(bounds(493, 300, 543, 340), [], 1000, 1000)).toEqual({
      dx: 7,
      dy: 0,
      guides: [{ orientation: 'vertical', position: 500, source: 'canvas' }],
    });
  });

  it('nothing within reach: no shift and no guide', () => {
    expect(snapMove(bounds(300, 300, 350, 340), [], 1000, 1000)).toEqual({ dx: 0, dy: 0, guides: [] });
  });

  it('already aligned: both shifts 0 and no guide', () => {
    expect(snapMove(bounds(500, 300, 550, 340), [], 1000, 1000)).toEqual({ dx: 0, dy: 0, guides: [] });
  });

  it('on equal distances the canvas line wins over an element line', () => {
    const element = bounds(525, 0, 700, 10);
    const snapped = snapMove(bounds(510, 300, 515, 340), [element], 1000, 1000);
    expect(snapped.dx).toBe(-10);
    expect(snapped.guides[0]).toEqual({ orientation: 'vertical', position: 500, source: 'canvas' });
  });

  it('the nearest element edge wins on each axis', () => {
    const element = bounds(700, 703, 820, 760);
    expect(snapMove(bounds(697, 600, 750, 701), [element], 1000, 1000)).toEqual({
      dx: 3,
      dy: 2,
      guides: [
        { orientation: 'vertical', position: 700, source: 'element' },
        { orientation: 'horizontal', position: 703, source: 'element' },
      ],
    });
  });
});
