import type { Page } from '@playwright/test';
import { backendMissing, signUp } from './backend';
import { expect, test } from './fixtures';

test.beforeAll(async () => {
  const missing = await backendMissing();
  test.skip(missing !== null, `needs the local backend: ${missing}`);
});

async function createCloudSketch(page: Page, preset = 'HD') {
  await page.getByRole('button', { name: 'New sketch' }).first().click();
  const dialog = page.getByRole('dialog', { name: 'New sketch' });
  await dialog.getByRole('button', { name: new RegExp(`^${preset}\\b`) }).click();
  await dialog.getByRole('button', { name: 'Continue' }).click();
  await expect(dialog.getByRole('heading', { name: 'Where should it live?' })).toBeVisible();
  await dialog.getByRole('button', { name: /^Cloud/ }).click();
  // A new sketch reaches its store at its first save.
  await page.getByRole('button', { name: 'Save sketch' }).click();
  await expect(page.getByRole('button', { name: 'Saved' })).toBeVisible();
  await page.getByRole('button', { name: 'Back to library' }).click();
}

const cards = (page: Page) => page.getByTestId('sketch-card');
const card = (page: Page, title: string) => page.getByRole('article', { name: title, exact: true });

test('a new account sketch appears in the library and opens again', async ({ page }) => {
  await signUp(page);
  await createCloudSketch(page, 'Square');
  await expect(cards(page)).toHaveCount(1);
  const created = card(page, 'Untitled sketch');
  await expect(created).toContainText('Cloud');
  await expect(created).toContainText('1000 × 1000');

  await created.click();
  await expect(page.getByTestId('layer-row')).toHaveCount(1);
  await page.getByRole('button', { name: 'Back to library' }).click();
  await expect(page.getByRole('heading', { name: 'My sketches' })).toBeVisible();
  await expect(page.getByText('1 sketch', { exact: true })).toBeVisible();
});

test('the new-sketch dialog: size advice, no computer sketches without the host, Escape steps back, then closes', async ({ page }) => {
  await signUp(page);
  await page.getByRole('button', { name: 'Start sketching' }).click();
  const dialog = page.getByRole('dialog', { name: 'New sketch' });
  await expect(dialog.getByRole('button', { name: /^HD/ })).toBeFocused();
  await dialog.getByRole('button', { name: /^Custom/ }).click();
  await expect(dialog.getByLabel('Width (px)')).toHaveValue('1280');
  await dialog.getByTestId('reference-file').setInputFiles({ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('hi') });
  await expect(dialog.getByRole('alert')).toHaveText('Choose a PNG, JPG, or other image file.');
  await expect(dialog.getByText('No file chosen')).toBeVisible();

  await dialog.getByLabel('Width (px)').fill('8000');
  await dialog.getByLabel('Height (px)').fill('8000');
  await expect(dialog.getByRole('note')).toHaveText('Sketches this large may be slow to draw on, and only about 10 layers fit in memory.');

  // Without the desktop host there is no sketch folder to offer.
  await dialog.getByRole('button', { name: 'Continue' }).click();
  await expect(dialog.getByRole('button', { name: /^Cloud/ })).toBeVisible();
  await expect(dialog.getByRole('button', { name: /^Local/ })).toHaveCount(0);
  await expect(dialog).toContainText('Sketches on this computer are only available in the desktop app.');
  await page.keyboard.press('Escape');
  await expect(dialog.getByRole('heading', { name: 'New sketch' })).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(dialog).toHaveCount(0);
});

test('rename, duplicate twice, and delete with confirmation', async ({ page }) => {
  await signUp(page);
  await createCloudSketch(page);

  await card(page, 'Untitled sketch').getByRole('button', { name: 'Rename sketch' }).click();
  const field = page.getByLabel('Sketch title');
  await expect(field).toBeFocused();
  await field.fill('Sketch A');
  await field.press('Enter');
  await expect(card(page, 'Sketch A')).toBeVisible();

  await card(page, 'Sketch A').getByRole('button', { name: 'Duplicate sketch' }).click();
  await expect(card(page, 'Copy of Sketch A')).toBeVisible();
  await card(page, 'Copy of Sketch A').getByRole('button', { name: 'Duplicate sketch' }).click();
  await expect(card(page, 'Copy of Copy of Sketch A')).toBeVisible();

  // Everything above was stored, not just shown.
  await page.reload();
  await expect(cards(page)).toHaveCount(3);

  await card(page, 'Copy of Sketch A').getByRole('button', { name: 'Delete sketch' }).click();
  const confirm = page.getByRole('dialog', { name: 'Delete sketch?' });
  await expect(confirm).toContainText('“Copy of Sketch A” will be permanently deleted. This can’t be undone.');
  await confirm.getByRole('button', { name: 'Cancel' }).click();
  await expect(cards(page)).toHaveCount(3);

  await card(page, 'Copy of Sketch A').getByRole('button', { name: 'Delete sketch' }).click();
  await confirm.getByRole('button', { name: 'Delete' }).click();
  await expect(card(page, 'Copy of Sketch A')).toHaveCount(0);
  await page.reload();
  await expect(cards(page)).toHaveCount(2);
});

test('select mode deletes several sketches at once', async ({ page }) => {
  await signUp(page);
  await createCloudSketch(page);
  await createCloudSketch(page, 'Square');
  await createCloudSketch(page, '4K');
  await expect(page.getByText('3 sketches', { exact: true })).toBeVisible();

  await page.getByRole('button', { name: 'Select' }).click();
  await expect(page.getByRole('button', { name: 'Delete', exact: true })).toHaveCount(0);
  await cards(page).nth(0).click();
  await cards(page).nth(1).click();
  await expect(page.getByText('2 selected')).toBeVisible();
  await page.getByRole('button', { name: 'Delete', exact: true }).click();
  const confirm = page.getByRole('dialog', { name: 'Delete 2 sketches?' });
  await expect(confirm).toContainText("This can't be undone.");
  await confirm.getByRole('button', { name: 'Delete' }).click();

  await expect(cards(page)).toHaveCount(1);
  await expect(page.getByRole('button', { name: 'Select' })).toBeVisible();
  await page.reload();
  await expect(page.getByText('1 sketch', { exact: true })).toBeVisible();
});

test('the Font Hub header button opens the hub and comes back to the library', async ({ page }) => {
  await signUp(page);
  await page.getByRole('button', { name: 'Font Hub' }).click();
  await expect(page.getByRole('tablist', { name: 'Font Hub sections' })).toBeVisible();
  await page.getByRole('button', { name: 'Back to library' }).click();
  await expect(page.getByTestId('font-hub')).toHaveCount(0);
});
