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
  await author.getByTestId('stamp-file').setInputFiles({ name: 'triangle.png', mimeType: 'image/png', buffer: await stampPng(author) });
  await expect(author.getByRole('radio', { name: /Import/ })).toContainText('triangle.png');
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
