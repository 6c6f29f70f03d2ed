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
