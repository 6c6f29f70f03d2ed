// Every export format is the format it names, whether the browser's own
// encoder makes it or (as in WebKitGTK, whose canvas hands back PNG bytes
// for WebP) the bundled wasm encoders do.
import type { Page } from '@playwright/test';
import { test, expect } from './fixtures';
import { openHarness } from './engineHarness';

const SIGNATURES: Record<string, (b: number[]) => boolean> = {
  png: (b) => b.slice(0, 8).join() === '137,80,78,71,13,10,26,10',
  jpeg: (b) => b.slice(0, 3).join() === '255,216,255',
  webp: (b) => String.fromCharCode(...b.slice(0, 4)) === 'RIFF' && String.fromCharCode(...b.slice(8, 12)) === 'WEBP',
};

async function exportAll(page: Page) {
  return page.evaluate(async () => {
    const { SketchEngine } = window.pm;
    const engine = new SketchEngine(document.createElement('canvas'), 48, 32);
    engine.addLayer();
    const layer = engine.layers[1]!.id;
    const px = engine.layerPixels(layer)!;
    for (let i = 0; i < 48 * 16; i++) px.set([200, 30, 40, 255], i * 4);
    engine.syncLayer(layer);
    const out: Record<string, { type: string; head: number[]; width: number; height: number; top: number[]; bottom: number[] }> = {};
    for (const format of ['png', 'jpeg', 'webp'] as const) {
      const blob = (await engine.exportBlob(format))!;
      const bitmap = await createImageBitmap(blob);
      const ctx = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d')!;
      ctx.drawImage(bitmap, 0, 0);
      out[format] = {
        type: blob.type,
        head: [...new Uint8Array(await blob.slice(0, 12).arrayBuffer())],
        width: bitmap.width,
        height: bitmap.height,
        top: [...ctx.getImageData(10, 4, 1, 1).data],
        bottom: [...ctx.getImageData(10, 28, 1, 1).data],
      };
    }
    return out;
  });
}

function expectFormats(result: Awaited<ReturnType<typeof exportAll>>): void {
  for (const format of ['png', 'jpeg', 'webp']) {
    const r = result[format]!;
    expect(r.type, format).toBe(`image/${format}`);
    expect(SIGNATURES[format]!(r.head), `${format} signature ${r.head}`).toBe(true);
    expect([r.width, r.height]).toEqual([48, 32]);
    // Red paint on top, the white base below, give or take lossy coding.
    r.top.slice(0, 3).forEach((v, i) => expect(Math.abs(v - [200, 30, 40][i]!), format).toBeLessThanOrEqual(12));
    r.bottom.slice(0, 3).forEach((v) => expect(v, format).toBeGreaterThanOrEqual(243));
  }
}

test.beforeEach(async ({ page }) => {
  await openHarness(page);
});

test('exports are PNG, JPEG and WebP from the browser encoder', async ({ page }) => {
  expectFormats(await exportAll(page));
});

test('exports are still PNG, JPEG and WebP when the canvas can only make PNG', async ({ page }) => {
  await page.evaluate(() => {
    // What WebKitGTK does for types it cannot encode: PNG bytes, no error.
    const encode = OffscreenCanvas.prototype.convertToBlob;
    OffscreenCanvas.prototype.convertToBlob = function (options?: ImageEncodeOptions) {
      return encode.call(this, { ...options, type: 'image/png' });
    };
  });
  expectFormats(await exportAll(page));
});
