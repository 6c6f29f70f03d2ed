// A brush made in the Brush Creator with every section touched and a stamp picture,
// tried on the test canvas, saved, used in the sketch editor and shared; a second artist
// hearts it, adds it and paints with it.
import type { Browser, Page } from '@playwright/test';
import { backendMissing, signUp } from './backend';
import { drag, openSquareSketch, regionSum } from './editorSketch';
import { expect, test } from './fixtures';
import { setSliderValue } from './slider';

test.beforeAll(async () => {
  const missing = await backendMissing();
  test.skip(missing !== null, `needs the local backend: ${missing}`);
});

const NAME = 'Stamp studio';
const section = (page: Page, name: string) => page.getByRole('navigation', { name: 'Brush creator sections' }).getByRole('button', { name, exact: true });

async function stampPng(page: Page): Promise<Buffer> {
  const bytes = await page.evaluate(async () => {
    const canvas = new OffscreenCanvas(32, 32);
    const ctx = canvas.getContext('2d')!;
    ctx.fillStyle = '#000';
    ctx.beginPath();
    ctx.moveTo(16, 0);
    ctx.lineTo(32, 32);
    ctx.lineTo(0, 32);
    ctx.fill();
    const blob = await canvas.convertToBlob({ type: 'image/png' });
    return Array.from(new Uint8Array(await blob.arrayBuffer()));
  });
  return Buffer.from(bytes);
}

/** RGBA of the test canvas at a fraction of its box. */
async function testPixel(page: Page, fx: number, fy: number): Promise<number[]> {
  return page.getByTestId('creator-test-canvas').evaluate(
    (canvas: HTMLCanvasElement, [x, y]) => Array.from(canvas.getContext('2d')!.getImageData(Math.round(canvas.width * x!), Math.round(canvas.height * y!), 1, 1).data),
    [fx, fy],
  );
}

async function strokeOnTestCanvas(page: Page, points: Array<[number, number]>) {
  await page.getByTestId('creator-test-canvas').scrollIntoViewIfNeeded();
  const box = (await page.getByTestId('creator-test-canvas').boundingBox())!;
  const at = ([fx, fy]: [number, number]) => [box.x + box.width * fx, box.y + box.height * fy] as const;
  await page.mouse.move(...at(points[0]!));
  await page.mouse.down();
  for (const p of points.slice(1)) await page.mouse.move(...at(p), { steps: 8 });
  await page.mouse.up();
}

async function paintWithBrush(page: Page) {
  await page.getByRole('button', { name: 'Brush', exact: true }).click();
  await page.getByRole('menuitemradio', { name: NAME }).click();
  const before = await regionSum(page, 256, 256, 120);
  await drag(page, { x: 160, y: 256 }, { x: 360, y: 256 }, { steps: 20 });
  await expect.poll(() => regionSum(page, 256, 256, 120)).not.toBe(before);
}

async function newUser(browser: Browser): Promise<Page> {
  const page = await (await browser.newContext()).newPage();
  await signUp(page);
  return page;
}

