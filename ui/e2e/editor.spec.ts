import { readFileSync } from 'node:fs';
import type { Page } from '@playwright/test';
import { addUserBrush, backendMissing, signUp } from './backend';
import { expect, layerPixel, test } from './fixtures';
import { setSliderValue } from './slider';

test.beforeAll(async () => {
  const missing = await backendMissing();
  test.skip(missing !== null, `needs the local backend: ${missing}`);
});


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
  // The core starts in seconds, more on a busy machine.
  await expect(rows(page)).toHaveCount(1, { timeout: 30_000 });
}

/**
 * RGBA of the display canvas under a document point, found through the page:
 * the point's place on the canvas box, then that place on the display canvas.
 */
async function displayPixel(page: Page, x: number, y: number): Promise<number[]> {
  return page.evaluate(
    async ({ px, py }) => {
      // Changes of layout and scroll reach the display by the next frame.
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      const engine = window.__pennymothEngine!;
      const box = document.querySelector('[data-testid="canvas-box"]')!.getBoundingClientRect();
      const canvas = document.querySelector<HTMLCanvasElement>('[data-testid="sketch-canvas"]')!;
      const at = canvas.getBoundingClientRect();
      const zoom = box.width / engine.width;
      const dx = Math.floor(((box.left + (px + 0.5) * zoom - at.left) * canvas.width) / at.width);
      const dy = Math.floor(((box.top + (py + 0.5) * zoom - at.top) * canvas.height) / at.height);
      if (dx < 0 || dy < 0 || dx >= canvas.width || dy >= canvas.height) return [];
      const gl = canvas.getContext('webgl2')!;
      const out = new Uint8Array(4);
      gl.readPixels(dx, canvas.height - 1 - dy, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, out);
      return Array.from(out);
    },
    { px: x, py: y },
  );
}

/**
 * Whether the viewport looks the same with the display as with only the page
 * under it: true where the display shows nothing but the page's checkerboard,
 * which it draws itself (it is opaque), edges included.
 */
async function matchesPage(page: Page): Promise<boolean> {
  const viewport = page.getByTestId('canvas-viewport');
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const shown = await viewport.screenshot();
  const display = page.getByTestId('sketch-canvas');
  await display.evaluate((el) => (el.style.opacity = '0'));
  const pageOnly = await viewport.screenshot();
  await display.evaluate((el) => (el.style.opacity = ''));
  return shown.equals(pageOnly);
}

/** Sets one of the tool sliders, opening its popover when the rail is compact. */
async function setSlider(page: Page, label: 'Size' | 'Opac' | 'Hard', value: number) {
  const name = { Size: 'Brush size', Opac: 'Opacity', Hard: 'Hardness' }[label];
  const opener = page.getByRole('button', { name: `${label} slider` });
  if (await opener.isVisible()) await opener.click();
  await setSliderValue(page.getByRole('slider', { name }), value);
  const close = page.getByRole('button', { name: 'Close slider' });
  if (await close.isVisible()) await close.click();
}

interface PenPoint {
  x: number;
  y: number;
  pressure: number;
}

/**
 * A pen stroke as real pointer events on the canvas box, all dispatched in one
 * task: down at the first point, a move per later point (carrying the matching
 * entry of `coalesced` as its coalesced samples), up at the last. Waits until
 * the stroke has finished drawing.
 */
