// A 10000 × 10000 sketch: adding a layer costs about one layer of memory,
// and closing the editor gives the engine's wasm memory back (each engine
// owns its module instance; a wasm memory itself can never shrink).
// Prints the add-layer times and memory figures; asserts only on memory.
import { test, expect } from './fixtures';
import { openHarness } from './engineHarness';

const SIDE = Number(process.env.PM_BIG_SIDE ?? 10000);

test.use({
  launchOptions: {
    executablePath: '/usr/bin/chromium',
    args: [
      '--use-angle=swiftshader',
      '--enable-unsafe-swiftshader',
      '--disable-background-networking',
      '--disable-component-update',
      '--no-first-run',
      '--js-flags=--expose-gc',
      ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
    ],
  },
});

test(`six layers added to a ${SIDE} × ${SIDE} sketch, then the engine closed`, async ({ page }) => {
  test.setTimeout(600_000);
  await openHarness(page);
  const figures = await page.evaluate(async (side) => {
    const { SketchEngine } = window.pm;
    const gc = (window as unknown as { gc: () => void }).gc;
    const heap = () => (performance as unknown as { memory: { usedJSHeapSize: number } }).memory.usedJSHeapSize;
    // The engine lives only inside this call, as an editor's does.
    const run = () => {
      const display = document.getElementById('display') as HTMLCanvasElement;
      display.dataset.backdrop = 'checkerboard';
      const engine = new SketchEngine(display, side, side);
      engine.setView({ x: 0, y: 0, scale: 800 / side, dpr: 1 }, 800, 800);
      engine.renderNow();
      const memory: number[] = [engine.coreMemoryBytes];
      const addMs: number[] = [];
      for (let i = 0; i < 6; i++) {
        const t = performance.now();
        engine.addLayer();
        engine.renderNow();
        addMs.push(performance.now() - t);
        memory.push(engine.coreMemoryBytes);
      }
      const released = new WeakRef((engine as unknown as { module: { HEAPU8: Uint8Array } }).module.HEAPU8.buffer);
      engine.destroy();
      return { addMs, memory, released };
    };
    const { addMs, memory, released } = run();
    for (let i = 0; i < 10 && released.deref(); i++) {
      await new Promise((r) => setTimeout(r, 100));
      gc();
    }
    return { addMs, memory, heapAfter: heap(), releasedAfterClose: !released.deref() };
  }, SIDE);
  const layerBytes = SIDE * SIDE * 4;
  const growth = figures.memory.slice(1).map((m, i) => m - figures.memory[i]!);
  console.log(
    `add layer at ${SIDE}x${SIDE}: ${figures.addMs.map((ms) => ms.toFixed(0)).join(', ')} ms; ` +
      `wasm memory ${figures.memory.map((m) => (m / 2 ** 20).toFixed(0)).join(' → ')} MiB; ` +
      `after closing: engine memory released ${figures.releasedAfterClose}, JS heap ${(figures.heapAfter / 2 ** 20).toFixed(0)} MiB`,
  );
  // One layer's pixels per add, with room for the allocator's growth steps.
  for (const g of growth) expect(g).toBeLessThan(layerBytes * 1.6);
  expect(figures.releasedAfterClose).toBe(true);
});

// A save after "Add layer" must not read every layer of the stack again: a new
// layer is blank (one shared PNG) and untouched layers keep their encoding.
test('a save after adding layers fingerprints only the layers drawn on, and reopens exactly', async ({ page }) => {
  await openHarness(page);
  const result = await page.evaluate(async () => {
    const { SketchEngine } = window.pm;
    const display = document.getElementById('display') as HTMLCanvasElement;
    const engine = new SketchEngine(display, 96, 64);
    const core = (engine as unknown as { core: { contentHash(id: string): string } }).core;
    const hashed: string[] = [];
    const contentHash = core.contentHash.bind(core);
    core.contentHash = (id) => {
      hashed.push(id);
      return contentHash(id);
    };
    const stroke = (y: number) => {
      engine.beginStroke({ x: 4, y, pressure: 1, time: 0 }, 'mouse');
      engine.addStrokePoints([{ x: 90, y, pressure: 1, time: 16 }]);
      engine.endStroke();
    };
    const saves: string[][] = [];
    const save = async () => {
      hashed.length = 0;
      const text = await engine.serializeDocument();
      saves.push([...hashed]);
      return text;
    };
    await save();
    engine.addLayer();
    engine.addLayer();
    const thumbnails = engine.layers.map((l) => l.thumbnailUrl);
    await save();
    const drawn = engine.activeLayerId;
    stroke(30);
    const text = await save();
    const layers = engine.layers.map((l) => l.id);
    const pixels = layers.map((id) => engine.layerPixels(id)!.slice());
    engine.destroy();
    const reopened = new SketchEngine(document.createElement('canvas'), 96, 64);
    await reopened.loadDocument(text);
    const same = layers.map((id, i) => {
      const got = reopened.layerPixels(id);
      return !!got && got.every((v, j) => v === pixels[i]![j]);
    });
    reopened.destroy();
    return {
      saves,
      drawn,
      layers,
      same,
      inked: pixels.map((p) => p.some((v, i) => i % 4 === 3 && v > 0)),
      blankThumbnailsShared: thumbnails[1] === thumbnails[2] && !!thumbnails[1],
      displayAfterClose: [display.width, display.height],
    };
  });
  expect(result.saves[0]).toEqual([result.layers[0]]);
  // Two blank layers added: nothing needs reading.
  expect(result.saves[1]).toEqual([]);
  expect(result.saves[2]).toEqual([result.drawn]);
  expect(result.inked).toEqual([true, false, true]);
  expect(result.same).toEqual([true, true, true]);
  expect(result.blankThumbnailsShared).toBe(true);
  // Closing leaves no document-sized drawing buffer behind on the element.
  expect(result.displayAfterClose).toEqual([1, 1]);
});
