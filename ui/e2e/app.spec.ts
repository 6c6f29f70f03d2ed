import { expect, holdSessionRead, leavesTheMachine, test } from './fixtures';

test.describe('the document in a plain browser', () => {
  test('shows "Loading Pennymoth…" and no window chrome', async ({ page }) => {
    await holdSessionRead(page);
    await page.goto('./');
    await expect(page.getByText('Loading Pennymoth…')).toBeVisible();
    await expect(page).toHaveTitle('Pennymoth');
    await expect(page.getByRole('button', { name: 'Close window' })).toHaveCount(0);
    await expect(page.locator('[data-resize-direction]')).toHaveCount(0);
    await expect(page.locator('html')).not.toHaveClass(/desktop-host/);
  });

  test('renders the bundled text and icon fonts', async ({ page }) => {
    await page.goto('./');
    await page.getByText('Welcome back').waitFor();
    const loaded = await page.evaluate(async () => {
      await document.fonts.ready;
      return {
        geist: document.fonts.check('16px "Geist Variable"'),
        kindergarten: await document.fonts.load('16px Kindergarten').then((faces) => faces.length > 0),
        icons: await document.fonts.load('16px uicons-regular-rounded').then((faces) => faces.length > 0),
      };
    });
    expect(loaded).toEqual({ geist: true, kindergarten: true, icons: true });
  });
});

test.describe('theme', () => {
  test('a dark choice survives a reload and is in place before the UI program runs', async ({ page }) => {
    await page.goto('./');
    await page.getByText('Welcome back').waitFor();
    await expect(page.locator('html')).not.toHaveClass(/\bdark\b/);
    await page.evaluate(() => {
      localStorage.setItem('global:theme', 'dark');
      window.dispatchEvent(new Event('themeprefschange'));
    });
    await expect(page.locator('html')).toHaveClass(/\bdark\b/);
    expect((await page.context().cookies()).find((c) => c.name === 'pennymoth-theme')?.value).toBe('dark');

    // With the program blocked only the inline head script can have set it.
    await page.route(/\/assets\/index-[^/]+\.js$/, (route) => route.abort());
    await page.reload();
    await expect(page.locator('html')).toHaveClass(/\bdark\b/);
    expect(await page.evaluate(() => document.documentElement.style.colorScheme)).toBe('dark');
    await expect(page.getByText('Loading Pennymoth…')).toHaveCount(0);

    await page.unroute(/\/assets\/index-[^/]+\.js$/);
    await page.reload();
    await expect(page.getByText('Welcome back')).toBeVisible();
    await expect(page.locator('html')).toHaveClass(/\bdark\b/);
  });

  test('the system theme follows the operating system without a reload', async ({ page }) => {
    await page.emulateMedia({ colorScheme: 'light' });
    await page.addInitScript(() => localStorage.setItem('global:theme', 'system'));
    await page.goto('./');
    await page.getByText('Welcome back').waitFor();
    await expect(page.locator('html')).not.toHaveClass(/\bdark\b/);
    await page.emulateMedia({ colorScheme: 'dark' });
    await expect(page.locator('html')).toHaveClass(/\bdark\b/);
    await page.emulateMedia({ colorScheme: 'light' });
    await expect(page.locator('html')).not.toHaveClass(/\bdark\b/);
  });
});

test('the loopback check itself tells loopback from the outside', () => {
  expect(
    ['http://127.0.0.1:4178/x', 'http://localhost/', 'data:font/woff2;base64,AA', 'blob:http://127.0.0.1/1'].map(
      leavesTheMachine,
    ),
  ).toEqual([false, false, false, false]);
  expect(['https://fonts.example.com/geist.css', 'http://10.0.0.1/'].map(leavesTheMachine)).toEqual([true, true]);
});