test('a brush made in the creator is painted with, shared, hearted and added by another artist', async ({ browser }) => {
  test.setTimeout(300_000);
  const author = await newUser(browser);
  await author.getByRole('button', { name: 'Brush Hub' }).click();
  await author.getByRole('tab', { name: 'Create' }).click();

  // At half opacity a stroke crossing itself stays at half coverage.
  await setSliderValue(author.getByRole('slider', { name: 'Opac' }), 50);
  await strokeOnTestCanvas(author, [
    [0.2, 0.5],
    [0.8, 0.5],
    [0.8, 0.3],
    [0.5, 0.3],
    [0.5, 0.8],
  ]);
  const crossing = await testPixel(author, 0.5, 0.5);
  const single = await testPixel(author, 0.3, 0.5);
  expect(single[0]).toBeLessThan(200);
  expect(Math.abs(crossing[0]! - single[0]!)).toBeLessThanOrEqual(3);
  await author.getByRole('button', { name: 'Clear canvas' }).click();
  await author.getByRole('dialog', { name: 'Clear canvas?' }).getByRole('button', { name: 'Clear' }).click();
  await expect.poll(() => testPixel(author, 0.5, 0.5)).toEqual([255, 255, 255, 255]);

  // Every section.
  await section(author, 'Stroke path').click();
  await setSliderValue(author.getByRole('slider', { name: 'Falloff' }), 10);
  await section(author, 'Taper').click();
  const handle = author.getByRole('region', { name: 'Non-pressure taper' }).getByRole('button', { name: 'Start taper' });
  await handle.scrollIntoViewIfNeeded();
  const hb = (await handle.boundingBox())!;
  await author.mouse.move(hb.x + hb.width / 2, hb.y + hb.height / 2);
  await author.mouse.down();
  await author.mouse.move(hb.x + 60, hb.y + hb.height / 2, { steps: 4 });
  await author.mouse.up();
  await expect(author.getByRole('region', { name: 'Non-pressure taper' })).toContainText(/Taper start [1-9]\d? percent/);
  await section(author, 'Shape').click();
  await author.getByRole('region', { name: 'Shape source' }).getByRole('button', { name: 'Edit' }).click();
  const chooser = author.waitForEvent('filechooser');
  await author.getByRole('dialog', { name: 'Shape source library' }).getByRole('radio', { name: /^Import/ }).click();
  await (await chooser).setFiles({ name: 'triangle.png', mimeType: 'image/png', buffer: await stampPng(author) });
  await expect(author.getByRole('dialog', { name: 'Shape source library' })).toHaveCount(0);
  await expect(author.getByTestId('shape-source-name')).toHaveText('triangle.png');
  await setSliderValue(author.getByRole('slider', { name: 'Scatter' }), 20);
  await section(author, 'Grain').click();
  await author.getByRole('radio', { name: /^Moving/ }).click();
  await setSliderValue(author.getByRole('slider', { name: 'Depth', exact: true }), 60);
  await section(author, 'Color dynamics').click();
  await setSliderValue(author.getByRole('slider', { name: 'Hue' }).first(), 15);
  await section(author, 'Dynamics').click();
  await setSliderValue(author.getByRole('slider', { name: 'Opacity' }).last(), 10);
  await section(author, 'Properties').click();
  await setSliderValue(author.getByRole('slider', { name: 'Minimum Size' }), 20);
  await section(author, 'About this brush').click();
  await author.getByLabel('Brush name').fill(NAME);
  await author.getByLabel('Description').fill('Triangles along the path');

  await strokeOnTestCanvas(author, [
    [0.2, 0.5],
    [0.8, 0.5],
  ]);
  await expect.poll(async () => (await testPixel(author, 0.5, 0.5))[3]).toBe(255);

  await author.getByRole('button', { name: 'Save brush' }).click();
  await expect(author.getByText(`"${NAME}" saved to Your brushes. Use it in the sketch editor.`)).toBeVisible();
  await author.getByRole('tab', { name: 'Your brushes' }).click();
  await expect(author.getByTestId('created-brush').filter({ hasText: NAME })).toContainText('Triangles along the path');
  await author.getByRole('button', { name: 'Back to library' }).click();

  // In the editor: picked from the brush panel, painted with; the hub opens over the sketch.
  await openSquareSketch(author);
  await paintWithBrush(author);
  await author.getByRole('button', { name: 'Brush', exact: true }).click();
  await author.getByRole('menuitem', { name: 'Browse Brush Hub' }).click();
  const row = author.getByTestId('created-brush').filter({ hasText: NAME });
  await row.getByRole('button', { name: 'Share' }).click();
  await expect(row.getByText('Shared', { exact: true })).toBeVisible();
  await author.getByRole('button', { name: 'Back to sketch' }).click();
  await expect(author.getByTestId('brush-hub')).toHaveCount(0);
  await expect(author.getByTestId('editor-screen')).toBeVisible();

  const fan = await newUser(browser);
  await fan.getByRole('button', { name: 'Brush Hub' }).click();
  await fan.getByRole('tab', { name: 'Community' }).click();
  const card = fan.getByTestId('community-brush').filter({ hasText: NAME }).first();
  await card.getByRole('button', { name: `Like ${NAME}` }).click();
  await expect(card.getByTestId('hearts')).toHaveText('1');
  await card.getByRole('button', { name: 'Add' }).click();
  await expect(card.getByTestId('downloads')).toHaveText('1');
  await fan.getByRole('button', { name: 'Back to library' }).click();
  await openSquareSketch(fan);
  await paintWithBrush(fan);
});

