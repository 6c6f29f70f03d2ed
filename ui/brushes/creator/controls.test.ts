import { describe, expect, it } from 'vitest';
import { CONTROLS, GRAIN_CONTROLS, shownValue, snapped, withChange, type SliderControl } from './controls';

const slider = (field: string) => [...Object.values(CONTROLS), ...Object.values(GRAIN_CONTROLS)].flat().find((c) => c.field === field) as SliderControl;

describe('creator sliders', () => {
  it.each([
    ['shapeRotation', 2, 0],
    ['shapeRotation', 3, 3],
    ['grainBrightness', -8, 0],
    ['grainBrightness', -9, -9],
    ['previewStrokeSize', 54, 50],
    ['previewStrokeSize', 55, 55],
    ['spacing', 3, 3],
  ])('%s released at %d settles at %d', (field, released, settled) => {
    expect(snapped(slider(field), released)).toBe(settled);
  });

  it.each([
    ['jitter', 0, 'None'],
    ['jitter', 12, '12%'],
    ['maxSize', 100, 'Max'],
    ['minSize', 0, 'None'],
    ['falloff', 0, '0%'],
    ['stampCount', 4.4, '4'],
  ])('%s at %d shows %s', (field, value, shown) => {
    expect(shownValue(slider(field), value)).toBe(shown);
  });

  it('keeps a size or opacity minimum at or below its maximum', () => {
    expect(withChange({ minSize: 0, maxSize: 50 }, 'minSize', 80)).toMatchObject({ minSize: 50, maxSize: 80 });
    expect(withChange({ minOpacity: 40, maxOpacity: 100 }, 'maxOpacity', 10)).toMatchObject({ minOpacity: 10, maxOpacity: 40 });
    expect(withChange({ minSize: 10, spacing: 3 }, 'spacing', 20)).toEqual({ minSize: 10, spacing: 20 });
  });
});
