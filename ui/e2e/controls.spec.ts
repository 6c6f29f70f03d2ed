import type { Page } from '@playwright/test';
import { backendMissing, signUp } from './backend';
import { expect, test } from './fixtures';

// The editor's menus, popovers, dialogs and sliders from the keyboard and
// the pointer: they are drawn by the page so that the desktop window's
// engine behaves the same as this one.

test.beforeAll(async () => {
  const missing = await backendMissing();
  test.skip(missing !== null, `needs the local backend: ${missing}`);
});

test.beforeEach(async ({ page }) => {
  // Signing up and starting the engine in software GL take most of a test's time.
  test.slow();
  await signUp(page);
  await page.getByRole('button', { name: 'New sketch' }).first().click();
  const dialog = page.getByRole('dialog', { name: 'New sketch' });
  await dialog.getByRole('button', { name: /^Square\b/ }).click();
  await dialog.getByRole('button', { name: 'Continue' }).click();
  await dialog.getByRole('button', { name: /^Cloud/ }).click();
  await expect(page.getByTestId('layer-row')).toHaveCount(1, { timeout: 60_000 });
  await page.getByRole('button', { name: 'Got it' }).click();
});

const OPENERS: Array<{ what: string; open: (page: Page) => Promise<unknown>; shown: (page: Page) => ReturnType<Page['getByRole']>; trigger: (page: Page) => ReturnType<Page['getByRole']> }> = [
  {
    what: 'the More menu',
    open: (page) => page.getByRole('button', { name: 'More' }).click(),
    shown: (page) => page.getByRole('menu', { name: 'More' }),
    trigger: (page) => page.getByRole('button', { name: 'More' }),
  },
  {
    what: 'the Stabilize popover',
    open: (page) => page.getByRole('button', { name: /^Stabilize/ }).click(),
    shown: (page) => page.getByRole('dialog', { name: 'Stabilize' }),
    trigger: (page) => page.getByRole('button', { name: /^Stabilize/ }),
  },
  {
    what: 'the clear-canvas confirmation',
    open: (page) => page.getByRole('button', { name: 'Clear Canvas' }).click(),
    shown: (page) => page.getByRole('alertdialog', { name: 'Clear everything?' }),
    trigger: (page) => page.getByRole('button', { name: 'Clear Canvas' }),
  },
  {
    what: 'the brush flyout',
    open: (page) => page.getByRole('button', { name: 'Brush', exact: true }).click(),
    shown: (page) => page.getByRole('menu', { name: 'Brushes' }),
    trigger: (page) => page.getByRole('button', { name: 'Brush', exact: true }),
  },
  {
    what: 'the Utility menu',
    open: (page) => page.getByRole('button', { name: 'Utility' }).click(),
    shown: (page) => page.getByRole('menu', { name: 'Utility' }),
    trigger: (page) => page.getByRole('button', { name: 'Utility' }),
  },
];

test('Escape closes each menu, popover and dialog and gives focus back to its button', async ({ page }) => {
  for (const { what, open, shown, trigger } of OPENERS) {
    await open(page);
    await expect(shown(page), what).toBeVisible();
    // Focus moved inside, so keys reach the open panel rather than the page.
    await expect.poll(() => shown(page).evaluate((el) => el.contains(document.activeElement)), what).toBe(true);
    await page.keyboard.press('Escape');
    await expect(shown(page), what).toBeHidden();
    await expect(trigger(page), what).toBeFocused();
  }
});

