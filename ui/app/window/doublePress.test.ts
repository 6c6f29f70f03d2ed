import { describe, expect, it } from 'vitest';
import { DOUBLE_PRESS_MS, doublePressDetector } from './doublePress';

describe('double press', () => {
  it.each([
    ['a quick second press in place', [0, 0, 0], [1, 2, 200], true],
    ['a second press at the time limit', [0, 0, 0], [0, 0, DOUBLE_PRESS_MS], true],
    ['a slow second press', [0, 0, 0], [0, 0, DOUBLE_PRESS_MS + 1], false],
    ['a second press elsewhere', [0, 0, 0], [20, 0, 100], false],
  ])('%s', (_case, [x1, y1, t1], [x2, y2, t2], second) => {
    const isSecond = doublePressDetector();
    expect(isSecond({ x: x1!, y: y1!, time: t1! })).toBe(false);
    expect(isSecond({ x: x2!, y: y2!, time: t2! })).toBe(second);
  });

  it('pairs presses: a quick third press starts over, a fourth completes the next pair', () => {
    const isSecond = doublePressDetector();
    expect([0, 100, 200, 300].map((time) => isSecond({ x: 5, y: 5, time }))).toEqual([false, true, false, true]);
  });
});
