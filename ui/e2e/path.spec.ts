// The Path tool through the real pointer: anchors by click, handles by drag,
// Enter and Escape ending open paths, a press on the first anchor closing one.
import type { Page } from '@playwright/test';
import { backendMissing, signUp } from './backend';
import { clientPoint, drag, openSquareSketch } from './editorSketch';
import { expect, test } from './fixtures';

test.beforeAll(async () => {
  const missing = await backendMissing();
  test.skip(missing !== null, `needs the local backend: ${missing}`);
});

test.beforeEach(async ({ page }) => {
  // Signing up and starting the core are slow on a loaded machine; the budget covers them and the gestures.
  test.setTimeout(180_000);
  await signUp(page);
  await openSquareSketch(page);
});

const paths = (page: Page) =>
  page.evaluate(() =>
    window.__pennymothEngine!.layers
      .filter((l) => l.isShape)
      .map((l) => ({ name: l.name, shape: l.shape as { type: string; closed: boolean; anchors: Array<Record<string, number>> } })),
  );

async function click(page: Page, x: number, y: number) {
  const p = await clientPoint(page, x, y);
  await page.mouse.click(p.x, p.y);
}

async function togglePath(page: Page) {
  await page.getByRole('button', { name: 'Utility' }).click();
  await page.getByRole('menuitemcheckbox', { name: 'Path' }).click();
}

test('Enter ends an open path with a dragged handle; the mode stays on for the next', async ({ page }) => {
  await togglePath(page);
  await click(page, 100, 100);
  await drag(page, { x: 300, y: 100 }, { x: 340, y: 140 });
  await click(page, 300, 300);
  await expect(page.getByTestId('path-anchor')).toHaveCount(3);
  await page.keyboard.press('Enter');
  await expect.poll(async () => (await paths(page)).length).toBe(1);
  const [made] = await paths(page);
  expect(made!.name).toBe('Path');
  expect(made!.shape.type).toBe('path');
  expect(made!.shape.closed).toBe(false);
  expect(made!.shape.anchors).toHaveLength(3);
  // The middle anchor's out handle points down-right, its in handle the other way.
  const middle = made!.shape.anchors[1]!;
  expect(middle.outX).toBeGreaterThan(0);
  expect(middle.inX).toBeCloseTo(-middle.outX!, 6);
  // Committed: nothing selected, the preview gone, the mode still on.
  await expect(page.getByTestId('transform-box')).toHaveCount(0);
  await expect(page.getByTestId('path-preview')).toHaveCount(0);
  await click(page, 500, 500);
  await click(page, 600, 500);
  await page.keyboard.press('Enter');
  await expect.poll(async () => (await paths(page)).length).toBe(2);
});

test('Escape keeps the anchor being placed; a press on the first anchor closes; too few anchors make nothing', async ({ page }) => {
  await togglePath(page);
  await click(page, 100, 100);
  const held = await clientPoint(page, 250, 120);
  await page.mouse.move(held.x, held.y);
  await page.mouse.down();
  await page.keyboard.press('Escape');
  await page.mouse.up();
  await expect.poll(async () => (await paths(page)).length).toBe(1);
  expect((await paths(page))[0]!.shape.anchors).toHaveLength(2);

  await click(page, 400, 400);
  await click(page, 600, 400);
  await click(page, 500, 550);
  await click(page, 405, 405);
  await expect.poll(async () => (await paths(page)).length).toBe(2);
  const closed = (await paths(page))[1]!.shape;
  expect(closed.closed).toBe(true);
  expect(closed.anchors).toHaveLength(3);

  await click(page, 700, 700);
  await page.keyboard.press('Enter');
  await togglePath(page);
  expect(await paths(page)).toHaveLength(2);
});

test('a double click ends an open path without a duplicate last anchor', async ({ page }) => {
  await togglePath(page);
  await click(page, 100, 300);
  const end = await clientPoint(page, 300, 300);
  await page.mouse.dblclick(end.x, end.y);
  await expect.poll(async () => (await paths(page)).length).toBe(1);
  expect((await paths(page))[0]!.shape.anchors).toHaveLength(2);
});
