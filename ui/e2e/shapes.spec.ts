// Shapes through the real pointer: created from the Shapes panel, resized,
// turned, recoloured, saved and reopened still editable; the keyboard rows
// that act on a selected shape.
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

interface ShapeView {
  id: string;
  name: string;
  shape: Record<string, number | string | boolean>;
}

/** A record with its numbers to 2 decimals: pointer positions map to document pixels through the zoom. */
function rounded(shape: unknown): ShapeView['shape'] {
  const out: ShapeView['shape'] = {};
  for (const [key, value] of Object.entries(shape as Record<string, unknown>)) {
    if (typeof value === 'number') out[key] = Math.round(value * 100) / 100;
    else if (typeof value === 'string' || typeof value === 'boolean') out[key] = value;
  }
  return out;
}

/** The selected shape's layer and record, or null. */
async function selectedShape(page: Page): Promise<ShapeView | null> {
  const found = await page.evaluate(() => {
    const layer = window.__pennymothEngine!.selectedShapeLayer;
    return layer ? { id: layer.id, name: layer.name, shape: layer.shape } : null;
  });
  return found ? { ...found, shape: rounded(found.shape) } : null;
}

async function shapeLayers(page: Page): Promise<Array<{ id: string; shape: ShapeView['shape'] }>> {
  const found = await page.evaluate(() => window.__pennymothEngine!.layers.filter((l) => l.isShape).map((l) => ({ id: l.id, shape: l.shape })));
  return found.map((l) => ({ ...l, shape: rounded(l.shape) }));
}

async function pickShape(page: Page, label: string) {
  await page.getByRole('button', { name: 'Shapes' }).click();
  await page.getByRole('menuitemradio', { name: label }).click();
}

async function dragClient(page: Page, from: { x: number; y: number }, to: { x: number; y: number }, shift = false) {
  if (shift) await page.keyboard.down('Shift');
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps: 8 });
  await page.mouse.up();
  if (shift) await page.keyboard.up('Shift');
}

test('a rectangle is created, resized, turned, recoloured, saved and reopened still editable', async ({ page }) => {
  await expect(page.getByRole('button', { name: 'Shapes' })).toBeEnabled();
  await pickShape(page, 'Rectangle');
  await drag(page, { x: 100, y: 120 }, { x: 300, y: 220 });
  // Made, selected, and the tool handed over to Select.
  const made = (await selectedShape(page))!;
  expect(made.name).toBe('Rectangle');
  expect(made.shape).toMatchObject({ type: 'rect', x1: 100, y1: 120, x2: 300, y2: 220, rotation: 0, lineWidth: 4, color: 'rgb(0,0,0)' });
  await expect(page.getByRole('button', { name: 'Select' })).toHaveAttribute('aria-pressed', 'true');
  const box = page.locator('[data-testid="transform-box"][data-kind="shape"]');
  await expect(box).toBeVisible();
  const canUndoBefore = await page.evaluate(() => window.__pennymothEngine!.canUndo);
  expect(canUndoBefore).toBe(true);

  // The se corner, with Shift held so the size follows the pointer only along the diagonal.
  const se = await clientPoint(page, 300, 220);
  const further = await clientPoint(page, 340, 260);
  await dragClient(page, se, further);
  await expect.poll(async () => (await selectedShape(page))!.shape).toMatchObject({ x1: 100, y1: 120, x2: 340, y2: 260 });

  // The knob: straight right of the centre is a quarter turn.
  const knob = (await page.getByTestId('rotation-knob').boundingBox())!;
  const centre = await clientPoint(page, 220, 190);
  await dragClient(page, { x: knob.x + knob.width / 2, y: knob.y + knob.height / 2 }, { x: centre.x + 150, y: centre.y });
  await expect.poll(async () => (await selectedShape(page))!.shape.rotation).toBe(90);

  // One undo puts back the turn only.
  await page.keyboard.press('Control+z');
  await expect.poll(async () => (await shapeLayers(page))[0]!.shape).toMatchObject({ rotation: 0, x2: 340 });
  await page.keyboard.press('Control+y');
  await expect.poll(async () => (await shapeLayers(page))[0]!.shape).toMatchObject({ rotation: 90 });

  // Recolour through the style bar, and fill.
  if (!(await box.isVisible())) {
    const inside = await clientPoint(page, 220, 190);
    await page.mouse.click(inside.x, inside.y);
  }
  await page.getByRole('button', { name: 'Shape colour' }).click();
  await page.getByLabel('Hex colour').fill('#FF0000');
  await page.getByRole('button', { name: 'Close colour picker' }).click();
  await page.getByRole('button', { name: 'Fill shape' }).click();
  await expect(page.getByRole('button', { name: 'Remove fill' })).toBeVisible();
  await expect.poll(async () => (await selectedShape(page))!.shape).toMatchObject({ color: 'rgb(255,0,0)', filled: true });

  // Enter commits: no box, the layer stays a shape.
  await page.keyboard.press('Enter');
  await expect(box).toHaveCount(0);

  await page.getByRole('button', { name: 'Sketch title' }).click();
  await page.getByLabel('Sketch title').fill('Shape study');
  await page.getByLabel('Sketch title').press('Enter');
  await expect(page.getByRole('button', { name: 'Saved' })).toBeVisible({ timeout: 30_000 });
  await page.getByRole('button', { name: 'Back to library' }).click();
  await page.getByRole('article', { name: 'Shape study', exact: true }).click();
  await expect(page.getByTestId('layer-row')).toHaveCount(2, { timeout: 30_000 });

  // Still a shape: a click with Select picks it and its box moves it.
  await page.keyboard.press('v');
  const inside = await clientPoint(page, 220, 190);
  await page.mouse.click(inside.x, inside.y);
  await expect(box).toBeVisible();
  expect((await selectedShape(page))!.shape).toMatchObject({ type: 'rect', rotation: 90, color: 'rgb(255,0,0)', filled: true, x1: 100, x2: 340 });
  await dragClient(page, inside, { x: inside.x + 30, y: inside.y }, true);
  await expect.poll(async () => (await selectedShape(page))!.shape.x1).toBeGreaterThan(110);
});

