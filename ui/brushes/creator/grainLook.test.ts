import { describe, expect, it } from 'vitest';
import { applyGrainNoise, grainFilter, grainNoise } from './grainLook';

describe('grain filter', () => {
  it.each([
    [{}, 'none'],
    [{ grainBrightness: 0, grainContrast: 0, grainInvert: false }, 'none'],
    // One of the two set still writes both, in that order.
    [{ grainBrightness: 50 }, 'brightness(1.5) contrast(1)'],
    [{ grainContrast: -40 }, 'brightness(1) contrast(0.6)'],
    [{ grainInvert: true }, 'invert(1)'],
    [{ grainBrightness: -100, grainContrast: 100, grainInvert: true }, 'brightness(0) contrast(2) invert(1)'],
    [{ grainBrightness: 'loud', grainInvert: 'yes' }, 'none'],
  ])('%j → %s', (definition, filter) => {
    expect(grainFilter(definition)).toBe(filter);
  });
});

describe('grain noise', () => {
  it('stays in [0, 1) and its coarse octave halves toward minus infinity', () => {
    for (let x = -5; x < 5; x++) {
      for (let y = -5; y < 5; y++) {
        expect(grainNoise(x, y)).toBeGreaterThanOrEqual(0);
        expect(grainNoise(x, y)).toBeLessThan(1);
      }
    }
    // Pixel -1 lies in coarse cell -1, not 0 as a halving toward zero would put it.
    const fract = (v: number) => v - Math.floor(v);
    const fine = 0.6 * fract(Math.sin(-127.1) * 43758.5453);
    expect(grainNoise(-1, 0)).toBeCloseTo(fine + 0.4 * fract(Math.sin(-63.7) * 21341.8), 9);
  });

  it('takes more from light pixels than from dark ones and leaves clear ones alone', () => {
    const size = 32;
    const light = new Uint8ClampedArray(size * size * 4).fill(230);
    const dark = new Uint8ClampedArray(size * size * 4);
    for (let i = 3; i < dark.length; i += 4) dark[i] = 255;
    const clear = new Uint8ClampedArray(size * size * 4);
    applyGrainNoise(light, size, size, 0, 0, 1);
    applyGrainNoise(dark, size, size, 0, 0, 1);
    applyGrainNoise(clear, size, size, 0, 0, 1);
    const coverage = (p: Uint8ClampedArray) => p.reduce((sum, v, i) => (i % 4 === 3 ? sum + v : sum), 0);
    expect(coverage(light)).toBeLessThan(coverage(dark));
    expect(coverage(dark)).toBeGreaterThan(0);
    expect(coverage(clear)).toBe(0);
  });

  it('does nothing at strength 0', () => {
    const pixels = new Uint8ClampedArray(16).fill(200);
    applyGrainNoise(pixels, 2, 2, 0, 0, 0);
    expect([...pixels]).toEqual(new Array(16).fill(200));
  });
});
