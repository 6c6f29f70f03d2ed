import { test, expect } from './fixtures';
import { openHarness } from './engineHarness';

test.beforeEach(async ({ page }) => {
  await openHarness(page);
});

// The library preview is read back from the display's textures; it must show
// what the core's own flatten shows: over white, hidden layers left out,
// opacity applied, and the right way up.
test('the preview read from the GPU matches the core flatten', async ({ page }) => {
  const result = await page.evaluate(async () => {
    const { SketchEngine } = window.pm;
    const [w, h] = [640, 200];
    const engine = new SketchEngine(document.createElement('canvas'), w, h);
    engine.addLayer();
    engine.addLayer();
    const [, ink, hidden] = engine.layers.map((l) => l.id) as [string, string, string];
    const paint = (id: string, colour: number[], x0: number, y0: number, x1: number, y1: number) => {
      const px = engine.layerPixels(id)!;
      for (let y = y0; y < y1; y++) for (let x = x0; x < x1; x++) px.set(colour, (y * w + x) * 4);
      engine.syncLayer(id);
    };
    // Top-left only, so a picture read upside down or mirrored shows.
    paint(ink, [200, 20, 40, 160], 0, 0, 200, 60);
    paint(hidden, [0, 0, 255, 255], 0, 0, w, h);
    engine.toggleLayerVisibility(hidden);
    engine.setLayerOpacity(ink, 60);
    const internals = engine as unknown as {
      core: { preview(width: number): Uint8Array; previewSize(width: number): string };
      compositor: { renderPreview(layers: unknown[], width: number, height: number): Uint8Array | null };
      handles: Map<string, unknown>;
    };
    const [pw, ph] = JSON.parse(internals.core.previewSize(320)) as [number, number];
    const fromCore = Array.from(internals.core.preview(320));
    const gpu = internals.compositor.renderPreview(
      engine.layers.map((l) => ({ handle: internals.handles.get(l.id), visible: l.visible, opacity: l.opacity / 100 })),
      pw,
      ph,
    );
    let worst = 0;
    // Away from the rectangle's edges, where the two reductions weigh texels alike.
    for (let y = 0; y < ph; y++) {
      for (let x = 0; x < pw; x++) {
        if (Math.abs(x - 100) <= 1 || Math.abs(y - 30) <= 1) continue;
        for (let c = 0; c < 4; c++) worst = Math.max(worst, Math.abs(gpu![(y * pw + x) * 4 + c]! - fromCore[(y * pw + x) * 4 + c]!));
      }
    }
    const at = (x: number, y: number) => Array.from(gpu!.subarray((y * pw + x) * 4, (y * pw + x) * 4 + 4));
    const thumb = await engine.thumbnailDataUrl();
    return { size: [pw, ph], worst, inside: at(10, 5), outside: at(300, 90), jpeg: thumb.startsWith('data:image/jpeg') };
  });
  expect(result.size).toEqual([320, 100]);
  expect(result.worst).toBeLessThanOrEqual(2);
  expect(result.outside).toEqual([255, 255, 255, 255]);
  expect(result.inside[0]).toBeGreaterThan(result.inside[2]! + 50);
  expect(result.jpeg).toBe(true);
});
