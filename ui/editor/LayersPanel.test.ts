import { describe, expect, it } from 'vitest';
import { addLayerOrExplain, layerLimitMessage } from './LayersPanel';

function engineThat(add: (layers: string[]) => void) {
  const layers = ['background'];
  return { width: 10000, height: 10000, layers, addLayer: () => add(layers) };
}

describe('adding a layer when memory is short', () => {
  it.each([
    ['adds one', (layers: string[]) => void layers.push('layer-2'), null],
    ['refuses by adding nothing', () => {}, layerLimitMessage(10000, 10000)],
    [
      'refuses with a plain error',
      () => {
        throw new Error('layer does not fit');
      },
      layerLimitMessage(10000, 10000),
    ],
  ])('a core that %s', (_name, add, message) => {
    expect(addLayerOrExplain(engineThat(add))).toBe(message);
  });

  it('a core that aborted is not mistaken for a full one', () => {
    const aborted = engineThat(() => {
      throw new Error('Aborted(). Build with -s ASSERTIONS=1 for more info.');
    });
    expect(() => addLayerOrExplain(aborted)).toThrow(/Aborted/);
  });
});
