import type { Browser, Page } from '@playwright/test';
import { readFileSync } from 'node:fs';
import { backendMissing, signUp } from './backend';
import { openSquareSketch } from './editorSketch';
import { expect, test } from './fixtures';

// DejaVu Serif, under a free licence, from the system's font package.
const SERIF = readFileSync('/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf');

test.beforeAll(async () => {
  const missing = await backendMissing();
  test.skip(missing !== null, `needs the local backend: ${missing}`);
});

async function openHub(page: Page) {
  await page.getByRole('button', { name: 'Font Hub' }).click();
  await expect(page.getByRole('heading', { name: 'Font Hub' })).toBeVisible();
  await expect(page.getByRole('tablist', { name: 'Font Hub sections' })).toBeVisible();
}

async function newUser(browser: Browser): Promise<Page> {
  const page = await (await browser.newContext()).newPage();
  await signUp(page);
  await openHub(page);
  return page;
}

const tab = (page: Page, name: string) => page.getByRole('tab', { name });
const choose = (page: Page, name: string, buffer: Buffer) =>
  page.getByTestId('font-file-input').setInputFiles({ name, mimeType: 'application/octet-stream', buffer });

test('a font is uploaded, shared, liked and added by another artist, ranks, reaches the editor, and is deleted', async ({ browser }) => {
  test.setTimeout(180_000);
  const author = await newUser(browser);
  await expect(author.getByText('Nothing uploaded yet')).toBeVisible();

  await tab(author, 'Upload').click();
  const dropZone = author.getByRole('button', { name: 'Font file' });
  // Files that are not fonts are refused on choosing, and nothing is taken.
  const refusals: Array<[string, Buffer, string]> = [
    ['notes.txt', Buffer.from('hello'), 'Font must be a .ttf, .otf, .woff, or .woff2 file.'],
    ['broken.ttf', Buffer.concat([SERIF.subarray(0, 12), Buffer.alloc(4000, 0x41)]), 'This file is not a font that can be used.'],
    ['page.woff2', Buffer.from('<html><script>alert(1)</script></html>'), 'This file is not a font that can be used.'],
  ];
  for (const [name, buffer, message] of refusals) {
    await choose(author, name, buffer);
    await expect(author.getByRole('alert')).toHaveText(message);
    await expect(dropZone).toContainText('Drop your font here');
  }
  await expect(author.getByRole('button', { name: 'Upload font' })).toBeDisabled();

  await choose(author, 'old-style_serif.ttf', SERIF);
  await expect(dropZone).toContainText('old-style_serif.ttf');
  await expect(author.getByLabel('Name', { exact: true })).toHaveValue('old style serif');
  const preview = author.getByRole('textbox', { name: 'Preview old style serif font' });
  await expect(preview).toHaveAttribute('data-font-ready', 'true');
  await preview.fill('Hamburgefonstiv');
  await author.getByRole('button', { name: 'Reset to font name' }).click();
  await expect(preview).toHaveValue('old style serif');

  await author.getByRole('button', { name: 'Upload font' }).click();
  await expect(author.getByRole('alert')).toHaveText('Choose whether this font is serif, sans serif, or decorative.');
  await author.getByLabel('Name', { exact: true }).fill('Old Style');
  await author.getByRole('radio', { name: 'Serif', exact: true }).click();
  await author.getByRole('button', { name: 'Upload font' }).click();

  await expect(tab(author, 'Your fonts')).toHaveAttribute('aria-selected', 'true');
  const row = author.getByTestId('uploaded-font').filter({ hasText: 'Old Style' });
  await expect(row).toContainText('Custom font');
  await expect(row.getByText('Serif', { exact: true })).toBeVisible();
  await expect(author.getByText('1 font', { exact: true })).toBeVisible();
  await expect(row.getByRole('textbox', { name: 'Preview Old Style font' })).toHaveAttribute('data-font-ready', 'true');

  const filter = author.getByRole('group', { name: 'Filter by font style' });
  await filter.getByRole('button', { name: 'Decorative' }).click();
  await expect(author.getByText('No decorative fonts')).toBeVisible();
  await filter.getByRole('button', { name: 'All' }).click();

  await row.getByRole('button', { name: 'Share' }).click();
  await expect(row.getByText('Shared', { exact: true })).toBeVisible();
  await expect(row.getByRole('button', { name: 'Update' })).toBeVisible();
  await tab(author, 'Community').click();
  await expect(author.getByTestId('community-font').filter({ hasText: 'Old Style' }).getByText('Yours')).toBeVisible();

  const fan = await newUser(browser);
  await tab(fan, 'Community').click();
  const card = fan.getByTestId('community-font').filter({ hasText: 'Old Style' }).first();
  // The file arrives only with the card, and the card shows the font itself.
  await expect(card.getByRole('textbox', { name: 'Preview Old Style font' })).toHaveAttribute('data-font-ready', 'true');
  await card.getByRole('button', { name: 'Like Old Style' }).click();
  await expect(card.getByRole('button', { name: 'Unlike Old Style' })).toBeVisible();
  await expect(card.getByTestId('hearts')).toHaveText('1');
  await card.getByRole('button', { name: 'Add' }).click();
  await expect(card.getByRole('button', { name: 'Added' })).toBeDisabled();
  await expect(card.getByTestId('downloads')).toHaveText('1');
  await tab(fan, 'Your fonts').click();
  const saved = fan.getByTestId('saved-font').filter({ hasText: 'Old Style' });
  await expect(saved).toContainText('by ');

  await tab(fan, 'Leaderboard').click();
  await expect(fan.getByTestId('ranking').filter({ hasText: '1 shared font' }).first()).toBeVisible();

  await author.reload();
  await openHub(author);
  await expect(author.getByTestId('uploaded-font').filter({ hasText: 'Old Style' })).toContainText('1');
  await author.getByTestId('uploaded-font').filter({ hasText: 'Old Style' }).getByRole('button', { name: 'Delete' }).click();
  await expect(author.getByText('Nothing uploaded yet')).toBeVisible();

  // The fan's copy is theirs to keep, and the editor registers it for text.
  await fan.getByRole('button', { name: 'Back to library' }).click();
  await openSquareSketch(fan);
  await expect
    .poll(() =>
      fan.evaluate(() => {
        let loaded = 0;
        document.fonts.forEach((face) => {
          if (face.family.replace(/"/g, '').startsWith('pennymoth-font-') && face.status === 'loaded') loaded += 1;
        });
        return loaded;
      }),
    )
    .toBe(1);
});
