import type { Browser, Page } from '@playwright/test';
import { backendMissing, signUp } from './backend';
import { expect, test } from './fixtures';

test.beforeAll(async () => {
  const missing = await backendMissing();
  test.skip(missing !== null, `needs the local backend: ${missing}`);
});

async function openHub(page: Page) {
  await page.getByRole('button', { name: 'Brush Hub' }).click();
  await expect(page.getByRole('heading', { name: 'Brush Hub' })).toBeVisible();
  await expect(page.getByRole('tablist', { name: 'Brush Hub sections' })).toBeVisible();
}

async function newUser(browser: Browser): Promise<Page> {
  const page = await (await browser.newContext()).newPage();
  await signUp(page);
  await openHub(page);
  return page;
}

const tab = (page: Page, name: string) => page.getByRole('tab', { name });

test('a brush goes from the creator to the community, is liked and added by another artist, ranks, and is deleted', async ({ browser }) => {
  test.setTimeout(180_000);
  const author = await newUser(browser);
  await expect(author.getByText('Nothing created yet')).toBeVisible();

  await tab(author, 'Create').click();
  const sections = author.getByRole('navigation', { name: 'Brush creator sections' });
  await sections.getByRole('button', { name: 'Stroke path' }).click();
  await author.getByRole('slider', { name: 'Spacing' }).focus();
  await author.keyboard.press('PageUp');
  await sections.getByRole('button', { name: 'Shape' }).click();
  await author.getByRole('region', { name: 'Shape source' }).getByRole('button', { name: 'Edit' }).click();
  await author.getByRole('dialog', { name: 'Shape source library' }).getByRole('radio', { name: /Square/ }).click();
  await sections.getByRole('button', { name: 'Properties' }).click();
  await author.getByRole('slider', { name: 'Minimum Size' }).focus();
  await author.keyboard.press('End');
  await author.getByRole('button', { name: 'Save brush' }).click();
  await expect(author.getByText('Give your brush a name before saving.')).toBeVisible();
  await author.getByLabel('Brush name').fill('  Chalk <b>bold</b>  ');
  await author.getByLabel('Description').fill('For rough skies');
  await author.getByRole('button', { name: 'Save brush' }).click();
  await expect(author.getByText('"Chalk <b>bold</b>" saved to Your brushes. Use it in the sketch editor.')).toBeVisible();

  await tab(author, 'Your brushes').click();
  const row = author.getByTestId('created-brush').filter({ hasText: 'Chalk <b>bold</b>' });
  await expect(row).toContainText('For rough skies');
  await expect(author.getByText('1 brush', { exact: true })).toBeVisible();
  await row.getByRole('button', { name: 'Share' }).click();
  await expect(row.getByText('Shared', { exact: true })).toBeVisible();
  await expect(row.getByRole('button', { name: 'Update' })).toBeVisible();

  await tab(author, 'Community').click();
  const own = author.getByTestId('community-brush').filter({ hasText: 'Chalk <b>bold</b>' });
  await expect(own.getByText('Yours')).toBeVisible();

  const fan = await newUser(browser);
  await tab(fan, 'Community').click();
  const card = fan.getByTestId('community-brush').filter({ hasText: 'Chalk <b>bold</b>' }).first();
  await card.getByRole('button', { name: 'Like Chalk <b>bold</b>' }).click();
  await expect(card.getByRole('button', { name: 'Unlike Chalk <b>bold</b>' })).toBeVisible();
  await expect(card.getByTestId('hearts')).toHaveText('1');
  await card.getByRole('button', { name: 'Add' }).click();
  await expect(card.getByRole('button', { name: 'Added' })).toBeDisabled();
  await expect(card.getByTestId('downloads')).toHaveText('1');
  await tab(fan, 'Your brushes').click();
  await expect(fan.getByTestId('saved-brush').filter({ hasText: 'Chalk <b>bold</b>' })).toBeVisible();

  await tab(fan, 'Leaderboard').click();
  const ranking = fan.getByTestId('ranking').filter({ hasText: '1 shared brush' }).first();
  await expect(ranking).toBeVisible();

  await tab(author, 'Your brushes').click();
  await author.getByTestId('created-brush').filter({ hasText: 'Chalk <b>bold</b>' }).getByRole('button', { name: 'Delete' }).click();
  await expect(author.getByText('Nothing created yet')).toBeVisible();
  // The fan's copy is theirs to keep.
  await fan.reload();
  await openHub(fan);
  await expect(fan.getByTestId('saved-brush').filter({ hasText: 'Chalk <b>bold</b>' })).toBeVisible();
  await fan.getByRole('button', { name: 'Back to library' }).click();
  await expect(fan.getByTestId('brush-hub')).toHaveCount(0);
});
