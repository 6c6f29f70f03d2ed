// Measures serializeDocument on a 10-layer 3840 x 2160 sketch: the first call
// encodes every layer, the second (after a one-stroke change) only that layer.
// Prints the figures; asserts only that the text is the same as a full encode.
import { test, expect } from './fixtures';
import { openHarness } from './engineHarness';

test('serializeDocument of a 10-layer 4K sketch, first and second call', async ({ page }) => {
  test.setTimeout(240_000);
  await openHarness(page);
  const figures = await page.evaluate(async () => {
    const { SketchEngine } = window.pm;
    const w = 3840;
    const h = 2160;
    const engine = new SketchEngine(document.getElementById('display') as HTMLCanvasElement, w, h);
    for (let i = 0; i < 9; i++) engine.addLayer();
    engine.layers.forEach((layer, i) => {
      if (layer.isBackground) return;
      // A band of soft strokes per layer: real sketches are mostly empty.
      const px = engine.layerPixels(layer.id)!;
      for (let y = 200 * i; y < 200 * i + 180; y++) {
        for (let x = 100; x < w - 100; x++) {
          const o = (y * w + x) * 4;
          px[o] = (x * 7 + i * 40) & 255;
          px[o + 1] = (y * 3) & 255;
          px[o + 2] = 90;
          px[o + 3] = 128 + ((x + y) & 127);
        }
      }
      engine.syncLayer(layer.id);
    });
    let t = performance.now();
    const first = await engine.serializeDocument();
    const firstMs = performance.now() - t;

    const target = engine.layers[3]!.id;
    const px = engine.layerPixels(target)!;
    for (let x = 1000; x < 1400; x++) px.set([10, 20, 30, 255], (1500 * w + x) * 4);
    engine.syncLayer(target);
    t = performance.now();
    const second = await engine.serializeDocument();
    const secondMs = performance.now() - t;

    const fresh = new SketchEngine(document.createElement('canvas'), w, h);
    await fresh.loadDocument(second);
    const full = await fresh.serializeDocument();
    return { firstMs, secondMs, bytes: first.length, sameAsFull: full === second, changed: first !== second };
  });
  console.log(
    `serializeDocument 10 layers 3840x2160: first ${figures.firstMs.toFixed(0)} ms, ` +
      `second after one stroke ${figures.secondMs.toFixed(0)} ms ` +
      `(${(figures.firstMs / figures.secondMs).toFixed(1)}x), text ${(figures.bytes / 1e6).toFixed(1)} MB`,
  );
  expect(figures.changed).toBe(true);
  expect(figures.sameAsFull).toBe(true);
});
