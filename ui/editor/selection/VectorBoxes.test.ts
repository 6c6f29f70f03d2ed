import { describe, expect, it } from 'vitest';
import type { Layer } from '../../engine';
import { snapTargetsOf } from './VectorBoxes';

const layer = (id: string, extra: Partial<Layer>): Layer => ({ id, name: id, visible: true, opacity: 100, kind: 'raster', isBackground: false, thumbnailUrl: '', handle: null as never, ...extra });

describe('snap targets', () => {
  const shape = layer('s', { kind: 'shape', isShape: true, shape: { type: 'rect', x1: 200, y1: 50, x2: 100, y2: 10, rotation: 0, color: '#000000', lineWidth: 6 } });
  const thin = layer('t', { kind: 'shape', isShape: true, visible: false, shape: { type: 'line', x1: 0, y1: 0, x2: 10, y2: 0, rotation: 0, color: '#000000', lineWidth: 0 } });
  const marquee = { x1: 0, y1: 0, x2: 10, y2: 10, rotation: 0, layerId: 'r' };

  it('grows shapes by half their line width (at least half a pixel), counts hidden ones and skips the one moving', () => {
    const targets = snapTargetsOf([shape, thin, layer('r', {})], 'x', null);
    expect(targets).toEqual([
      { minX: 97, maxX: 203, minY: 7, maxY: 53, centerX: 150, centerY: 30 },
      { minX: -0.5, maxX: 10.5, minY: -0.5, maxY: 0.5, centerX: 5, centerY: 0 },
    ]);
    expect(snapTargetsOf([shape, thin], 's', null)).toHaveLength(1);
  });

  it('the marquee is a target only when something else moves', () => {
    expect(snapTargetsOf([], 's', marquee)).toHaveLength(1);
    expect(snapTargetsOf([], null, marquee)).toHaveLength(0);
  });
});
