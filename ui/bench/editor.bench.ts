import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import type { Page } from '@playwright/test';
import { backendMissing, signUp } from '../e2e/backend';
import { expect, test } from '../e2e/fixtures';

const WIDTH = 3840;
const HEIGHT = 2160;
const strokeSurface = /\bbeginStroke\s*\(/.test(readFileSync(new URL('../engine/SketchEngine.ts', import.meta.url), 'utf8'));

const percentile = (values: number[], p: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] ?? NaN;
};
const mib = (bytes: number) => (bytes / 1048576).toFixed(1);

async function open4k(page: Page) {
  await signUp(page);
  await page.getByRole('button', { name: 'New sketch' }).first().click();
  const dialog = page.getByRole('dialog', { name: 'New sketch' });
  await dialog.getByRole('button', { name: /^Custom/ }).click();
  await dialog.getByLabel('Width (px)').fill(String(WIDTH));
  await dialog.getByLabel('Height (px)').fill(String(HEIGHT));
  await dialog.getByRole('button', { name: 'Continue' }).click();
  await dialog.getByRole('button', { name: /^Cloud/ }).click();
  await expect(page.getByTestId('layer-row')).toHaveCount(1);
  // Auto-save would add encoding work to every figure below.
  await page.getByRole('button', { name: 'Got it' }).click();
  await page.getByRole('button', { name: 'Auto-save' }).click();
}

test.beforeAll(async () => {
  const missing = await backendMissing();
  test.skip(missing !== null, `needs the local backend: ${missing}`);
});

test('memory with 10 layers and a full history on a 3840x2160 sketch', async ({ page }) => {
  await open4k(page);
  for (let i = 0; i < 9; i++) await page.getByRole('button', { name: 'Add layer' }).click();
  await expect(page.getByTestId('layer-row')).toHaveCount(10);
  // Fill the history with layer steps (24 is the history's depth).
  for (let i = 0; i < 24; i++) {
    await page.getByRole('button', { name: 'Add layer' }).click();
    await page.getByTestId('layer-row').first().getByRole('button', { name: 'Delete layer' }).click();
  }
  // The wasm memory is not part of the JS heap; the renderer's resident size holds both.
  // Largest Chromium renderer on the machine: run the bench alone for a clean figure.
  const residentKiB = execFileSync('ps', ['-eo', 'rss=,args='], { encoding: 'utf8' })
    .split('\n')
    .filter((line) => line.includes('chromium') && line.includes('--type=renderer'))
    .map((line) => Number.parseInt(line.trim(), 10))
    .filter(Number.isFinite)
    .reduce((a, b) => Math.max(a, b), 0);
  const client = await page.context().newCDPSession(page);
  await client.send('HeapProfiler.collectGarbage');
  await client.send('Performance.enable');
  const { metrics } = await client.send('Performance.getMetrics');
  const heap = metrics.find((m) => m.name === 'JSHeapTotalSize')?.value ?? NaN;
  const rasters = 10 * WIDTH * HEIGHT * 4;
  const budget = (rasters + 256 * 1048576) * 1.2;
  console.log(
    `memory: largest renderer resident ${mib(residentKiB * 1024)} MiB (JS heap ${mib(heap)} MiB); layer rasters ${mib(rasters)} MiB; goal at most ${mib(budget)} MiB`,
  );
});

test('stroke latency and frame times on a 3840x2160 sketch', async ({ page }) => {
  test.skip(!strokeSurface, 'the engine has no stroke surface yet (beginStroke, addStrokePoints, endStroke)');
  await open4k(page);
  const box = (await page.getByTestId('canvas-box').boundingBox())!;
  const figures = await page.evaluate(
    async ({ x, y, w }) => {
      const target = document.querySelector('[data-testid="canvas-box"]')!;
      const send = (type: string, px: number) =>
        target.dispatchEvent(
          new PointerEvent(type, { bubbles: true, pointerId: 1, pointerType: 'mouse', isPrimary: true, button: 0, buttons: type === 'pointerup' ? 0 : 1, clientX: px, clientY: y }),
        );
      const frame = () => new Promise<number>((resolve) => requestAnimationFrame(resolve));
      send('pointerdown', x + 10);
      const latency: number[] = [];
      for (let i = 0; i < 60; i++) {
        const start = performance.now();
        send('pointermove', x + 10 + (i * (w - 20)) / 60);
        await frame();
        await frame();
        latency.push(performance.now() - start);
      }
      send('pointerup', x + w - 10);
      send('pointerdown', x + 10);
      const frames: number[] = [];
      let last = await frame();
      const end = last + 2000;
      let i = 0;
      while (last < end) {
        send('pointermove', x + 10 + ((i++ * 7) % (w - 20)));
        const now = await frame();
        frames.push(now - last);
        last = now;
      }
      send('pointerup', x + 10);
      return { latency, frames };
    },
    { x: box.x, y: box.y + box.height / 2, w: box.width },
  );
  console.log(`stroke: move to displayed pixels, median ${percentile(figures.latency, 50).toFixed(1)} ms (goal 16 ms)`);
  console.log(`stroke: frame times over 2 s, p95 ${percentile(figures.frames, 95).toFixed(1)} ms over ${figures.frames.length} frames (goal 16 ms)`);
});
