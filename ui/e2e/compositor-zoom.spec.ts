// Zoomed out, the compositor samples reduced copies of each layer: a thin
// line keeps its share of coverage instead of breaking into dots or vanishing
// between the texels a single sample per screen pixel happens to hit.
import { test, expect } from './fixtures';
import { openHarness } from './engineHarness';

test('6 px lines at 8 % keep their coverage wherever they fall', async ({ page }) => {
  await openHarness(page);
  const result = await page.evaluate(() => {
    const { LayerCompositor } = window.pm;
    const size = 1000;
    const scale = 0.08;
    const canvas = document.createElement('canvas');
    const compositor = new LayerCompositor(canvas);
    const gl = canvas.getContext('webgl2')!;
    const handle = compositor.createLayer(size, size);
    const pixels = new Uint8Array(size * size * 4);
    // Horizontal lines at every phase against the screen's pixel grid, and
    // one vertical line.
    const lines = Array.from({ length: 12 }, (_, k) => 40 + k * 79);
    for (const top of lines) {
      for (let y = top; y < top + 6; y++) for (let x = 0; x < size; x++) pixels.set([0, 0, 0, 255], (y * size + x) * 4);
    }
    for (let y = 0; y < size; y++) for (let x = 503; x < 509; x++) pixels.set([0, 0, 0, 255], (y * size + x) * 4);
    compositor.uploadFull(handle, pixels);
    const render = (s: number) => {
      compositor.resizeDisplay(size * s, size * s, 1);
      compositor.render([{ handle, visible: true, opacity: 1 }], { x: 0, y: 0, scale: s, dpr: 1 }, { width: size, height: size });
      const w = canvas.width;
      const out = new Uint8Array(w * w * 4);
      gl.readPixels(0, 0, w, w, gl.RGBA, gl.UNSIGNED_BYTE, out);
      return { w, alpha: (x: number, y: number) => out[((w - 1 - y) * w + x) * 4 + 3]! };
    };
    const zoomed = render(scale);
    // Coverage of each line: its alpha summed across the rows near it, in
    // one column away from the vertical line (full coverage = 255 per row).
    const coverage = lines.map((top) => {
      const centre = Math.floor((top + 3) * scale);
      let sum = 0;
      for (let y = centre - 2; y <= centre + 2; y++) sum += zoomed.alpha(10, y);
      return sum;
    });
    // The vertical line, down the rows between horizontal lines: no dots.
    const column = Math.floor(506 * scale);
    const along: number[] = [];
    for (let y = 0; y < zoomed.w; y++) {
      let sum = 0;
      for (let x = column - 2; x <= column + 2; x++) sum += zoomed.alpha(x, y);
      along.push(sum);
    }
    // Back at 100 % the layer reads its full-size texels again.
    const full = render(1);
    return { coverage, along, fullEdge: [full.alpha(10, 39), full.alpha(10, 40), full.alpha(10, 45), full.alpha(10, 46)] };
  });
  // A 6 px line at 8 % covers 0.48 of a screen pixel: about 122 of 255.
  // Single samples give each line 0 or 255 depending on where it falls; the
  // reduced levels (box-filtered by the GPU, loosely for odd sizes) keep
  // every line visible and partly covered.
  for (const c of result.coverage) {
    expect(c).toBeGreaterThan(35);
    expect(c).toBeLessThan(200);
  }
  expect(Math.min(...result.along)).toBeGreaterThan(80);
  expect(result.fullEdge).toEqual([0, 255, 255, 0]);
});