/** Black and white vertical stripes, `band` pixels wide, as a PNG. */
async function stripesPng(page: Page, band: number): Promise<Buffer> {
  const bytes = await page.evaluate(async (w) => {
    const canvas = new OffscreenCanvas(64, 64);
    const ctx = canvas.getContext('2d')!;
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, 64, 64);
    ctx.fillStyle = '#000000';
    for (let x = 0; x < 64; x += 2 * w) ctx.fillRect(x, 0, w, 64);
    const blob = await canvas.convertToBlob({ type: 'image/png' });
    return Array.from(new Uint8Array(await blob.arrayBuffer()));
  }, band);
  return Buffer.from(bytes);
}

/** The red channel of a row of `count` test-canvas pixels from a fraction of its box. */
async function testRow(page: Page, fx: number, fy: number, count: number): Promise<number[]> {
  return page.getByTestId('creator-test-canvas').evaluate(
    (canvas: HTMLCanvasElement, [x, y, n]) => {
      const data = canvas.getContext('2d')!.getImageData(Math.round(canvas.width * x!), Math.round(canvas.height * y!), n!, 1).data;
      return Array.from({ length: n! }, (_, i) => data[i * 4]!);
    },
    [fx, fy, count],
  );
}

/** The mean red of a source card's thumbnail. */
async function thumbnailRed(page: Page, card: 'Shape source' | 'Grain source'): Promise<number> {
  return page
    .getByRole('region', { name: card })
    .locator('canvas')
    .evaluate((canvas: HTMLCanvasElement) => {
      const data = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data;
      let sum = 0;
      for (let i = 0; i < data.length; i += 4) sum += data[i]!;
      return sum / (data.length / 4);
    });
}

const spread = (values: number[]) => Math.max(...values) - Math.min(...values);

