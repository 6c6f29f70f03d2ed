import type { Browser, Page } from '@playwright/test';
import { backendMissing, signUp } from './backend';
import { expect, test } from './fixtures';

test.beforeAll(async () => {
  const missing = await backendMissing();
  test.skip(missing !== null, `needs the local backend: ${missing}`);
});

async function openShareDialog(page: Page) {
  await page.getByRole('button', { name: 'More' }).click();
  await page.getByRole('menuitem', { name: 'Share' }).click();
  const dialog = page.getByRole('dialog', { name: 'Share sketch' });
  const link = dialog.getByLabel('View-only link');
  await expect(link).toHaveValue(/\/view\/[0-9a-f]{32}$/, { timeout: 20_000 });
  return { dialog, link: async () => link.inputValue() };
}

/** The view page as a stranger sees it: a fresh browser context, never signed in. */
async function visit(browser: Browser, address: string) {
  const context = await browser.newContext();
  const viewer = await context.newPage();
  const answer = await viewer.goto(address);
  const status = answer?.status();
  let pictureWidth = 0;
  if (status === 200) {
    const picture = viewer.locator('img.still');
    await expect.poll(() => picture.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth)).toBeGreaterThan(0);
    pictureWidth = await picture.evaluate((img: HTMLImageElement) => img.naturalWidth);
  }
  const text = await viewer.locator('body').innerText();
  await context.close();
  return { status, pictureWidth, text };
}

test('share an account sketch, view it signed out, reset the link and the old one is dead', async ({ page, browser, context }) => {
  test.setTimeout(180_000);
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await signUp(page);
  await page.getByRole('button', { name: 'New sketch' }).first().click();
  const create = page.getByRole('dialog', { name: 'New sketch' });
  await create.getByRole('button', { name: /^Square\b/ }).click();
  await create.getByRole('button', { name: 'Continue' }).click();
  await create.getByRole('button', { name: /^Cloud/ }).click();
  await expect(page.getByTestId('editor-screen')).toBeVisible();
  // The core starts in seconds, more on a busy machine.
  await expect(page.getByTestId('layer-row')).toHaveCount(1, { timeout: 30_000 });
  await page.getByRole('button', { name: 'Sketch title' }).click();
  await page.getByRole('textbox', { name: 'Sketch title' }).fill('Moth <wing>');
  await page.getByRole('textbox', { name: 'Sketch title' }).press('Enter');

  // Never saved: Share saves first, then the dialog makes the link.
  const { dialog, link } = await openShareDialog(page);
  await expect(dialog).toContainText('Share “Moth <wing>” with a public view-only link.');
  await expect(dialog).toContainText('View-only link to this Cloud sketch.');
  const first = await link();
  await dialog.getByRole('button', { name: 'Copy link' }).click();
  await expect(dialog.getByRole('button', { name: 'Copied!' })).toBeVisible();
  expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(first);
  for (const label of ['X', 'Facebook', 'LinkedIn', 'Reddit', 'WhatsApp', 'Email']) {
    await expect(dialog.getByRole('button', { name: `Share on ${label}` })).toHaveAttribute('title', label);
  }
  await page.evaluate(() => {
    window.open = (address?: string | URL) => {
      (window as unknown as { opened: string }).opened = String(address);
      return null;
    };
  });
  await dialog.getByRole('button', { name: 'Share on X' }).click();
  await expect.poll(() => page.evaluate(() => (window as unknown as { opened?: string }).opened)).toContain(encodeURIComponent(first));

  const seen = await visit(browser, first);
  expect(seen.status).toBe(200);
  expect(seen.text).toContain('Moth <wing>');
  expect(seen.pictureWidth).toBeGreaterThan(0);

  await dialog.getByRole('button', { name: 'Reset link' }).click();
  await expect.poll(link).not.toBe(first);
  const second = await link();
  const dead = await visit(browser, first);
  expect(dead.status).toBe(404);
  expect(dead.text).toContain('This link is not available.');
  expect((await visit(browser, second)).status).toBe(200);

  // Reopening keeps the address and shows the count, which a reset does not clear.
  await dialog.getByRole('button', { name: 'Close' }).click();
  await expect(dialog).toBeHidden();
  const reopened = await openShareDialog(page);
  expect(await reopened.link()).toBe(second);
  await expect(reopened.dialog).toContainText('Viewed 2 times');
});
