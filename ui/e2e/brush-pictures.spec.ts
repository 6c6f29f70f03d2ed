// Stamp and grain pictures through the Brush Creator's file pickers, against the real
// browser decoders: every refused file leaves the editor as it was.
import type { Page } from '@playwright/test';
import { writeTiff } from '../brushes/pictures/tiffFixture';
import { backendMissing, signUp } from './backend';
import { expect, test } from './fixtures';

test.beforeAll(async () => {
  const missing = await backendMissing();
  test.skip(missing !== null, `needs the local backend: ${missing}`);
});

type FilePayload = { name: string; mimeType: string; buffer: Buffer };

/** A picture encoded by the page's own encoder: a half-transparent disc on clear. */
async function encoded(page: Page, type: 'image/png' | 'image/jpeg', size: number): Promise<Buffer> {
  const bytes = await page.evaluate(
    async ({ type, size }) => {
      const canvas = new OffscreenCanvas(size, size);
      const ctx = canvas.getContext('2d')!;
      ctx.fillStyle = 'rgba(200, 30, 30, 0.5)';
      ctx.beginPath();
      ctx.arc(size / 2, size / 2, size / 3, 0, Math.PI * 2);
      ctx.fill();
      for (let i = 0; i < 200; i++) {
        ctx.fillStyle = `rgb(${(i * 37) % 255}, ${(i * 91) % 255}, 90)`;
        ctx.fillRect((i * 53) % size, (i * 29) % size, size / 20, size / 20);
      }
      const blob = await canvas.convertToBlob({ type, quality: 0.9 });
      return Array.from(new Uint8Array(await blob.arrayBuffer()));
    },
    { type, size },
  );
  return Buffer.from(bytes);
}

function pngClaiming(width: number, height: number): Buffer {
  const bytes = Buffer.alloc(45);
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]).copy(bytes);
  bytes.writeUInt32BE(width, 16);
  bytes.writeUInt32BE(height, 20);
  return bytes;
}

async function openCreator(page: Page) {
  await signUp(page);
  await page.getByRole('button', { name: 'Brush Hub' }).click();
  await page.getByRole('tab', { name: 'Create' }).click();
}

const section = (page: Page, name: string) => page.getByRole('navigation', { name: 'Brush creator sections' }).getByRole('button', { name, exact: true });

test('stamp pictures: accepted files become the tip, refused ones change nothing', async ({ page }) => {
  test.setTimeout(120_000);
  await openCreator(page);
  await section(page, 'Shape').click();
  const stampFile = page.getByTestId('stamp-file');
  const shapeName = page.getByTestId('shape-source-name');
  const alert = page.getByRole('alert');

  const png: FilePayload = { name: 'Disc.PNG', mimeType: 'image/png', buffer: await encoded(page, 'image/png', 48) };
  await stampFile.setInputFiles(png);
  await expect(shapeName).toHaveText('Disc.PNG');
  await expect(page.getByRole('region', { name: 'Shape source' })).toContainText('Custom imported stamp');
  await expect(page.getByRole('button', { name: 'Replace image' })).toBeVisible();

  const refused: Array<[FilePayload, string | RegExp]> = [
    [{ name: 'anim.gif', mimeType: 'image/gif', buffer: Buffer.from('GIF89a') }, 'Use a PNG, JPG, or TIF stamp image.'],
    [{ name: 'broken.png', mimeType: 'image/png', buffer: png.buffer.subarray(0, 60) }, 'Failed to load stamp image.'],
    [{ name: 'huge.png', mimeType: 'image/png', buffer: pngClaiming(30000, 30000) }, /too large \(30000 × 30000 pixels\)/],
    [{ name: 'empty.png', mimeType: 'image/png', buffer: pngClaiming(0, 0) }, 'This picture has no pixels.'],
    [
      { name: 'lab.tif', mimeType: 'image/tiff', buffer: Buffer.from(writeTiff([{ width: 1, height: 1, bitsPerSample: 8, samplesPerPixel: 3, photometric: 8, samples: [1, 2, 3] }])) },
      'lab.tif uses a TIF layout that cannot be read. Save it as 8- or 16-bit RGB or greyscale.',
    ],
    [{ name: 'cut.tif', mimeType: 'image/tiff', buffer: Buffer.from([0x49, 0x49, 42, 0, 8, 0, 0, 0, 9]) }, 'Could not decode cut.tif.'],
  ];
  for (const [file, message] of refused) {
    await stampFile.setInputFiles(file);
    await expect(alert).toHaveText(message);
    await expect(shapeName).toHaveText('Disc.PNG');
  }

  // TIFFs decode in the page, 8- or 16-bit, and arrive turned a quarter.
  const tiff16 = writeTiff([{ width: 2, height: 1, bitsPerSample: 16, samplesPerPixel: 4, samples: [65535, 0, 0, 65535, 0, 65535, 0, 32768] }]);
  await stampFile.setInputFiles({ name: 'scan16.tiff', mimeType: 'image/tiff', buffer: Buffer.from(tiff16) });
  await expect(shapeName).toHaveText('scan16.tiff');
  await expect(alert).toHaveCount(0);
  const tiff8 = writeTiff([{ width: 3, height: 3, bitsPerSample: 8, samplesPerPixel: 3, samples: Array.from({ length: 27 }, (_, i) => i * 9) }]);
  await stampFile.setInputFiles({ name: 'scan8.tif', mimeType: 'image/tiff', buffer: Buffer.from(tiff8) });
  await expect(shapeName).toHaveText('scan8.tif');

  await page.getByRole('button', { name: 'Remove' }).click();
  await expect(shapeName).toHaveText('Round');
});

test('a grain photo tiles through Auto-repeat, retuned from its dialog', async ({ page }) => {
  test.setTimeout(120_000);
  await openCreator(page);
  await section(page, 'Grain').click();
  await page.getByTestId('grain-file').setInputFiles({ name: 'anim.gif', mimeType: 'image/gif', buffer: Buffer.from('GIF89a') });
  await expect(page.getByRole('alert')).toHaveText('Use a PNG, JPG, or TIF photo.');
  await page.getByTestId('grain-file').setInputFiles({ name: 'paper.jpg', mimeType: 'image/jpeg', buffer: await encoded(page, 'image/jpeg', 256) });
  await expect(page.getByTestId('grain-source-name')).toHaveText('paper.jpg');
  await page.getByRole('button', { name: 'Auto-repeat' }).click();
  const dialog = page.getByRole('dialog', { name: 'Auto-repeat' });
  await expect(dialog.getByText('Tiling “paper.jpg”')).toBeVisible();
  await expect(dialog.getByText('Updating texture…')).toHaveCount(0, { timeout: 20_000 });
  await dialog.getByRole('slider', { name: 'Mask hardness' }).focus();
  await page.keyboard.press('End');
  await expect(dialog.getByText('Hard', { exact: true })).toBeVisible();
  await expect(dialog.getByText('Updating texture…')).toHaveCount(0, { timeout: 20_000 });
  await dialog.getByRole('button', { name: 'Zoom in' }).click();
  await expect(dialog.getByText('120%')).toBeVisible();
  await dialog.getByRole('button', { name: 'Done' }).click();
  await expect(dialog).toHaveCount(0);
  await expect(page.getByRole('alert')).toHaveCount(0);
});