test('shape and grain come from their source libraries; a texturized grain stays fixed behind the test stroke', async ({ page }) => {
  test.setTimeout(180_000);
  await signUp(page);
  await page.getByRole('button', { name: 'Brush Hub' }).click();
  await page.getByRole('tab', { name: 'Create' }).click();

  // Shape: the card names the tip; the library picks one and closes, Done closes it unchanged.
  await section(page, 'Shape').click();
  const shapeCard = page.getByRole('region', { name: 'Shape source' });
  await expect(shapeCard).toContainText('Round');
  await expect(shapeCard).toContainText('Soft circular stamp');
  await shapeCard.getByRole('button', { name: 'Edit' }).click();
  const shapes = page.getByRole('dialog', { name: 'Shape source library' });
  await expect(shapes).toContainText('Tap a shape to select it, then tap Done.');
  await expect(shapes.getByRole('radio', { name: /^Round/ })).toHaveAttribute('aria-checked', 'true');
  await shapes.getByRole('radio', { name: /^Flat/ }).click();
  await expect(shapes).toHaveCount(0);
  await expect(shapeCard).toContainText('Wide calligraphy stroke');
  await expect(page.getByRole('switch', { name: 'Rotate stamp 90°' })).toBeVisible();
  await shapeCard.getByRole('button', { name: 'Edit' }).click();
  await expect(shapes.getByRole('radio', { name: /^Flat/ })).toHaveAttribute('aria-checked', 'true');
  await shapes.getByRole('button', { name: 'Done' }).click();
  await expect(shapes).toHaveCount(0);
  await expect(page.getByTestId('shape-source-name')).toHaveText('Flat');

  // A refused file chosen from the library leaves the tip as it was and says why.
  await shapeCard.getByRole('button', { name: 'Edit' }).click();
  let chooser = page.waitForEvent('filechooser');
  await shapes.getByRole('radio', { name: /^Import/ }).click();
  await (await chooser).setFiles({ name: 'anim.gif', mimeType: 'image/gif', buffer: Buffer.from('GIF89a') });
  await expect(page.getByRole('alert')).toHaveText('Use a PNG, JPG, or TIF stamp image.');
  await expect(page.getByTestId('shape-source-name')).toHaveText('Flat');

  // Grain: smooth until a photo comes from the library.
  await section(page, 'Grain').click();
  const grainCard = page.getByRole('region', { name: 'Grain source' });
  await expect(page.getByTestId('grain-source-name')).toHaveText('Smooth');
  await grainCard.getByRole('button', { name: 'Edit' }).click();
  const grains = page.getByRole('dialog', { name: 'Grain source library' });
  await expect(grains).toContainText('Pick smooth or import a photo texture.');
  chooser = page.waitForEvent('filechooser');
  await grains.getByRole('radio', { name: /^Import photo/ }).click();
  await (await chooser).setFiles({ name: 'stripes.png', mimeType: 'image/png', buffer: await stripesPng(page, 8) });
  await expect(grains).toHaveCount(0);
  await expect(page.getByTestId('grain-source-name')).toHaveText('stripes.png');
  await expect(grainCard).toContainText('Imported photo texture');
  await expect(page.getByTestId('grain-processing')).toHaveAttribute('data-process-count', '1', { timeout: 30_000 });

  // The thumbnail shows the grain under its filter: inverted, light becomes dark.
  const plainRed = await thumbnailRed(page, 'Grain source');
  await page.getByRole('checkbox', { name: 'Invert grain color' }).check();
  await expect.poll(() => thumbnailRed(page, 'Grain source')).toBeCloseTo(255 - plainRed, -1);
  await page.getByRole('checkbox', { name: 'Invert grain color' }).uncheck();

  // Texturized (the default mode): half-opacity strokes open the white cover onto the
  // fixed stripes, so the stripes show along the stroke and nowhere else.
  await expect(page.getByRole('radio', { name: /^Texturized/ })).toHaveAttribute('aria-checked', 'true');
  await setSliderValue(page.getByRole('slider', { name: 'Size' }), 40);
  await setSliderValue(page.getByRole('slider', { name: 'Opac' }), 50);
  await strokeOnTestCanvas(page, [
    [0.2, 0.5],
    [0.8, 0.5],
  ]);
  await expect.poll(async () => spread(await testRow(page, 0.4, 0.5, 48))).toBeGreaterThan(20);
  expect(spread(await testRow(page, 0.4, 0.1, 48))).toBe(0);
  expect(await testPixel(page, 0.4, 0.1)).toEqual([255, 255, 255, 255]);

  // Depth 0 covers the grain with the plain colour: the stripes go, the stroke stays.
  await setSliderValue(page.getByRole('slider', { name: 'Depth', exact: true }), 0);
  await expect.poll(async () => spread(await testRow(page, 0.4, 0.5, 48))).toBeLessThan(6);
  expect((await testRow(page, 0.4, 0.5, 1))[0]).toBeLessThan(200);

  // Back to smooth through the library: the canvas starts over, strokes are plain.
  await grainCard.getByRole('button', { name: 'Edit' }).click();
  await grains.getByRole('radio', { name: /^Smooth/ }).click();
  await expect(grains).toHaveCount(0);
  await expect(page.getByTestId('grain-source-name')).toHaveText('Smooth');
  await expect.poll(() => testPixel(page, 0.4, 0.5)).toEqual([255, 255, 255, 255]);
  await strokeOnTestCanvas(page, [
    [0.2, 0.5],
    [0.8, 0.5],
  ]);
  await expect.poll(async () => (await testRow(page, 0.4, 0.5, 1))[0]).toBeLessThan(200);
  expect(spread(await testRow(page, 0.4, 0.5, 48))).toBeLessThan(6);
});
