// Prints how long the Brush Creator takes to redraw its result strip and the test
// stroke after a slider step, for each of the renderer's stroke strategies and for an
// image-tip brush with a grain photo. A measurement, not a check.
import type { Page } from '@playwright/test';
import { backendMissing, signUp } from './backend';
import { expect, test } from './fixtures';

test.beforeAll(async () => {
  const missing = await backendMissing();
  test.skip(missing !== null, `needs the local backend: ${missing}`);
});

const STEPS = 12;

async function picture(page: Page, type: 'image/png' | 'image/jpeg', size: number): Promise<Buffer> {
  const bytes = await page.evaluate(
    async ({ type, size }) => {
      const canvas = new OffscreenCanvas(size, size);
      const ctx = canvas.getContext('2d')!;
      for (let i = 0; i < 400; i++) {
        ctx.fillStyle = `rgba(${(i * 37) % 255}, ${(i * 91) % 255}, ${(i * 13) % 255}, 0.8)`;
        ctx.beginPath();
        ctx.arc((i * 53) % size, (i * 29) % size, size / 12, 0, Math.PI * 2);
        ctx.fill();
      }
      const blob = await canvas.convertToBlob({ type, quality: 0.9 });
      return Array.from(new Uint8Array(await blob.arrayBuffer()));
    },
    { type, size },
  );
  return Buffer.from(bytes);
}

const section = (page: Page, name: string) => page.getByRole('navigation', { name: 'Brush creator sections' }).getByRole('button', { name, exact: true });

async function chooseSource(page: Page, card: 'Shape source' | 'Grain source', tile: RegExp) {
  await page.getByRole('region', { name: card }).getByRole('button', { name: 'Edit' }).click();
  await page.getByRole('dialog').getByRole('radio', { name: tile }).click();
  await expect(page.getByRole('dialog')).toHaveCount(0);
}

async function openCreator(page: Page) {
  await signUp(page);
  await page.getByRole('button', { name: 'Brush Hub' }).click();
  await page.getByRole('tab', { name: 'Create' }).click();
  await expect(page.getByTestId('creator-result')).not.toHaveAttribute('data-render-ms', '');
}

async function scribble(page: Page) {
  const canvas = page.getByTestId('creator-test-canvas');
  await canvas.scrollIntoViewIfNeeded();
  const box = (await canvas.boundingBox())!;
  await page.mouse.move(box.x + 30, box.y + box.height / 2);
  await page.mouse.down();
  for (let i = 1; i <= 24; i++) await page.mouse.move(box.x + 30 + i * ((box.width - 60) / 24), box.y + box.height / 2 + Math.sin(i / 3) * 40);
  await page.mouse.up();
}

async function measure(page: Page, label: string) {
  const strip = page.getByTestId('creator-result');
  const canvas = page.getByTestId('creator-test-canvas');
  await section(page, 'Color dynamics').click();
  await page.getByRole('slider', { name: 'Hue' }).first().focus();
  const totals: number[] = [];
  const strips: number[] = [];
  for (let i = 0; i < STEPS; i++) {
    const stripBefore = await strip.getAttribute('data-render-count');
    const strokeBefore = await canvas.getAttribute('data-restyle-count');
    await page.keyboard.press('ArrowRight');
    await expect(strip).not.toHaveAttribute('data-render-count', stripBefore ?? '');
    await expect(canvas).not.toHaveAttribute('data-restyle-count', strokeBefore ?? '');
    const stripMs = Number(await strip.getAttribute('data-render-ms'));
    strips.push(stripMs);
    totals.push(stripMs + Number(await canvas.getAttribute('data-restyle-ms')));
  }
  totals.sort((a, b) => a - b);
  strips.sort((a, b) => a - b);
  const strategy = await strip.getAttribute('data-strategy');
  console.log(
    `[bench] creator strip + test stroke redraw after a slider step, ${label} (${strategy}, ${STEPS} steps): ` +
      `median ${totals[STEPS >> 1]!.toFixed(1)} ms (strip alone ${strips[STEPS >> 1]!.toFixed(1)} ms), max ${totals[STEPS - 1]!.toFixed(1)} ms`,
  );
  return strategy;
}

