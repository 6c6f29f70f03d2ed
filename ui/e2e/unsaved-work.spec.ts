import type { Page } from '@playwright/test';
import { backendMissing, signUp } from './backend';
import { expect, layerPixel, test } from './fixtures';

// Work the user has not seen saved is never dropped without a question, and
// a save that got no answer goes again by itself once the backend is back.

test.beforeAll(async () => {
  const missing = await backendMissing();
  test.skip(missing !== null, `needs the local backend: ${missing}`);
});

const SKETCH_WRITES = /\/rest\/v1\/sketches/;

async function newSketch(page: Page, location: 'Cloud' | 'Local' = 'Cloud') {
  await page.getByRole('button', { name: 'New sketch' }).first().click();
  const dialog = page.getByRole('dialog', { name: 'New sketch' });
  await dialog.getByRole('button', { name: /^Square\b/ }).click();
  await dialog.getByRole('button', { name: 'Continue' }).click();
  await dialog.getByRole('button', { name: new RegExp(`^${location}`) }).click();
  await expect(page.getByTestId('layer-row')).toHaveCount(1, { timeout: 30_000 });
}

/** A mouse stroke across the 1000 × 1000 sketch at document height `y`. */
async function stroke(page: Page, y: number) {
  const box = (await page.getByTestId('canvas-box').boundingBox())!;
  const zoom = box.width / 1000;
  await page.mouse.move(box.x + 100 * zoom, box.y + y * zoom);
  await page.mouse.down();
  await page.mouse.move(box.x + 900 * zoom, box.y + y * zoom, { steps: 10 });
  await page.mouse.up();
  await page.waitForFunction(() => !window.__pennymothEngine!.isDrawing);
}

const leaveDialog = (page: Page) => page.getByRole('dialog', { name: 'Unsaved changes' });

test('a stroke drawn while the backend is down: offline, Back asks, and it is saved once the backend is back', async ({ page }) => {
  await signUp(page);
  await newSketch(page);
  await page.getByRole('button', { name: 'Got it' }).click();
  await stroke(page, 200);
  await expect(page.getByRole('button', { name: 'Saved' })).toBeVisible();

  await page.route(SKETCH_WRITES, (route) => route.abort('connectionrefused'));
  await stroke(page, 600);
  await expect(page.getByRole('button', { name: 'Offline' })).toBeVisible();
  await expect(page.getByRole('status').filter({ hasText: 'Offline' })).toContainText("Can't reach Pennymoth right now.");
  await expect(page.getByText(/TypeError|Failed to fetch/)).toHaveCount(0);
  await expect(page.getByRole('alert')).toHaveCount(0);

  await page.getByRole('button', { name: 'Back to library' }).click();
  await expect(leaveDialog(page)).toContainText("Pennymoth can't be reached");
  await leaveDialog(page).getByRole('button', { name: 'Keep editing' }).click();
  await expect(leaveDialog(page)).toHaveCount(0);
  await expect(page.getByTestId('editor-screen')).toBeVisible();

  // No new change: the retry alone must store the second stroke.
  await page.unroute(SKETCH_WRITES);
  await expect(page.getByRole('button', { name: 'Saved' })).toBeVisible({ timeout: 30_000 });
  await page.getByRole('button', { name: 'Back to library' }).click();
  await expect(page.getByText('My sketches')).toBeVisible();
  await page.reload();
  await page.getByRole('article', { name: 'Untitled sketch', exact: true }).click();
  await expect(page.getByTestId('layer-row')).toHaveCount(1);
  await expect.poll(() => layerPixel(page, 500, 600)).toEqual([0, 0, 0, 255]);
});

test('with auto-save off Back asks; leaving without saving goes to the library', async ({ page }) => {
  await signUp(page);
  await newSketch(page);
  await page.getByRole('button', { name: 'Got it' }).click();
  await page.getByRole('button', { name: 'Auto-save' }).click();
  await stroke(page, 300);
  await page.getByRole('button', { name: 'Back to library' }).click();
  await expect(leaveDialog(page)).toContainText('Auto-save is off');
  await leaveDialog(page).getByRole('button', { name: 'Leave without saving' }).click();
  await expect(page.getByText('No sketches yet')).toBeVisible();
});

test('a sketch whose layers did not all open is not auto-saved over the stored one', async ({ page }) => {
  test.setTimeout(120_000);
  await signUp(page);
  await newSketch(page);
  await page.getByRole('button', { name: 'Got it' }).click();
  await page.getByRole('button', { name: 'Add layer' }).click();
  // Back stores the pending change before it leaves.
  await page.getByRole('button', { name: 'Back to library' }).click();
  await expect(page.getByRole('article', { name: 'Untitled sketch', exact: true })).toBeVisible();

  // The stored document comes back with one layer's pixels unreadable.
  await page.route(/\/rest\/v1\/sketches\?select=canvas_data/, async (route) => {
    const response = await route.fetch();
    const rows = await response.json();
    const row = Array.isArray(rows) ? rows[0] : rows;
    const document = JSON.parse(row.canvas_data);
    document.layers[1].data = 'data:image/png;base64,AAAA';
    row.canvas_data = JSON.stringify(document);
    // The body changes length: the stored answer's own length header must not go with it.
    const headers = { ...response.headers() };
    delete headers['content-length'];
    delete headers['content-encoding'];
    await route.fulfill({ status: response.status(), headers, body: JSON.stringify(rows) });
  });
  await page.getByRole('article', { name: 'Untitled sketch', exact: true }).click();
  await expect(page.getByRole('alert', { name: 'Some layers could not be opened' })).toContainText('1 layer of this sketch could not be opened', {
    timeout: 30_000,
  });
  await expect(page.getByRole('button', { name: 'Auto-save' })).toHaveAttribute('aria-pressed', 'false');

  const writes: string[] = [];
  page.on('request', (request) => {
    if (SKETCH_WRITES.test(request.url()) && request.method() !== 'GET') writes.push(request.method());
  });
  await stroke(page, 500);
  await page.waitForTimeout(1500);
  expect(writes).toEqual([]);
});

test.describe('in the desktop host', () => {
  test.beforeEach(async ({ page }) => {
    // The host's sketch folder, as far as these screens need it.
    await page.addInitScript(() => {
      const files = new Map<string, unknown>();
      (window as unknown as Record<string, unknown>).webkit = {
        messageHandlers: {
          pennymoth: {
            postMessage: async ({ cmd, args }: { cmd: string; args: Record<string, unknown> }) => {
              if (cmd === 'list_local_sketches') return { ok: [] };
              if (cmd === 'write_local_sketch') {
                const sketch = args.sketch as { id: string };
                files.set(sketch.id, sketch);
                return { ok: sketch.id };
              }
              return { ok: null };
            },
          },
        },
      };
    });
  });

  test('a computer sketch offers Local, and its auto-save tip speaks of the computer', async ({ page }) => {
    await signUp(page);
    await newSketch(page, 'Local');
    await expect(page.getByRole('note')).toContainText('on this computer');
    await expect(page.getByRole('note')).not.toContainText('web app');
  });
});
