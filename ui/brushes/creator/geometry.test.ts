import { describe, expect, it } from 'vitest';
import { grainScaleFromPosition, grainScalePosition, taperHandleValue, taperSilhouette } from './geometry';

describe('taper card', () => {
  it('draws full thickness without tapers and narrows to a point where a taper begins', () => {
    const flat = taperSilhouette(0, 0, 0);
    expect(flat.startsWith('M 0.00 4.80')).toBe(true);
    const tapered = taperSilhouette(30, 30, 0);
    // The sharp tip keeps the 2 % floor instead of vanishing.
    expect(tapered.startsWith('M 0.00 19.70')).toBe(true);
    expect(tapered).toContain('100.00 4.80');
  });

  it.each([
    ['start', 30, 30],
    ['start', 180, 50],
    ['start', -20, 0],
    ['end', 70, 30],
    ['end', 10, 50],
  ] as const)('the %s handle dragged to x=%d reads %d', (handle, x, value) => {
    expect(taperHandleValue(handle, x, 0, 100)).toBe(value);
  });
});

describe('grain scale slider', () => {
  it.each([
    [0, 1],
    [50, 100],
    [100, 400],
    [75, 250],
  ])('position %d stores %d and maps back', (position, scale) => {
    expect(grainScaleFromPosition(position)).toBe(scale);
    expect(grainScalePosition(scale)).toBeCloseTo(position, 6);
  });
});
