import { deflateSync } from 'node:zlib';
import { backendMissing, signUp } from './backend';
import { expect, test } from './fixtures';

test.beforeAll(async () => {
  const missing = await backendMissing();
  test.skip(missing !== null, `needs the local backend: ${missing}`);
});

const CRC = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function chunk(type: string, data: Buffer): Buffer {
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  let c = 0xffffffff;
  for (const b of body) c = CRC[(c ^ b) & 0xff]! ^ (c >>> 8);
  const out = Buffer.alloc(8 + data.length + 4);
  out.writeUInt32BE(data.length, 0);
  body.copy(out, 4);
  out.writeUInt32BE((c ^ 0xffffffff) >>> 0, 8 + data.length);
  return out;
}

/** A red 40 × 30 PNG carrying a text chunk that must not survive the upload. */
function photoWithMetadata(): Buffer {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(40, 0);
  ihdr.writeUInt32BE(30, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(40 * 3, Buffer.from([255, 0, 0]))]);
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk('IHDR', ihdr),
    chunk('tEXt', Buffer.from('Comment\0GPS 51.5N secret-metadata', 'latin1')),
    chunk('IDAT', deflateSync(Buffer.concat(Array.from({ length: 30 }, () => row)))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

test('settings: photo re-encoded without its metadata, display name, bug report, deleting the account', async ({ page }) => {
  // Sign-up, uploads and the deletion each wait on the backend; a loaded machine stretches them.
  test.setTimeout(180_000);
  await signUp(page);
  await page.getByRole('button', { name: 'User menu' }).click();
  await page.getByRole('menuitem', { name: 'Settings' }).click();
  const settings = page.getByRole('dialog', { name: 'Settings' });

  const chooser = settings.getByLabel('Photo file');
  await chooser.setInputFiles({ name: 'notes.html', mimeType: 'text/html', buffer: Buffer.from('<script>alert(1)</script>') });
  await expect(settings.getByRole('alert')).toHaveText('Please choose an image file.');
  await chooser.setInputFiles({ name: 'me.png', mimeType: 'image/png', buffer: photoWithMetadata() });
  const photo = settings.getByRole('img', { name: 'Profile picture' });
  await expect(photo).toBeVisible({ timeout: 20_000 });
  await expect(settings.getByRole('button', { name: 'Change photo' })).toBeVisible();
  const stored = (await photo.getAttribute('src'))!;
  expect(stored.startsWith('data:image/jpeg;base64,')).toBe(true);
  expect(Buffer.from(stored.split(',')[1]!, 'base64').toString('latin1')).not.toContain('secret-metadata');

  const name = `Moth ${Date.now()}`;
  await settings.getByLabel('Display name').fill(name);
  await settings.getByRole('button', { name: 'Save changes' }).click();
  await expect(settings.getByRole('button', { name: 'Saved!' })).toBeVisible();
  await settings.getByRole('button', { name: 'Close' }).click();

  // The library reloads the profile: the menu shows the new name and the stored photo.
  await expect(page.getByRole('button', { name: 'User menu' }).locator('img')).toHaveAttribute('src', stored);
  await page.getByRole('button', { name: 'User menu' }).click();
  await expect(page.getByRole('menu')).toContainText(name);
  await page.getByRole('menuitem', { name: 'Report a bug' }).click();
  const bug = page.getByRole('dialog', { name: 'Report a bug' });
  await bug.getByLabel('Description').fill('The brush skipped');
  await expect(bug.getByRole('button', { name: 'Submit report' })).toBeDisabled();
  await bug.getByRole('button', { name: 'Medium' }).click();
  await bug.getByRole('button', { name: 'Submit report' }).click();
  await expect(bug).toContainText('Thanks for the report!');
  await bug.getByRole('button', { name: 'Done' }).click();

  await page.getByRole('button', { name: 'User menu' }).click();
  await page.getByRole('menuitem', { name: 'Settings' }).click();
  await settings.getByRole('button', { name: 'Danger zone' }).click();
  await settings.getByRole('button', { name: 'Delete my account' }).click();
  const confirm = settings.getByRole('button', { name: 'Confirm delete' });
  for (const word of ['delete', ' DELETE']) {
    await settings.getByPlaceholder('DELETE').fill(word);
    await expect(confirm).toBeDisabled();
  }
  await settings.getByPlaceholder('DELETE').fill('DELETE');
  await confirm.click();
  await expect(page.getByRole('button', { name: 'Sign up' })).toBeVisible({ timeout: 20_000 });
});