test('menus: arrow keys move between items, a chosen item closes the menu, mirror modes show which is on', async ({ page }) => {
  const utility = page.getByRole('button', { name: 'Utility' });
  const menu = page.getByRole('menu', { name: 'Utility' });
  await utility.focus();
  await page.keyboard.press('Enter');
  await expect(menu).toBeVisible();
  // Opened from the keyboard, the menu starts on its first item.
  await expect(menu.getByRole('menuitemcheckbox', { name: 'Mirror X' })).toBeFocused();
  await page.keyboard.press('ArrowDown');
  await expect(menu.getByRole('menuitemcheckbox', { name: 'Mirror Y' })).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(menu).toBeHidden();
  await expect(page.getByTestId('mirror-handle')).toBeVisible();

  await utility.click();
  const checked = async () =>
    Object.fromEntries(await menu.getByRole('menuitemcheckbox').evaluateAll((items) => items.map((i) => [i.textContent?.trim(), i.getAttribute('aria-checked')])));
  expect(await checked()).toEqual({ 'Mirror X': 'false', 'Mirror Y': 'true', Circle: 'false', Liquify: 'false', Path: 'false' });
  // Choosing the mode that is on turns mirroring off.
  await menu.getByRole('menuitemcheckbox', { name: 'Mirror Y' }).click();
  await expect(menu).toBeHidden();
  await expect(page.getByTestId('mirror-handle')).toHaveCount(0);
  await utility.click();
  expect(await checked()).toEqual({ 'Mirror X': 'false', 'Mirror Y': 'false', Circle: 'false', Liquify: 'false', Path: 'false' });
  await page.keyboard.press('Escape');

  await page.getByRole('button', { name: 'More' }).click();
  await page.getByRole('menuitem', { name: 'Share' }).click();
  await expect(page.getByRole('menu', { name: 'More' })).toBeHidden();
});

test('the clear-canvas dialog keeps focus inside and Clear clears', async ({ page }) => {
  await page.getByRole('button', { name: 'Clear Canvas' }).click();
  const dialog = page.getByRole('alertdialog', { name: 'Clear everything?' });
  for (let i = 0; i < 5; i++) {
    await page.keyboard.press('Tab');
    await expect.poll(() => dialog.evaluate((el) => el.contains(document.activeElement))).toBe(true);
  }
  await dialog.getByRole('button', { name: 'Clear' }).click();
  await expect(dialog).toBeHidden();
  await expect(page.getByRole('button', { name: 'Undo' })).toBeEnabled();
});

test('tool sliders: keys step the value, a drag moves it with the pointer and shows the bubble', async ({ page }) => {
  // Tall enough for the full sliders.
  await page.setViewportSize({ width: 1280, height: 1000 });
  const size = page.getByRole('slider', { name: 'Brush size', exact: true });
  const start = Number(await size.getAttribute('aria-valuenow'));
  await size.focus();
  await page.keyboard.press('ArrowUp');
  await expect(size).toHaveAttribute('aria-valuenow', String(start + 1));
  await page.keyboard.press('PageUp');
  await expect(size).toHaveAttribute('aria-valuenow', String(start + 11));
  await page.keyboard.press('End');
  await expect(size).toHaveAttribute('aria-valuenow', '150');
  await page.keyboard.press('Home');
  await expect(size).toHaveAttribute('aria-valuenow', '1');

  const opacity = page.getByRole('slider', { name: 'Opacity', exact: true });
  await expect(opacity).toHaveAttribute('aria-valuenow', '100');
  const box = (await opacity.boundingBox())!;
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x, y + 40, { steps: 4 });
  const value = Number(await opacity.getAttribute('aria-valuenow'));
  expect(value).toBeLessThan(90);
  await expect(page.getByTestId('value-bubble')).toHaveText(`${value}%`);
  // The thumb stays under the pointer.
  const moved = (await opacity.boundingBox())!;
  expect(Math.abs(moved.y + moved.height / 2 - (y + 40))).toBeLessThanOrEqual(2);
  await page.mouse.up();
  await expect(page.getByTestId('value-bubble')).toHaveCount(0);
  await expect(page.getByLabel('Tools')).toContainText(`${value}%`);
});

test('compact sliders: Escape closes the open slider', async ({ page }) => {
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.getByRole('button', { name: 'Hard slider' }).click();
  const hardness = page.getByRole('slider', { name: 'Hardness' });
  await hardness.focus();
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Escape');
  await expect(hardness).toHaveCount(0);
});