test('a click makes a default shape; keyboard copy, paste, duplicate, mirror and delete act on the selected shape', async ({ page }) => {
  await page.keyboard.press('s');
  await expect(page.getByRole('button', { name: 'Shapes' })).toHaveAttribute('aria-pressed', 'true');
  await pickShape(page, 'Triangle');
  const at = await clientPoint(page, 400, 400);
  await page.mouse.click(at.x, at.y);
  expect((await selectedShape(page))!.shape).toMatchObject({ type: 'triangle', x1: 350, y1: 350, x2: 450, y2: 450 });

  await page.keyboard.press('Shift+H');
  await expect.poll(async () => (await selectedShape(page))!.shape).toMatchObject({ x1: 450, x2: 350 });
  await page.keyboard.press('Shift+V');
  await expect.poll(async () => (await selectedShape(page))!.shape).toMatchObject({ y1: 450, y2: 350 });

  await page.keyboard.press('Control+d');
  await expect.poll(async () => (await shapeLayers(page)).length).toBe(2);
  // The copy sits 16 px right and down and is the one selected.
  expect((await selectedShape(page))!.shape).toMatchObject({ x1: 466, x2: 366, y1: 466, y2: 366 });

  await page.keyboard.press('Control+c');
  const target = await clientPoint(page, 150, 150);
  await page.mouse.move(target.x, target.y);
  await page.keyboard.press('Control+v');
  await expect.poll(async () => (await shapeLayers(page)).length).toBe(3);
  expect((await selectedShape(page))!.shape).toMatchObject({ x1: 200, x2: 100, y1: 200, y2: 100 });

  await page.keyboard.press('Delete');
  await expect.poll(async () => (await shapeLayers(page)).length).toBe(2);
  await expect(page.locator('[data-testid="transform-box"][data-kind="shape"]')).toHaveCount(0);

  // Escape drops the selection; a press on empty canvas does too.
  const first = await clientPoint(page, 400, 420);
  await page.mouse.click(first.x, first.y);
  await expect(page.locator('[data-testid="transform-box"][data-kind="shape"]')).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(page.locator('[data-testid="transform-box"][data-kind="shape"]')).toHaveCount(0);
});

test('a moved shape snaps its left edge to the canvas centre line with a pink guide, and not with Shift', async ({ page }) => {
  const width = await page.evaluate(() => window.__pennymothEngine!.width);
  await pickShape(page, 'Ellipse');
  await drag(page, { x: 100, y: 100 }, { x: 200, y: 200 });
  const outset = 2; // half the line width of 4
  // Left edge (grown by the outset) lands 6 px short of the centre line.
  const from = await clientPoint(page, 150, 150);
  const to = await clientPoint(page, 150 + (width / 2 - 6 - (100 - outset)), 150);
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps: 8 });
  await expect(page.locator('[data-testid="snap-guide"][data-source="canvas"]')).toHaveCount(1);
  await page.mouse.up();
  await expect.poll(async () => (await selectedShape(page))!.shape.x1).toBeCloseTo(width / 2 + outset, 5);
  await expect(page.getByTestId('snap-guide')).toHaveCount(0);

  const back = await clientPoint(page, width / 2 + 50, 150);
  await dragClient(page, back, { x: back.x - 5, y: back.y }, true);
  await expect(page.getByTestId('snap-guide')).toHaveCount(0);
});

test('Select picks a text by click, scales its font from a corner, and a marquee drag touching it selects it', async ({ page }) => {
  const id = await page.evaluate(() => {
    const engine = window.__pennymothEngine!;
    const layer = engine.createTextLayer(200, 300, 'rgb(0,0,0)')!;
    engine.commitTextEdit(layer.id, 'Moth');
    return layer.id;
  });
  const text = () => page.evaluate((layerId) => window.__pennymothEngine!.layers.find((l) => l.id === layerId)!.text!, id);
  const box = page.locator('[data-testid="transform-box"][data-kind="text"]');
  await page.keyboard.press('v');
  const on = await clientPoint(page, 210, 290);
  await page.mouse.click(on.x, on.y);
  await expect(box).toBeVisible();
  // Only the four corners, and no knob.
  await expect(box.locator('[data-handle]')).toHaveCount(4);
  await expect(page.getByTestId('rotation-knob')).toHaveCount(0);

  const se = (await box.locator('[data-handle="se"]').boundingBox())!;
  const from = { x: se.x + se.width / 2, y: se.y + se.height / 2 };
  const shown = (await box.boundingBox())!;
  await dragClient(page, from, { x: from.x + shown.width, y: from.y + shown.height });
  await expect.poll(async () => (await text()).fontSize).toBeGreaterThan(48);
  expect((await text()).x).toBeCloseTo(200, 0);

  // Dropped, then found again by a rectangle drag that only grazes it.
  await page.keyboard.press('Escape');
  await expect(box).toHaveCount(0);
  await drag(page, { x: 150, y: 250 }, { x: 205, y: 295 });
  await expect(box).toBeVisible();
  await expect(page.getByTestId('transform-box')).toHaveCount(1);
});