test('strip and test stroke redraw per stroke strategy', async ({ page }) => {
  test.setTimeout(300_000);
  await openCreator(page);

  // A plain round brush draws as one continuous path.
  await scribble(page);
  expect(await measure(page, 'plain round')).toBe('continuous-path');

  // A moving grain photo on a plain round brush draws along the grain path.
  await section(page, 'Grain').click();
  await page.getByTestId('grain-file').setInputFiles({ name: 'paper.jpg', mimeType: 'image/jpeg', buffer: await picture(page, 'image/jpeg', 512) });
  await expect(page.getByTestId('grain-source-name')).toHaveText('paper.jpg');
  await page.getByRole('radio', { name: /^Moving/ }).click();
  // The canvas starts over once the photo is ready; the stroke goes on after that.
  await expect(page.getByTestId('grain-processing')).toHaveAttribute('data-process-count', '1', { timeout: 60_000 });
  await scribble(page);
  expect(await measure(page, 'moving grain photo')).toBe('grain-path');

  // A tapered round brush without grain draws through the taper mask.
  await section(page, 'Grain').click();
  await chooseSource(page, 'Grain source', /^Smooth/);
  await section(page, 'Taper').click();
  for (const card of ['Pressure taper', 'Non-pressure taper']) {
    const handle = page.getByRole('region', { name: card, exact: true }).getByRole('button', { name: 'Start taper' });
    await handle.scrollIntoViewIfNeeded();
  const hb = (await handle.boundingBox())!;
    await page.mouse.move(hb.x + hb.width / 2, hb.y + hb.height / 2);
    await page.mouse.down();
    await page.mouse.move(hb.x + 120, hb.y + hb.height / 2, { steps: 5 });
    await page.mouse.up();
  }
  await scribble(page);
  expect(await measure(page, 'tapered round')).toBe('taper-mask');

  // Spaced square stamps draw as dabs.
  await section(page, 'Stroke path').click();
  await page.getByRole('slider', { name: 'Spacing' }).focus();
  await page.keyboard.press('PageUp');
  await section(page, 'Shape').click();
  await chooseSource(page, 'Shape source', /^Square/);
  await scribble(page);
  expect(await measure(page, 'spaced square stamps')).toBe('dabs');

  // An image tip with a grain photo.
  await section(page, 'Grain').click();
  await page.getByTestId('grain-file').setInputFiles({ name: 'paper.jpg', mimeType: 'image/jpeg', buffer: await picture(page, 'image/jpeg', 512) });
  await expect(page.getByTestId('grain-source-name')).toHaveText('paper.jpg');
  await expect(page.getByTestId('grain-processing')).toHaveAttribute('data-process-count', '2', { timeout: 60_000 });
  await section(page, 'Shape').click();
  await page.getByTestId('stamp-file').setInputFiles({ name: 'stamp.png', mimeType: 'image/png', buffer: await picture(page, 'image/png', 96) });
  await expect(page.getByTestId('shape-source-name')).toHaveText('stamp.png');
  await scribble(page);
  expect(await measure(page, 'image tip with grain photo')).toBe('dabs');
});

test('seamless step on a 2048 × 2048 grain photo', async ({ page }) => {
  test.setTimeout(240_000);
  await openCreator(page);
  await section(page, 'Grain').click();
  await page.getByTestId('grain-file').setInputFiles({ name: 'big.png', mimeType: 'image/png', buffer: await picture(page, 'image/png', 2048) });
  const grain = page.getByTestId('grain-processing');
  await expect(grain).toHaveAttribute('data-process-count', '1', { timeout: 60_000 });
  const plain = Number(await grain.getAttribute('data-process-ms'));
  await page.getByRole('button', { name: 'Auto-repeat' }).click();
  await expect(grain).toHaveAttribute('data-process-count', '2', { timeout: 180_000 });
  const seamless = Number(await grain.getAttribute('data-process-ms'));
  console.log(
    `[bench] grain photo 2048 × 2048: decode ${plain.toFixed(0)} ms; with Auto-repeat (the decoded photo to a Worker, ` +
      `core seamless tile, pixels back) ${seamless.toFixed(0)} ms`,
  );
});
