import type { Page } from '@playwright/test';
import { backendMissing, signUp } from './backend';
import { clientPoint, drag, openSquareSketch, regionSum } from './editorSketch';
import { expect, layerPixel, test } from './fixtures';

test.beforeAll(async () => {
  const missing = await backendMissing();
  test.skip(missing !== null, `needs the local backend: ${missing}`);
});

test.beforeEach(async ({ page }) => {
  await signUp(page);
  await openSquareSketch(page);
});

const engineSelects = (page: Page) =>
  page.evaluate(() => typeof (window.__pennymothEngine as unknown as Record<string, unknown>).createMarquee === 'function');

async function chooseSelectMode(page: Page, mode: 'Rectangle select' | 'Lasso select') {
  const select = page.getByRole('button', { name: 'Select' });
  if ((await select.getAttribute('aria-pressed')) !== 'true') await select.click();
  await select.click();
  await page.getByRole('menuitemradio', { name: mode }).click();
}

test('select drags show their dashed outline while the button is down and nothing after a tiny drag', async ({ page }) => {
  await chooseSelectMode(page, 'Rectangle select');
  const a = await clientPoint(page, 100, 100);
  const b = await clientPoint(page, 300, 250);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(b.x, b.y, { steps: 5 });
  const outline = page.getByTestId('marquee-outline');
  await expect(outline).toBeVisible();
  const shown = (await outline.boundingBox())!;
  expect(Math.abs(shown.width - (b.x - a.x))).toBeLessThan(2);
  await page.mouse.up();
  await expect(outline).toHaveCount(0);

  // 4 document pixels wide: no marquee, and so no transform box.
  await drag(page, { x: 500, y: 500 }, { x: 504, y: 600 });
  await expect(page.getByTestId('transform-box')).toHaveCount(0);

  await chooseSelectMode(page, 'Lasso select');
  const c = await clientPoint(page, 400, 400);
  await page.mouse.move(c.x, c.y);
  await page.mouse.down();
  for (const [x, y] of [[500, 420], [480, 520], [410, 480]]) {
    const p = await clientPoint(page, x!, y!);
    await page.mouse.move(p.x, p.y, { steps: 3 });
  }
  await expect(page.getByTestId('lasso-outline')).toBeVisible();
  await page.mouse.up();
  await expect(page.getByTestId('lasso-outline')).toHaveCount(0);
});

test('a marquee lifts, moves as one undo step, mirrors, copies, pastes and deletes', async ({ page }) => {
  test.setTimeout(120_000);
  test.skip(!(await engineSelects(page)), 'the engine does not offer createMarquee yet');
  // A black square to lift.
  await page.keyboard.press('n');
  for (let y = 200; y <= 260; y += 4) await drag(page, { x: 200, y }, { x: 260, y }, { steps: 4 });
  const before = await regionSum(page, 230, 230, 40);

  await chooseSelectMode(page, 'Rectangle select');
  await drag(page, { x: 190, y: 190 }, { x: 270, y: 270 });
  const box = page.getByTestId('transform-box');
  await expect(box).toBeVisible();

  // Dragging inside moves it; Shift keeps snapping out of the way.
  const from = await clientPoint(page, 230, 230);
  const to = await clientPoint(page, 330, 230);
  await page.keyboard.down('Shift');
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps: 8 });
  await page.mouse.up();
  await page.keyboard.up('Shift');
  await expect.poll(() => layerPixel(page, 330, 230)).toEqual([0, 0, 0, 255]);
  expect(await layerPixel(page, 210, 230)).toEqual([255, 255, 255, 255]);

  await page.keyboard.press('Escape');
  await expect(box).toHaveCount(0);
  await page.keyboard.press('Control+z');
  await expect.poll(() => regionSum(page, 230, 230, 40)).toBe(before);

  // Lift again: mirror, copy, paste at the pointer, delete.
  await drag(page, { x: 190, y: 190 }, { x: 270, y: 270 });
  await expect(box).toBeVisible();
  await page.getByRole('button', { name: 'Mirror horizontal (Shift+H)' }).click();
  await page.keyboard.press('Control+c');
  const there = await clientPoint(page, 700, 700);
  await page.mouse.move(there.x, there.y);
  await page.keyboard.press('Control+v');
  await expect.poll(() => layerPixel(page, 700, 700)).toEqual([0, 0, 0, 255]);
  await page.keyboard.press('Delete');
  await expect(box).toHaveCount(0);
  await expect.poll(() => layerPixel(page, 700, 700)).toEqual([255, 255, 255, 255]);
});
