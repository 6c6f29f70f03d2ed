import { readFileSync } from 'node:fs';
import type { Page } from '@playwright/test';
import { backendMissing, signUp } from './backend';
import { expect, test } from './fixtures';

test.beforeAll(async () => {
  const missing = await backendMissing();
  test.skip(missing !== null, `needs the local backend: ${missing}`);
});

// Strokes and fills need the engine's drawing-tool surface.
const engineSource = readFileSync(new URL('../engine/SketchEngine.ts', import.meta.url), 'utf8');
const strokeSurface = /\bbeginStroke\s*\(/.test(engineSource);
const fillSurface = /\bperformFill\s*\(/.test(engineSource);

async function openNewSketch(page: Page, preset = 'Square', custom?: { width: number; height: number }) {
  await page.getByRole('button', { name: 'New sketch' }).first().click();
  const dialog = page.getByRole('dialog', { name: 'New sketch' });
  await dialog.getByRole('button', { name: new RegExp(`^${preset}\\b`) }).click();
  if (custom) {
    await dialog.getByLabel('Width (px)').fill(String(custom.width));
    await dialog.getByLabel('Height (px)').fill(String(custom.height));
  }
  await dialog.getByRole('button', { name: 'Continue' }).click();
  await dialog.getByRole('button', { name: /^Cloud/ }).click();
  await expect(page.getByTestId('editor-screen')).toBeVisible();
  await expect(rows(page)).toHaveCount(1);
}

const rows = (page: Page) => page.getByTestId('layer-row');
const rowNames = (page: Page) => rows(page).evaluateAll((list) => list.map((row) => row.getAttribute('aria-label')));

/** The flattened sketch's pixel at (x, y), read back from a PNG export. */
async function exportedPixel(page: Page, x: number, y: number): Promise<number[]> {
  const download = page.waitForEvent('download');
  await page.getByRole('button', { name: 'More' }).click();
  await page.getByRole('menuitem', { name: /^PNG/ }).click();
  const file = await (await download).path();
  const dataUrl = `data:image/png;base64,${readFileSync(file).toString('base64')}`;
  return page.evaluate(
    async ({ url, px, py }) => {
      const image = new Image();
      image.src = url;
      await image.decode();
      const canvas = new OffscreenCanvas(image.width, image.height);
      const ctx = canvas.getContext('2d')!;
      ctx.drawImage(image, 0, 0);
      return Array.from(ctx.getImageData(px, py, 1, 1).data);
    },
    { url: dataUrl, px: x, py: y },
  );
}

/** Document point → client point on the canvas box. */
async function clientPoint(page: Page, x: number, y: number) {
  const box = (await page.getByTestId('canvas-box').boundingBox())!;
  const zoom = box.width / 1000;
  return { x: box.x + x * zoom, y: box.y + y * zoom };
}

test.describe('with a new account sketch', () => {
  test.beforeEach(async ({ page }) => {
    await signUp(page);
    await openNewSketch(page);
  });

  test('layers: add, rename, reorder, hide, fade, delete, with undo and redo', async ({ page }) => {
    const background = rows(page).first();
    await expect(background.getByRole('button', { name: 'Delete layer' })).toHaveCount(0);

    await page.getByRole('button', { name: 'Add layer' }).click();
    await expect(rows(page)).toHaveCount(2);
    const top = rows(page).first();
    await expect(top.getByRole('button', { name: 'Delete layer' })).toHaveCount(1);

    await top.locator('span', { hasText: /Layer/ }).last().dblclick();
    await page.getByLabel('Layer name').fill('Ink');
    await page.getByLabel('Layer name').press('Enter');
    await expect(rows(page).first()).toHaveAttribute('aria-label', 'Ink');

    // An empty name keeps the old one.
    await rows(page).first().getByText('Ink').dblclick();
    await page.getByLabel('Layer name').fill('');
    await page.getByLabel('Layer name').press('Escape');
    await expect(rows(page).first()).toHaveAttribute('aria-label', 'Ink');

    await rows(page).first().dragTo(rows(page).last());
    expect(await rowNames(page)).toEqual(['Background', 'Ink']);

    const ink = page.getByRole('listitem', { name: 'Ink' });
    await ink.getByRole('button', { name: 'Hide layer' }).click();
    await expect(ink.getByRole('button', { name: 'Show layer' })).toBeVisible();

    await ink.click();
    await expect(ink).toHaveAttribute('aria-current', 'true');
    const opacity = page.getByLabel('Ink opacity');
    await opacity.fill('40');
    await opacity.dispatchEvent('pointerup');
    const layersPanel = page.getByRole('complementary', { name: 'Layers' });
    await expect(layersPanel.getByText('40%', { exact: true })).toBeVisible();

    // The opacity drag is one step back; the hide before it another.
    await page.getByRole('button', { name: 'Undo' }).click();
    await expect(layersPanel.getByText('100%', { exact: true })).toBeVisible();
    await page.keyboard.press('Control+y');
    await expect(layersPanel.getByText('40%', { exact: true })).toBeVisible();

    await ink.getByRole('button', { name: 'Delete layer' }).click();
    await expect(rows(page)).toHaveCount(1);
    await page.keyboard.press('Control+z');
    await expect(rows(page)).toHaveCount(2);
    await page.getByRole('button', { name: 'Redo' }).click();
    await expect(rows(page)).toHaveCount(1);
  });

  test('a reference picture becomes a layer; a text file is refused', async ({ page }) => {
    const input = page.getByTestId('reference-input');
    await input.setInputFiles({ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('hello') });
    await expect(page.getByRole('alert')).toHaveText('Choose a PNG, JPG, or other image file.');
    const png = await page.evaluate(async () => {
      const canvas = new OffscreenCanvas(40, 20);
      const ctx = canvas.getContext('2d')!;
      ctx.fillStyle = '#00ff00';
      ctx.fillRect(0, 0, 40, 20);
      const blob = await canvas.convertToBlob({ type: 'image/png' });
      return Array.from(new Uint8Array(await blob.arrayBuffer()));
    });
    await input.setInputFiles({ name: 'green.png', mimeType: 'image/png', buffer: Buffer.from(png) });
    await expect(rows(page)).toHaveCount(2);
    await expect(page.getByRole('alert')).toHaveCount(0);
  });

  test('colours: the hex field, swapping, and grey hues', async ({ page }) => {
    await page.getByRole('button', { name: 'Main colour' }).click();
    const hex = page.getByLabel('Hex colour');
    await expect(hex).toHaveValue('#000000');
    await hex.fill('#ff8800');
    await expect(hex).toHaveValue('#FF8800');
    await expect(page.getByRole('button', { name: 'Main colour' })).toHaveCSS('background-color', 'rgb(255, 136, 0)');
    await hex.fill('#FF88');
    await expect(page.getByRole('button', { name: 'Main colour' })).toHaveCSS('background-color', 'rgb(255, 136, 0)');

    await page.getByRole('button', { name: 'Close colour picker' }).click();
    await page.keyboard.press('x');
    await expect(page.getByRole('button', { name: 'Main colour' })).toHaveCSS('background-color', 'rgb(255, 255, 255)');
    await page.getByRole('button', { name: 'Main colour' }).click();
    const bar = (await page.getByTestId('hue-bar').boundingBox())!;
    await page.mouse.click(bar.x + bar.width / 2, bar.y + bar.height / 2);
    await expect(hex).toHaveValue('#FFFFFF');
  });

  test('grid: shown from the More menu with fitted squares', async ({ page }) => {
    await page.getByRole('button', { name: 'More' }).click();
    await page.getByRole('menuitem', { name: 'Show grid' }).click();
    await expect(page.getByTestId('grid-spacing')).toHaveText('20 × 20');
    const grid = page.getByTestId('grid-overlay');
    await expect(grid).toHaveAttribute('data-cols', '50');
    await page.getByLabel('Grid spacing').fill('80');
    await expect(grid).toHaveAttribute('data-cols', '13');
    await expect(page.getByTestId('grid-spacing')).toHaveText('77 × 77');
    expect(await page.evaluate(() => localStorage.getItem('global:showGrid'))).toBe('1');
  });

  test('zoom: the wheel zooms about the pointer, presets, lock; the middle button pans', async ({ page }) => {
    const zoomButton = page.getByRole('button', { name: /^Zoom \d+%$/ });
    await page.getByRole('button', { name: /^Zoom/ }).click();
    await page.getByRole('button', { name: '100%', exact: true }).click();
    await expect(zoomButton).toHaveAccessibleName('Zoom 100%');
    await page.getByRole('button', { name: 'Close zoom' }).click();

    const target = await clientPoint(page, 500, 500);
    await page.mouse.move(target.x, target.y);
    await page.mouse.wheel(0, -100);
    await expect(zoomButton).toHaveAccessibleName('Zoom 110%');
    const after = await clientPoint(page, 500, 500);
    expect(Math.abs(after.x - target.x)).toBeLessThan(2);
    expect(Math.abs(after.y - target.y)).toBeLessThan(2);

    const viewport = page.getByTestId('canvas-viewport');
    const before = await viewport.evaluate((el) => el.scrollLeft);
    await page.mouse.down({ button: 'middle' });
    await page.mouse.move(target.x - 60, target.y, { steps: 3 });
    await page.mouse.up({ button: 'middle' });
    expect(await viewport.evaluate((el) => el.scrollLeft)).toBe(before + 60);

    await zoomButton.click();
    await page.getByRole('button', { name: 'Lock zoom' }).click();
    await page.getByRole('button', { name: 'Close zoom' }).click();
    await page.mouse.move(target.x, target.y);
    await page.mouse.wheel(0, -100);
    await page.setViewportSize({ width: 1100, height: 700 });
    await expect(page.getByRole('button', { name: /^Zoom 110%/ })).toBeVisible();
  });

  test('export in each format as a browser download', async ({ page }) => {
    const magic: Record<string, number[]> = { png: [0x89, 0x50], jpg: [0xff, 0xd8], webp: [0x52, 0x49] };
    for (const [label, extension] of [
      ['PNG', 'png'],
      ['JPEG', 'jpg'],
      ['WebP', 'webp'],
    ] as const) {
      const download = page.waitForEvent('download');
      await page.getByRole('button', { name: 'More' }).click();
      await page.getByRole('menuitem', { name: new RegExp(`^${label}`) }).click();
      const file = await download;
      expect(file.suggestedFilename()).toBe(`Untitled sketch.${extension}`);
      const bytes = readFileSync(await file.path());
      expect([bytes[0], bytes[1]]).toEqual(magic[extension]);
    }
    expect(await exportedPixel(page, 10, 10)).toEqual([255, 255, 255, 255]);
  });

  test('auto-save makes an account sketch that reopens identically', async ({ page }) => {
    await page.getByRole('button', { name: 'Got it' }).click();
    await page.getByRole('button', { name: 'Add layer' }).click();
    await page.getByRole('button', { name: 'Sketch title' }).click();
    await page.getByLabel('Sketch title').fill('Moth study');
    await page.getByLabel('Sketch title').press('Enter');
    await expect(page.getByRole('button', { name: 'Saved' })).toBeVisible();
    const id = await page.evaluate(() => Object.keys(localStorage).find((k) => k.startsWith('autosave:')));
    expect(id).toBeTruthy();
    expect(await page.evaluate((key) => localStorage.getItem(key!), id)).toBe('1');
    await page.getByRole('button', { name: 'Back to library' }).click();
    await page.getByRole('article', { name: 'Moth study', exact: true }).click();
    await expect(rows(page)).toHaveCount(2);
    await expect(page.getByRole('button', { name: 'Sketch title' })).toHaveText('Moth study');
  });

  test('saving while the backend is unreachable shows the error and recovers on the next change', async ({ page }) => {
    await page.route(/\/rest\/v1\/sketches/, (route) => route.abort('connectionrefused'));
    await page.getByRole('button', { name: 'Add layer' }).click();
    await expect(page.getByRole('button', { name: 'Error' })).toBeVisible();
    await expect(page.getByRole('alert').first()).not.toBeEmpty();
    await page.unroute(/\/rest\/v1\/sketches/);
    await page.getByRole('button', { name: 'Add layer' }).click();
    await expect(page.getByRole('button', { name: 'Saved' })).toBeVisible();
    await page.getByRole('button', { name: 'Back to library' }).click();
    await page.getByRole('article', { name: 'Untitled sketch', exact: true }).click();
    await expect(rows(page)).toHaveCount(3);
  });

  test('keyboard: letters choose tools outside fields only', async ({ page }) => {
    await page.keyboard.press('e');
    await expect(page.getByRole('button', { name: 'Eraser' })).toHaveAttribute('aria-pressed', 'true');
    await expect(page.getByRole('button', { name: 'Main colour' })).toHaveCount(0);
    await page.getByRole('button', { name: 'Sketch title' }).click();
    await page.keyboard.press('v');
    await expect(page.getByRole('button', { name: 'Eraser' })).toHaveAttribute('aria-pressed', 'true');
    await page.getByLabel('Sketch title').press('Escape');
    await page.keyboard.press('Shift+V');
    await expect(page.getByRole('button', { name: 'Select' })).toHaveAttribute('aria-pressed', 'true');
  });

  test('pen, pencil and eraser strokes land on the layer', async ({ page }) => {
    test.skip(!strokeSurface, 'the engine has no stroke surface yet (beginStroke, addStrokePoints, endStroke)');
    const from = await clientPoint(page, 200, 500);
    const to = await clientPoint(page, 800, 500);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(to.x, to.y, { steps: 20 });
    await page.mouse.up();
    expect(await exportedPixel(page, 500, 500)).toEqual([0, 0, 0, 255]);

    await page.keyboard.press('e');
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(to.x, to.y, { steps: 20 });
    await page.mouse.up();
    expect(await exportedPixel(page, 500, 500)).toEqual([255, 255, 255, 255]);
    await page.keyboard.press('Control+z');
    expect(await exportedPixel(page, 500, 500)).toEqual([0, 0, 0, 255]);
  });

  test('a pen with pressure draws thinner where it presses lightly', async ({ page }) => {
    test.skip(!strokeSurface, 'the engine has no stroke surface yet (beginStroke, addStrokePoints, endStroke)');
    await page.getByLabel('Brush size').fill('40');
    const box = page.getByTestId('canvas-box');
    const at = async (x: number, pressure: number, type: string) => {
      const p = await clientPoint(page, x, 300);
      await box.dispatchEvent(type, { pointerId: 7, pointerType: 'pen', isPrimary: true, button: 0, buttons: type === 'pointerup' ? 0 : 1, clientX: p.x, clientY: p.y, pressure });
    };
    await at(100, 0.1, 'pointerdown');
    for (let x = 110; x <= 900; x += 10) await at(x, x < 500 ? 0.1 : 1, 'pointermove');
    await at(900, 0, 'pointerup');
    expect(await exportedPixel(page, 300, 300 + 12)).toEqual([255, 255, 255, 255]);
    expect(await exportedPixel(page, 700, 300 + 12)).toEqual([0, 0, 0, 255]);
  });

  test('fill covers the white background', async ({ page }) => {
    test.skip(!fillSurface, 'the engine has no performFill yet');
    await page.keyboard.press('f');
    await page.getByRole('button', { name: 'Main colour' }).click();
    await page.getByLabel('Hex colour').fill('#FF0000');
    await page.getByRole('button', { name: 'Close colour picker' }).click();
    const p = await clientPoint(page, 500, 500);
    await page.mouse.click(p.x, p.y);
    expect(await exportedPixel(page, 10, 990)).toEqual([255, 0, 0, 255]);
  });
});

test('a canvas that cannot start shows why instead of a blank screen', async ({ page }) => {
  await page.addInitScript(() => {
    const original = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (this: HTMLCanvasElement, kind: string, ...rest: unknown[]) {
      if (kind === 'webgl2') return null;
      return (original as (...args: unknown[]) => unknown).call(this, kind, ...rest);
    } as typeof original;
  });
  await signUp(page);
  await page.getByRole('button', { name: 'New sketch' }).first().click();
  const dialog = page.getByRole('dialog', { name: 'New sketch' });
  await dialog.getByRole('button', { name: /^Square/ }).click();
  await dialog.getByRole('button', { name: 'Continue' }).click();
  await dialog.getByRole('button', { name: /^Cloud/ }).click();
  await expect(page.getByText('This sketch cannot be shown')).toBeVisible();
  await expect(page.getByText(/WebGL2 is not available/)).toBeVisible();
});
