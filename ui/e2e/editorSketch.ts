import type { Page } from '@playwright/test';
import { expect } from './fixtures';

/** Opens a new square account sketch from the library and waits for its engine. */
export async function openSquareSketch(page: Page): Promise<void> {
  await page.getByRole('button', { name: 'New sketch' }).first().click();
  const dialog = page.getByRole('dialog', { name: 'New sketch' });
  await dialog.getByRole('button', { name: /^Square\b/ }).click();
  await dialog.getByRole('button', { name: 'Continue' }).click();
  await dialog.getByRole('button', { name: /^Cloud/ }).click();
  await expect(page.getByTestId('editor-screen')).toBeVisible();
  await expect(page.getByTestId('layer-row')).toHaveCount(1, { timeout: 30_000 });
  const tip = page.getByRole('button', { name: 'Got it' });
  if (await tip.isVisible()) await tip.click();
}

/** Document point → client point on the canvas box. */
export async function clientPoint(page: Page, x: number, y: number): Promise<{ x: number; y: number }> {
  const box = (await page.getByTestId('canvas-box').boundingBox())!;
  const width = await page.evaluate(() => window.__pennymothEngine!.width);
  const zoom = box.width / width;
  return { x: box.x + x * zoom, y: box.y + y * zoom };
}

/** A mouse drag between document points, through the real pointer. */
export async function drag(page: Page, from: { x: number; y: number }, to: { x: number; y: number }, options: { steps?: number; holdMs?: number } = {}) {
  const a = await clientPoint(page, from.x, from.y);
  const b = await clientPoint(page, to.x, to.y);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(b.x, b.y, { steps: options.steps ?? 12 });
  if (options.holdMs) await page.waitForTimeout(options.holdMs);
  await page.mouse.up();
}

/** A checksum of the active layer's pixels in a square around a document point. */
export async function regionSum(page: Page, cx: number, cy: number, half: number): Promise<number> {
  return page.evaluate(
    ({ x0, y0, r }) => {
      const engine = window.__pennymothEngine!;
      const pixels = engine.layerPixels(engine.activeLayerId)!;
      let sum = 0;
      for (let y = Math.max(0, y0 - r); y < Math.min(engine.height, y0 + r); y++) {
        for (let x = Math.max(0, x0 - r); x < Math.min(engine.width, x0 + r); x++) {
          const at = (y * engine.width + x) * 4;
          sum += (pixels[at]! * 3 + pixels[at + 1]! * 5 + pixels[at + 2]! * 7) * (1 + ((x * 31 + y) % 13));
        }
      }
      return sum;
    },
    { x0: cx, y0: cy, r: half },
  );
}
