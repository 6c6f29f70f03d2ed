import { backendMissing, signUp } from './backend';
import { drag, openSquareSketch, regionSum } from './editorSketch';
import { expect, test } from './fixtures';

test.beforeAll(async () => {
  const missing = await backendMissing();
  test.skip(missing !== null, `needs the local backend: ${missing}`);
});

const MODES = ['Push', 'Twirl Left', 'Twirl Right', 'Pinch', 'Expand', 'Crystals', 'Edge', 'Reconstruct'];

test('liquify: entered from Utility, every mode warps the layer, one undo per stroke, left by choosing it again or a tool', async ({ page }) => {
  test.setTimeout(180_000);
  await signUp(page);
  await openSquareSketch(page);
  const engineLiquifies = await page.evaluate(
    () => typeof (window.__pennymothEngine as unknown as Record<string, unknown>).beginLiquifyStroke === 'function',
  );
  test.skip(!engineLiquifies, 'the engine does not offer beginLiquifyStroke yet');

  // A black line down the middle gives every mode something to move.
  await drag(page, { x: 500, y: 40 }, { x: 500, y: 960 }, { steps: 30 });
  await expect.poll(() => page.evaluate(() => window.__pennymothEngine!.isDrawing)).toBe(false);

  const utility = page.getByRole('button', { name: 'Utility' });
  await utility.click();
  await page.getByRole('menuitemcheckbox', { name: 'Liquify' }).click();
  const panel = page.getByRole('region', { name: 'Liquify' });
  await expect(panel).toBeVisible();
  await expect(panel.getByRole('radio')).toHaveText(MODES);
  await expect(panel.getByRole('radio', { name: 'Push' })).toHaveAttribute('aria-checked', 'true');
  for (const [label, value] of [['Size', 80], ['Pressure', 50], ['Distortion', 0], ['Momentum', 0]] as const) {
    await expect(panel.getByRole('slider', { name: `Liquify ${label}` })).toHaveAttribute('aria-valuenow', String(value));
  }

  for (const [i, mode] of MODES.entries()) {
    const y = 80 + i * 110;
    await panel.getByRole('radio', { name: mode }).click();
    const before = await regionSum(page, 500, y, 50);
    const undoable = mode === 'Reconstruct' ? await page.evaluate(() => window.__pennymothEngine!.canUndo) : true;
    if (mode === 'Reconstruct') {
      // Back over the row the push moved: it returns towards the line as it was.
      const pushed = await regionSum(page, 500, 80, 50);
      await drag(page, { x: 470, y: 80 }, { x: 530, y: 80 }, { holdMs: 400 });
      expect(await regionSum(page, 500, 80, 50)).not.toBe(pushed);
      expect(undoable).toBe(true);
      continue;
    }
    // Edge shifts across the stroke's direction: a stroke along the rows would slide the
    // vertical line along itself and change nothing, so that one crosses it diagonally.
    const rise = mode === 'Edge' ? 40 : 0;
    await drag(page, { x: 460, y: y - rise }, { x: 540, y: y + rise }, { holdMs: 300 });
    await expect.poll(() => regionSum(page, 500, y, 50), { message: mode }).not.toBe(before);
  }

  // One press and release is one step: undo puts the last stroke's pixels back exactly.
  const beforeLast = await regionSum(page, 500, 80 + 6 * 110, 50);
  await drag(page, { x: 440, y: 80 + 6 * 110 }, { x: 560, y: 80 + 6 * 110 }, { steps: 40 });
  await expect.poll(() => regionSum(page, 500, 80 + 6 * 110, 50)).not.toBe(beforeLast);
  await page.keyboard.press('Control+z');
  await expect.poll(() => regionSum(page, 500, 80 + 6 * 110, 50)).toBe(beforeLast);

  // Choosing Liquify again leaves the mode; so does choosing a tool.
  await utility.click();
  await page.getByRole('menuitemcheckbox', { name: 'Liquify' }).click();
  await expect(panel).toHaveCount(0);
  await utility.click();
  await page.getByRole('menuitemcheckbox', { name: 'Liquify' }).click();
  await expect(panel).toBeVisible();
  await page.keyboard.press('n');
  await expect(panel).toHaveCount(0);
  const line = await regionSum(page, 300, 500, 20);
  await drag(page, { x: 250, y: 500 }, { x: 350, y: 500 });
  // The pen draws again instead of warping.
  await expect.poll(() => regionSum(page, 300, 500, 20)).not.toBe(line);
  expect(await page.evaluate(() => window.__pennymothEngine!.layerPixels(window.__pennymothEngine!.activeLayerId)![(500 * 1000 + 300) * 4])).toBe(0);
});
