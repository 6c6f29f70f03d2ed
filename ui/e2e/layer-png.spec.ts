import { test, expect } from './fixtures';
import { openHarness } from './engineHarness';

test.beforeEach(async ({ page }) => {
  await openHarness(page);
});

// Layers are filtered in the codec's Worker now, not in the core: the rows
// stored in a saved PNG must stay the ones the core's own filter gives (and
// so the file stays the same whichever side filtered it).
test('a saved layer PNG holds exactly the rows the core filters', async ({ page }) => {
  const result = await page.evaluate(async () => {
    const { SketchEngine } = window.pm;
    const [w, h] = [37, 29];
    const engine = new SketchEngine(document.createElement('canvas'), w, h);
    engine.addLayer();
    const id = engine.layers[1]!.id;
    const px = engine.layerPixels(id)!;
    let seed = 7;
    const rand = () => (seed = (seed * 1103515245 + 12345) & 0x7fffffff) & 255;
    for (let y = 0; y < h; y++) {
      for (let x = 0; x < w; x++) {
        const at = (y * w + x) * 4;
        // Empty rows, a row repeating the one above, a smooth ramp, noise,
        // short spans touching either edge, one pixel and one run that ends
        // mid-row (its last byte spills into the next pixel under Sub).
        if (y < 2 || y === 9) continue;
        if (y === 4) px.copyWithin(at, at - w * 4, at - w * 4 + 4);
        else if (y < 8) px.set([x * 6, y * 9, 200 - x * 3, 255], at);
        else if (y < 14) px.set([rand(), rand(), rand(), rand()], at);
        else if (y < 20 && (x < 3 || x > w - 4)) px.set([x * 5, 255 - y, 40, 128 + x], at);
        else if (y === 21 && x === 18) px.set([255, 1, 254, 3], at);
        else if (y === 22 && x >= 5 && x < 20) px.set([120, 150, 200, 255], at);
        else if (y >= 24) px.set([x * 7, x * 7, y, 255], at);
      }
    }
    engine.syncLayer(id);
    const doc = JSON.parse(await engine.serializeDocument());
    const url = doc.layers[1].data as string;
    const bytes = Uint8Array.from(atob(url.slice(url.indexOf(',') + 1)), (c) => c.charCodeAt(0));
    const view = new DataView(bytes.buffer);
    const idat: Uint8Array<ArrayBuffer>[] = [];
    for (let at = 8; at + 12 <= bytes.length; ) {
      const length = view.getUint32(at);
      if (String.fromCharCode(...bytes.subarray(at + 4, at + 8)) === 'IDAT') idat.push(bytes.slice(at + 8, at + 8 + length));
      at += 12 + length;
    }
    const stream = new Blob(idat).stream().pipeThrough(new DecompressionStream('deflate'));
    const stored = new Uint8Array(await new Response(stream).arrayBuffer());
    const core = (engine as unknown as { core: { pngFilterLayer(id: string): Uint8Array } }).core;
    const expected = Array.from(core.pngFilterLayer(id));
    const filters = new Set(Array.from({ length: h }, (_, y) => stored[y * (w * 4 + 1)]));
    return { same: Array.from(stored).every((b, i) => b === expected[i]) && stored.length === expected.length, filters: [...filters].sort() };
  });
  expect(result.same).toBe(true);
  // The fixture makes the chooser pick more than one filter, so the choice itself is checked.
  expect(result.filters.length).toBeGreaterThan(2);
});
