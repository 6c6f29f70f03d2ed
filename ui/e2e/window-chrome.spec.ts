import { expect, holdSessionRead, hostCalls, installFakeHost, isAction, test } from './fixtures';

const WINDOWS_UA =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15';
const MAC_UA =
  'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15';

test.describe('window chrome on Windows', () => {
  test.use({ userAgent: WINDOWS_UA });

  test('a title bar over the loading page, rounded window, seven resize zones', async ({ page }) => {
    await installFakeHost(page);
    await holdSessionRead(page);
    await page.goto('./');
    await expect(page.getByText('Loading Pennymoth…')).toBeVisible();
    for (const name of ['Minimize window', 'Maximize window', 'Close window']) {
      await expect(page.getByRole('button', { name })).toBeVisible();
    }
    await expect(page.getByRole('button', { name: 'Maximize window' }).locator('i')).toHaveClass(/fi-rr-expand/);
    const bar = await page.locator('header').boundingBox();
    expect(bar?.height).toBe(32);
    await expect(page.locator('html')).toHaveClass(/desktop-host/);
    await expect(page.locator('html')).not.toHaveClass(/desktop-window-square/);
    await expect(page.locator('[data-resize-direction]')).toHaveCount(7);
    // The buttons' corner has no zone.
    const north = await page.locator('[data-resize-direction="North"]').boundingBox();
    expect(north).toMatchObject({ x: 12, y: 0, height: 6, width: 1280 - 12 - 128 });
  });

  test('buttons act on press, never start a drag, and show the restored/maximised state', async ({ page }) => {
    await installFakeHost(page);
    await page.goto('./');
    await page.getByRole('button', { name: 'Minimize window' }).dispatchEvent('pointerdown', { button: 0 });
    await page.getByRole('button', { name: 'Maximize window' }).click();
    const restore = page.getByRole('button', { name: 'Restore window' });
    await expect(restore).toBeVisible();
    await expect(restore.locator('i')).toHaveClass(/fi-rr-compress/);
    await expect(page.locator('html')).toHaveClass(/desktop-window-square/);
    await expect(page.locator('[data-resize-direction]')).toHaveCount(0);

    await page.getByRole('button', { name: 'Close window' }).click();
    expect((await hostCalls(page, isAction)).map((call) => call.cmd)).toEqual([
      'desktop_window_minimize',
      'desktop_window_toggle_maximize',
      'desktop_window_close',
    ]);
  });

  test('double-clicking the drag area toggles maximised; double-clicking a button does not', async ({ page }) => {
    await installFakeHost(page);
    await page.goto('./');
    await page.locator('[data-drag-area]').dblclick({ position: { x: 400, y: 16 } });
    await expect(page.getByRole('button', { name: 'Restore window' })).toBeVisible();
    expect((await hostCalls(page, isAction)).map((call) => call.cmd)).toEqual([
      'desktop_window_start_dragging',
      'desktop_window_toggle_maximize',
    ]);

    await page.locator('[data-drag-area]').dblclick({ position: { x: 400, y: 16 } });
    await expect(page.getByRole('button', { name: 'Maximize window' })).toBeVisible();

    const before = (await hostCalls(page, isAction)).length;
    await page.getByRole('button', { name: 'Minimize window' }).dblclick();
    const after = (await hostCalls(page, isAction)).slice(before).map((call) => call.cmd);
    expect(after).toEqual(['desktop_window_minimize', 'desktop_window_minimize']);
  });

  test('a press on a zone starts a resize in its direction; other buttons are ignored', async ({ page }) => {
    await installFakeHost(page);
    await page.goto('./');
    await expect(page.locator('[data-resize-direction]')).toHaveCount(7);
    await page.mouse.move(1279, 400);
    await page.mouse.down({ button: 'right' });
    await page.mouse.up({ button: 'right' });
    // Inside the rounded corner: the clipped-off tip takes no presses.
    await page.mouse.move(7, 793);
    await page.mouse.down();
    await page.mouse.up();
    expect(await hostCalls(page, isAction)).toEqual([
      { cmd: 'desktop_window_start_resize_dragging', args: { direction: 'SouthWest' } },
    ]);
  });

  test('opening maximised or full-screen gives a square window with no resize zones', async ({ page }) => {
    await installFakeHost(page, { fullscreen: true });
    await page.goto('./');
    await expect(page.locator('html')).toHaveClass(/desktop-window-square/);
    await expect(page.locator('[data-resize-direction]')).toHaveCount(0);
  });

  test('a refused window command does not break the bar', async ({ page }) => {
    await installFakeHost(page, { failing: ['desktop_window_minimize'] });
    await page.goto('./');
    await page.getByRole('button', { name: 'Minimize window' }).click();
    await page.getByRole('button', { name: 'Maximize window' }).click();
    await expect(page.getByRole('button', { name: 'Restore window' })).toBeVisible();
  });
});

test.describe('window chrome on a Mac', () => {
  test.use({ userAgent: MAC_UA });

  test('round buttons on the left, full screen instead of maximise, square only in full screen', async ({ page }) => {
    await installFakeHost(page, { maximized: true });
    await page.goto('./');
    const buttons = page.locator('header button');
    await expect(buttons).toHaveCount(3);
    expect(await buttons.evaluateAll((all) => all.map((b) => b.getAttribute('aria-label')))).toEqual([
      'Close window',
      'Minimize window',
      'Enter fullscreen',
    ]);
    await expect(page.locator('html')).not.toHaveClass(/desktop-window-square/);

    await page.getByRole('button', { name: 'Enter fullscreen' }).click();
    await expect(page.getByRole('button', { name: 'Exit fullscreen' })).toBeVisible();
    await expect(page.locator('html')).toHaveClass(/desktop-window-square/);
    expect((await hostCalls(page, isAction)).map((call) => call.cmd)).toEqual(['desktop_window_toggle_fullscreen']);
  });

  test('when the host refuses full screen the page asks the web view itself', async ({ page }) => {
    await installFakeHost(page, { failing: ['desktop_window_toggle_fullscreen'] });
    await page.goto('./');
    await page.getByRole('button', { name: 'Enter fullscreen' }).click();
    await expect.poll(() => page.evaluate(() => document.fullscreenElement !== null)).toBe(true);
  });
});
