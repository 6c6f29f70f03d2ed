import { loadavg } from 'node:os';
import type { Page } from '@playwright/test';
import { backendMissing, signUp } from '../e2e/backend';
import { expect, test } from '../e2e/fixtures';

const WIDTH = 3840;
const HEIGHT = 2160;
const SECONDS = 2;

const percentile = (values: number[], p: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] ?? NaN;
};
const ms = (v: number) => v.toFixed(1);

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

/**
 * Starts timing animation frames and the core calls named in `timed` (their time
 * inside the wasm module, summed per frame); the returned function stops and
 * gives both.
 */
async function startFrames(page: Page, timed: Array<'toolRenderFrame' | 'updateMarquee'>) {
  await page.evaluate((names) => {
    const engine = window.__pennymothEngine as unknown as {
      core: Record<string, (...a: unknown[]) => unknown>;
      document: Record<string, (...a: unknown[]) => unknown>;
    };
    const probe = { frames: [] as number[], core: [] as number[], spent: 0, on: true };
    (window as unknown as { frameProbe: typeof probe }).frameProbe = probe;
    for (const name of names) {
      const owner = name === 'toolRenderFrame' ? engine.core : engine.document;
      const original = owner[name]!.bind(owner);
      owner[name] = (...a: unknown[]) => {
        const t = performance.now();
        try {
          return original(...a);
        } finally {
          probe.spent += performance.now() - t;
        }
      };
    }
    let last = 0;
    const tick = (now: number) => {
      if (last) {
        probe.frames.push(now - last);
        probe.core.push(probe.spent);
      }
      probe.spent = 0;
      last = now;
      if (probe.on) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }, timed);
  return () =>
    page.evaluate(() => {
      const probe = (window as unknown as { frameProbe: { frames: number[]; core: number[]; on: boolean } }).frameProbe;
      probe.on = false;
      return { frames: probe.frames, core: probe.core.filter((t) => t > 0) };
    });
}

function report(label: string, run: { frames: number[]; core: number[] }) {
  console.log(
    `${label}: frame times p50 ${ms(percentile(run.frames, 50))} ms, p95 ${ms(percentile(run.frames, 95))} ms over ${run.frames.length} frames; ` +
      `core per frame that had core work, p50 ${ms(percentile(run.core, 50))} ms, p95 ${ms(percentile(run.core, 95))} ms (${run.core.length} frames)`,
  );
}

/** Real mouse moves back and forth along a line, for SECONDS, as fast as the browser takes them. */
async function mouseDrag(page: Page, from: { x: number; y: number }, span: number) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  const end = Date.now() + SECONDS * 1000;
  for (let i = 1; Date.now() < end; i++) {
    const t = (i % 40) / 40;
    await page.mouse.move(from.x + span * (t < 0.5 ? t : 1 - t), from.y + (i % 7));
  }
  await page.mouse.up();
}

test('frames while dragging a whole-layer marquee beside frames while drawing a stroke on a 3840x2160 sketch', async ({ page }) => {
  test.setTimeout(300_000);
  await open4k(page);
  // Paint across the layer so the lifted piece is not empty.
  await page.evaluate(() => {
    const engine = window.__pennymothEngine!;
    engine.brushSize = 150;
    for (let n = 0; n < 12; n++) {
      engine.beginStroke({ x: 0, y: (n * 181) % engine.height, pressure: 1, time: 0 }, 'mouse');
      for (let x = 40; x <= engine.width; x += 40) engine.addStrokePoints([{ x, y: ((n * 181 + x) * 0.5) % engine.height, pressure: 1, time: x }]);
      engine.endStroke();
    }
  });
  const box = (await page.getByTestId('canvas-box').boundingBox())!;
  const middle = { x: box.x + box.width * 0.3, y: box.y + box.height / 2 };
  const load = () => loadavg()[0]!.toFixed(1);
  const loadBefore = load();

  // A stroke, through the real mouse.
  await page.keyboard.press('n');
  let stop = await startFrames(page, ['toolRenderFrame']);
  await mouseDrag(page, middle, box.width * 0.4);
  const stroke = await stop();

  // The whole layer lifted, then dragged by its body through the real mouse.
  const select = page.getByRole('button', { name: 'Select' });
  if ((await select.getAttribute('aria-pressed')) !== 'true') await select.click();
  await select.click();
  await page.getByRole('menuitemradio', { name: 'Rectangle select' }).click();
  await page.evaluate(({ w, h }) => {
    (window.__pennymothEngine as unknown as { createMarquee: (r: object, l: null) => unknown }).createMarquee({ x1: 0, y1: 0, x2: w, y2: h }, null);
  }, { w: WIDTH, h: HEIGHT });
  await expect(page.getByTestId('transform-box')).toBeVisible();
  stop = await startFrames(page, ['updateMarquee']);
  await mouseDrag(page, middle, box.width * 0.4);
  const move = await stop();

  // Scale and turn, one step per animation frame straight through the engine (the
  // handles' pointer code adds nothing the body drag does not already show).
  const transform = async (kind: 'scale' | 'rotate') => {
    const done = await startFrames(page, ['updateMarquee']);
    await page.evaluate(
      async ({ kind, w, h, seconds }) => {
        const engine = window.__pennymothEngine as unknown as { updateMarquee: (p: object) => void };
        const frame = () => new Promise<number>((resolve) => requestAnimationFrame(resolve));
        const end = performance.now() + seconds * 1000;
        for (let i = 0; performance.now() < end; i++) {
          const k = (i % 20) + 1;
          engine.updateMarquee(kind === 'scale' ? { x1: 10 * k, y1: 6 * k, x2: w - 10 * k, y2: h - 6 * k } : { x1: 0, y1: 0, x2: w, y2: h, rotation: k });
          await frame();
        }
      },
      { kind, w: WIDTH, h: HEIGHT, seconds: SECONDS },
    );
    return done();
  };
  const scale = await transform('scale');
  const rotate = await transform('rotate');

  console.log(`load average ${loadBefore} at the start, ${load()} at the end`);
  report('stroke, real mouse', stroke);
  report('whole-layer marquee moved, real mouse', move);
  report('whole-layer marquee scaled, one step a frame', scale);
  report('whole-layer marquee turned, one step a frame', rotate);
});