async function penStroke(page: Page, points: PenPoint[], coalesced: PenPoint[][] = []) {
  const box = (await page.getByTestId('canvas-box').boundingBox())!;
  await page.evaluate(
    ({ list, extra, box: b }) => {
      const engine = window.__pennymothEngine!;
      const zoom = b.width / engine.width;
      const target = document.querySelector('[data-testid="canvas-box"]')!;
      const init = (p: { x: number; y: number; pressure: number }, buttons: number): PointerEventInit => ({
        pointerId: 7,
        pointerType: 'pen',
        isPrimary: true,
        bubbles: true,
        cancelable: true,
        button: 0,
        buttons,
        clientX: b.x + p.x * zoom,
        clientY: b.y + p.y * zoom,
        pressure: p.pressure,
      });
      const first = list[0]!;
      target.dispatchEvent(new PointerEvent('pointerdown', init(first, 1)));
      const moves = list.length > 1 ? list.slice(1) : [first];
      moves.forEach((p, i) => {
        const own = extra[i] ?? [];
        const samples = own.map((s) => new PointerEvent('pointermove', init(s, 1)));
        target.dispatchEvent(new PointerEvent('pointermove', { ...init(own.at(-1) ?? p, 1), coalescedEvents: samples }));
      });
      target.dispatchEvent(new PointerEvent('pointerup', init(list.at(-1)!, 0)));
    },
    { list: points, extra: coalesced, box },
  );
  await page.waitForFunction(() => !window.__pennymothEngine!.isDrawing);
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
  let email = '';
  test.beforeEach(async ({ page }) => {
    email = await signUp(page);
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
    await setSliderValue(page.getByRole('slider', { name: 'Grid spacing' }), 80, 2);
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
    await penStroke(page, [{ x: 480, y: 500, pressure: 1 }, { x: 600, y: 500, pressure: 1 }]);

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
    // The display is drawn through the zoom and scroll, not scaled as an
    // element: after zooming and panning the mark is still under its place.
    // The pan moved the sketch by 55 document pixels: a stale view would show
    // the mark's end as blank and the blank just before its start as marked.
    expect(await displayPixel(page, 595, 500)).toEqual([0, 0, 0, 255]);
    expect(await displayPixel(page, 470, 500)).toEqual([255, 255, 255, 255]);

    await zoomButton.click();
    await page.getByRole('button', { name: 'Lock zoom' }).click();
    await page.getByRole('button', { name: 'Close zoom' }).click();
    await page.mouse.move(target.x, target.y);
    await page.mouse.wheel(0, -100);
    await page.setViewportSize({ width: 1100, height: 700 });
    await expect(page.getByRole('button', { name: /^Zoom 110%/ })).toBeVisible();
    await expect.poll(() => displayPixel(page, 595, 500)).toEqual([0, 0, 0, 255]);
    expect(await displayPixel(page, 470, 500)).toEqual([255, 255, 255, 255]);
  });

  test('a hidden background shows the same checkerboard page as without the display, zoomed and panned too', async ({ page }) => {
    await page.getByRole('button', { name: 'Got it' }).click();
    await page.getByTestId('layer-row').first().getByRole('button', { name: 'Hide layer' }).click();
    expect(await matchesPage(page)).toBe(true);
    await page.getByRole('button', { name: /^Zoom/ }).click();
    await page.getByRole('button', { name: '100%', exact: true }).click();
    await page.getByRole('button', { name: 'Close zoom' }).click();
    const target = await clientPoint(page, 333, 277);
    await page.mouse.move(target.x, target.y);
    await page.mouse.wheel(0, -100);
    await page.mouse.down({ button: 'middle' });
    await page.mouse.move(target.x - 33, target.y - 37, { steps: 3 });
    await page.mouse.up({ button: 'middle' });
    expect(await matchesPage(page)).toBe(true);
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

  test('a save the backend refuses shows its message and recovers on the next change', async ({ page }) => {
    await page.route(/\/rest\/v1\/sketches/, (route) =>
      route.fulfill({ status: 503, json: { message: 'The library is busy. Try again in a moment.' } }),
    );
    await page.getByRole('button', { name: 'Add layer' }).click();
    await expect(page.getByRole('button', { name: 'Error' })).toBeVisible();
    await expect(page.getByRole('alert')).toHaveText('The library is busy. Try again in a moment.');
    await page.unroute(/\/rest\/v1\/sketches/);
    await page.getByRole('button', { name: 'Add layer' }).click();
    await expect(page.getByRole('button', { name: 'Saved' })).toBeVisible();
    await page.getByRole('button', { name: 'Back to library' }).click();
    await page.getByRole('article', { name: 'Untitled sketch', exact: true }).click();
    await expect(rows(page)).toHaveCount(3, { timeout: 30_000 });
  });

  test('keyboard: letters choose tools outside fields only, and a letter with no tool changes nothing', async ({ page }) => {
    test.setTimeout(120_000);
    await page.getByRole('button', { name: 'Got it' }).click();
    for (const letter of ['q', 'Q']) await page.keyboard.press(letter);
    await expect(page.getByRole('button', { name: 'Brush' })).toHaveAttribute('aria-pressed', 'true');
    await penStroke(page, [{ x: 100, y: 100, pressure: 1 }, { x: 300, y: 100, pressure: 1 }]);
    expect(await layerPixel(page, 200, 100)).toEqual([0, 0, 0, 255]);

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

  test('pen, pencil and eraser strokes land on the layer; a stroke undoes and redoes as one step', async ({ page }) => {
    const stroke = async (y: number) => {
      const from = await clientPoint(page, 100, y);
      const to = await clientPoint(page, 900, y);
      await page.mouse.move(from.x, from.y);
      await page.mouse.down();
      await page.mouse.move(to.x, to.y, { steps: 20 });
      await page.mouse.up();
    };
    await stroke(300);
    await expect.poll(() => layerPixel(page, 500, 300)).toEqual([0, 0, 0, 255]);

    await page.getByRole('button', { name: 'Brush' }).click();
    await page.getByRole('menuitemradio', { name: 'Pencil' }).click();
    await stroke(600);
    const pencil = await layerPixel(page, 500, 600);
    expect(pencil[0]).toBeLessThan(128);
    expect(await layerPixel(page, 500, 300)).toEqual([0, 0, 0, 255]);

    await page.keyboard.press('e');
    await stroke(300);
    await expect.poll(() => layerPixel(page, 500, 300)).toEqual([255, 255, 255, 255]);
    expect(await layerPixel(page, 500, 600)).toEqual(pencil);

    await page.keyboard.press('Control+z');
    await expect.poll(() => layerPixel(page, 500, 300)).toEqual([0, 0, 0, 255]);
    await page.getByRole('button', { name: 'Redo' }).click();
    await expect.poll(() => layerPixel(page, 500, 300)).toEqual([255, 255, 255, 255]);
    // The flattened export agrees with the layer.
    expect(await exportedPixel(page, 500, 600)).toEqual(pencil);
  });

  test('a pen with pressure draws thinner where it presses lightly', async ({ page }) => {
    await setSlider(page, 'Size', 40);
    await penStroke(page, [
      ...Array.from({ length: 41 }, (_, i) => ({ x: 100 + i * 10, y: 300, pressure: 0.1 })),
      ...Array.from({ length: 40 }, (_, i) => ({ x: 510 + i * 10, y: 300, pressure: 1 })),
    ]);
    // Full pressure reaches 20 px from the line; a tenth of it does not.
    expect(await layerPixel(page, 300, 312)).toEqual([255, 255, 255, 255]);
    expect(await layerPixel(page, 700, 312)).toEqual([0, 0, 0, 255]);
    expect(await layerPixel(page, 300, 300)).not.toEqual([255, 255, 255, 255]);
  });

  test('coalesced samples draw the path between moves, and hundreds of moves in one frame all land', async ({ page }) => {
    // One move whose coalesced samples run down and then right: the line must
    // follow them, not cut the corner to the move's own point.
    await penStroke(page, [{ x: 100, y: 100, pressure: 0.5 }], [
      [
        ...Array.from({ length: 80 }, (_, i) => ({ x: 100, y: 110 + i * 10, pressure: 0.5 })),
        ...Array.from({ length: 80 }, (_, i) => ({ x: 110 + i * 10, y: 900, pressure: 0.5 })),
      ],
    ]);
    expect(await layerPixel(page, 100, 500)).toEqual([0, 0, 0, 255]);
    expect(await layerPixel(page, 500, 900)).toEqual([0, 0, 0, 255]);
    expect(await layerPixel(page, 500, 500)).toEqual([255, 255, 255, 255]);

    // Mid-stroke, a frame redraws only its own tiles of the display: the new
    // stroke is shown where it is, and nowhere else changes.
    const shown = await page.evaluate(async () => {
      const engine = window.__pennymothEngine!;
      const target = document.querySelector('[data-testid="canvas-box"]')!;
      const canvas = document.querySelector<HTMLCanvasElement>('[data-testid="sketch-canvas"]')!;
      const b = target.getBoundingClientRect();
      const zoom = b.width / engine.width;
      const send = (type: string, x: number, y: number) =>
        target.dispatchEvent(
          new PointerEvent(type, { pointerId: 9, pointerType: 'mouse', isPrimary: true, bubbles: true, button: 0, buttons: type === 'pointerup' ? 0 : 1, clientX: b.x + x * zoom, clientY: b.y + y * zoom }),
        );
      send('pointerdown', 300, 700);
      for (let x = 310; x <= 700; x += 10) send('pointermove', x, 700);
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      const gl = canvas.getContext('webgl2')!;
      const at = canvas.getBoundingClientRect();
      const read = (x: number, y: number) => {
        const out = new Uint8Array(4);
        const dx = Math.floor(((b.left + (x + 0.5) * zoom - at.left) * canvas.width) / at.width);
        const dy = Math.floor(((b.top + (y + 0.5) * zoom - at.top) * canvas.height) / at.height);
        gl.readPixels(dx, canvas.height - 1 - dy, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, out);
        return Array.from(out);
      };
      const seen = { onStroke: read(500, 700), earlier: read(100, 500), blank: read(500, 300), drawing: engine.isDrawing };
      send('pointerup', 700, 700);
      return seen;
    });
    // The fitted sketch is shown below 50 %, where the display samples reduced
    // copies of the layers: a line's pixels there may be a little lighter.
    const near = (a: number[], b: number[]) => a.length === b.length && a.every((v, i) => Math.abs(v - (b[i] ?? 0)) <= 40);
    expect(near(shown.onStroke, [0, 0, 0, 255]), `on the stroke: ${shown.onStroke}`).toBe(true);
    expect(near(shown.earlier, [0, 0, 0, 255]), `earlier stroke: ${shown.earlier}`).toBe(true);
    expect(shown.blank).toEqual([255, 255, 255, 255]);
    expect(shown.drawing).toBe(true);

    // 600 moves dispatched in one task, before any animation frame runs.
    const points = Array.from({ length: 600 }, (_, i) => ({ x: 150 + i, y: 200 + (i % 2) * 2, pressure: 1 }));
    await penStroke(page, points);
    for (const x of [151, 400, 700, 748]) expect(await layerPixel(page, x, 201)).toEqual([0, 0, 0, 255]);
    for (const [x, y] of [[400, 201], [100, 500], [500, 500]] as const) {
      const [shownPixel, layer] = [await displayPixel(page, x, y), await layerPixel(page, x, y)];
      expect(near(shownPixel, layer), `display ${shownPixel} against layer ${layer} at ${x}, ${y}`).toBe(true);
    }
    await page.keyboard.press('Control+z');
    await expect.poll(() => layerPixel(page, 400, 201)).toEqual([255, 255, 255, 255]);
    expect(await layerPixel(page, 100, 500)).toEqual([0, 0, 0, 255]);
  });

  test('brush sizes at their limits draw a dot of that size', async ({ page }) => {
    await setSlider(page, 'Size', 1);
    await penStroke(page, [{ x: 100, y: 100, pressure: 1 }, { x: 300, y: 100, pressure: 1 }]);
    expect(await layerPixel(page, 200, 100)).not.toEqual([255, 255, 255, 255]);
    expect(await layerPixel(page, 200, 103)).toEqual([255, 255, 255, 255]);

    await setSlider(page, 'Size', 1000);
    await expect(page.getByRole('button', { name: 'Size slider' })).toContainText('150');
    await penStroke(page, [{ x: 500, y: 600, pressure: 1 }, { x: 501, y: 600, pressure: 1 }]);
    expect(await layerPixel(page, 500, 600 + 70)).toEqual([0, 0, 0, 255]);
    expect(await layerPixel(page, 500, 600 + 80)).toEqual([255, 255, 255, 255]);
  });

  test('custom brushes: listed with previews after a library change, chosen, and drawn', async ({ page }) => {
    const brush = page.getByRole('button', { name: 'Brush', exact: true });
    await brush.click();
    await expect(page.getByText('Create a brush in Brush Hub, then save it to use it here.')).toBeVisible();
    await brush.click();

    // The stored record's hardness belongs to a use of the brush, not to the brush.
    const spaced = await addUserBrush(email, { name: 'Spaced dots', settings: { spacing: 40, sizeJitter: 0, hardness: 5 } });
    await addUserBrush(email, { name: 'Stored look', settings: {}, preview_data_url: 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGD4DwABBAEAwS2OUAAAAABJRU5ErkJggg==' });
    await page.evaluate(() => window.dispatchEvent(new Event('pennymoth:user-brushes-updated')));

    await brush.click();
    const panel = page.getByRole('menu', { name: 'Brushes' });
    const spacedButton = panel.getByRole('menuitemradio', { name: 'Spaced dots' });
    await expect(spacedButton).toBeVisible();
    await expect(panel.getByRole('menuitemradio', { name: 'Stored look' }).locator('img')).toHaveCount(1);
    // Without a stored picture the strip is drawn by the brush renderer.
    await expect
      .poll(() => spacedButton.getByTestId('brush-preview').evaluate((c: HTMLCanvasElement) => `${c.width}x${c.height}`))
      .toBe('280x40');
    await spacedButton.click();
    await expect(page.getByRole('button', { name: 'Brush', exact: true })).toHaveAttribute('aria-pressed', 'true');

    const chosen = await page.evaluate(() => {
      const engine = window.__pennymothEngine!;
      return { id: engine.brushId, tool: engine.currentTool, settings: engine.activeBrushSettings };
    });
    expect(chosen).toMatchObject({ id: spaced, tool: 'brush', settings: { spacing: 40 } });
    expect((chosen.settings as { hardness?: number }).hardness).not.toBe(5);
    await penStroke(page, [{ x: 100, y: 400, pressure: 1 }, ...Array.from({ length: 40 }, (_, i) => ({ x: 120 + i * 20, y: 400, pressure: 1 }))]);
    expect(await layerPixel(page, 500, 400)).not.toEqual([255, 255, 255, 255]);
  });

  test('fill covers the white background', async ({ page }) => {
    await page.keyboard.press('f');
    await page.getByRole('button', { name: 'Main colour' }).click();
    await page.getByLabel('Hex colour').fill('#FF0000');
    await page.getByRole('button', { name: 'Close colour picker' }).click();
    const p = await clientPoint(page, 500, 500);
    await page.mouse.click(p.x, p.y);
    await expect.poll(() => layerPixel(page, 10, 990)).toEqual([255, 0, 0, 255]);
    expect(await exportedPixel(page, 10, 990)).toEqual([255, 0, 0, 255]);
  });
});

test.describe('on a screen with two device pixels per CSS pixel', () => {
  test.use({ deviceScaleFactor: 2 });

  test('the display is drawn at device resolution where the canvas box is', async ({ page }) => {
    await signUp(page);
    await openNewSketch(page);
    await page.getByRole('button', { name: 'Got it' }).click();
    const size = await page.getByTestId('sketch-canvas').evaluate((el: HTMLCanvasElement) => el.width / el.getBoundingClientRect().width);
    expect(size).toBe(2);
    await penStroke(page, [{ x: 300, y: 400, pressure: 1 }, { x: 600, y: 400, pressure: 1 }]);
    expect(await displayPixel(page, 450, 400)).toEqual([0, 0, 0, 255]);
    expect(await displayPixel(page, 450, 420)).toEqual([255, 255, 255, 255]);
    await page.getByTestId('layer-row').first().getByRole('button', { name: 'Hide layer' }).click();
    await page.getByRole('button', { name: 'Add layer' }).click();
    expect(await matchesPage(page)).toBe(true);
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

test('a 10000 × 10000 sketch opens and draws; when layers outgrow memory the screen says so and saves nothing more', async ({ page }) => {
  test.setTimeout(240_000);
  await signUp(page);
  await page.getByRole('button', { name: 'New sketch' }).first().click();
  const dialog = page.getByRole('dialog', { name: 'New sketch' });
  await dialog.getByRole('button', { name: /^Custom\b/ }).click();
  await dialog.getByLabel('Width (px)').fill('10000');
  await dialog.getByLabel('Height (px)').fill('10000');
  await expect(dialog.getByRole('note')).toContainText('only about 6 layers fit in memory');
  await dialog.getByRole('button', { name: 'Continue' }).click();
  await dialog.getByRole('button', { name: /^Cloud/ }).click();
  await expect(rows(page)).toHaveCount(1, { timeout: 60_000 });
  await penStroke(page, [{ x: 1000, y: 5000, pressure: 1 }, { x: 9000, y: 5000, pressure: 1 }]);
  expect(await layerPixel(page, 5000, 5000)).toEqual([0, 0, 0, 255]);

  const writes: string[] = [];
  page.on('request', (request) => {
    if (/\/rest\/v1\/sketches/.test(request.url()) && request.method() !== 'GET') writes.push(request.method());
  });

  // Each layer holds 400 MB; the core's 4 GB runs out after a handful, and
  // that must end in a message (the core refusing the layer, or the core
  // stopping), not a dead canvas that ignores the pen.
  const lost = page.getByRole('alert', { name: 'This sketch ran out of memory' });
  const full = page.getByRole('alert').filter({ hasText: 'No more layers fit in memory for a 10000 × 10000 sketch.' });
  const stopped = lost.or(full);
  for (let layer = 2; layer <= 12 && !(await stopped.isVisible()); layer++) {
    await page.getByRole('button', { name: 'Add layer' }).click();
    await expect(rows(page).nth(layer - 1).or(stopped).first()).toBeVisible();
    if (await stopped.isVisible()) break;
    await penStroke(page, [{ x: 1000, y: 6000, pressure: 1 }, { x: 9000, y: 6000, pressure: 1 }]);
  }
  await expect(stopped).toBeVisible();
  if (await lost.isVisible()) {
    await expect(lost).toContainText('There is not enough memory to go on with this 10000 × 10000 sketch.');
    // One message, in words for people; no save runs on a dead core.
    await expect(page.getByRole('alert')).toHaveCount(1);
    await expect(page.getByText(/Aborted|ASSERTIONS/)).toHaveCount(0);
    const before = writes.length;
    await page.waitForTimeout(2000);
    expect(writes.length).toBe(before);
    await page.getByRole('button', { name: 'Back to library' }).click();
    await expect(page.getByText('My sketches').or(page.getByText('No sketches yet'))).toBeVisible();
  }
});

test('an HD sketch fits beside the panels without scrolling; the zoom keys fit, show 100 % and step', async ({ page }) => {
  await signUp(page);
  await openNewSketch(page, 'HD');
  const viewport = page.getByTestId('canvas-viewport');
  const overflow = () =>
    viewport.evaluate((el) => ({ x: el.scrollWidth - el.clientWidth, y: el.scrollHeight - el.clientHeight }));
  expect(await overflow()).toEqual({ x: 0, y: 0 });
  const view = (await viewport.boundingBox())!;
  const box = (await page.getByTestId('canvas-box').boundingBox())!;
  expect(box.x).toBeGreaterThanOrEqual(view.x);
  expect(box.y).toBeGreaterThanOrEqual(view.y);
  expect(box.x + box.width).toBeLessThanOrEqual(view.x + view.width);
  expect(box.y + box.height).toBeLessThanOrEqual(view.y + view.height);
  const fitted = await page.getByRole('button', { name: /^Zoom \d+%$/ }).getAttribute('aria-label');

  await page.keyboard.press('Control+1');
  await expect(page.getByRole('button', { name: 'Zoom 100%' })).toBeVisible();
  await page.keyboard.press('Control+-');
  await expect(page.getByRole('button', { name: 'Zoom 80%' })).toBeVisible();
  await page.keyboard.press('Control+=');
  await expect(page.getByRole('button', { name: 'Zoom 100%' })).toBeVisible();
  await page.keyboard.press('Control+0');
  await expect(page.getByRole('button', { name: fitted! })).toBeVisible();
  expect(await overflow()).toEqual({ x: 0, y: 0 });
});
