// Prints how long a catalogue of 2,000 community brushes takes to show its first page.
// A measurement, not a check: it fails only when the page never shows.
import { readFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { backendMissing, freshEmail, PASSWORD, signUp } from './backend';
import { expect, test } from './fixtures';

const BRUSHES = 2000;

test.beforeAll(async () => {
  const missing = await backendMissing();
  test.skip(missing !== null, `needs the local backend: ${missing}`);
});

// A 280 × 40 striped PNG, about the size of a real preview strip.
function previewPng(): string {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf: Buffer) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff]! ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type: string, data: Buffer) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const [w, h] = [280, 40];
  const header = Buffer.alloc(13);
  header.writeUInt32BE(w, 0);
  header.writeUInt32BE(h, 4);
  header.set([8, 6, 0, 0, 0], 8);
  const raw = Buffer.alloc((w * 4 + 1) * h);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) raw.set([17, 17, 17, (x * 7 + y * 13) % 255], y * (w * 4 + 1) + 1 + x * 4);
  const png = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
  return `data:image/png;base64,${png.toString('base64')}`;
}

async function seedCatalogue(): Promise<void> {
  const { url, publishableKey } = JSON.parse(readFileSync(new URL('../../.pennymoth-local/backend.json', import.meta.url), 'utf8'));
  const headers = { apikey: publishableKey, 'content-type': 'application/json' };
  const email = freshEmail();
  const signup = await fetch(`${url}/auth/v1/signup`, { method: 'POST', headers, body: JSON.stringify({ email, password: PASSWORD }) });
  const { access_token: token } = (await signup.json()) as { access_token: string };
  const preview = previewPng();
  for (let start = 0; start < BRUSHES; start += 200) {
    const rows = Array.from({ length: 200 }, (_, i) => ({
      name: `Bench brush ${start + i}`,
      description: 'A brush of the benchmark catalogue',
      settings: { spacing: (start + i) % 40, jitter: 5 },
      preview_data_url: preview,
    }));
    const res = await fetch(`${url}/rest/v1/community_brushes`, {
      method: 'POST',
      headers: { ...headers, authorization: `Bearer ${token}` },
      body: JSON.stringify(rows),
    });
    if (!res.ok) throw new Error(`seeding answered ${res.status}: ${await res.text()}`);
  }
}

test('first page of a 2,000-brush community catalogue', async ({ page }) => {
  test.setTimeout(180_000);
  // A catalogue seeded by an earlier run may be measured again as it is, so that two builds
  // are compared over the same rows.
  if (!process.env.PM_BENCH_BRUSHES_SEEDED) await seedCatalogue();
  await signUp(page);
  await page.getByRole('button', { name: 'Brush Hub' }).click();
  const opened = Date.now();
  await expect(page.getByRole('tab', { name: 'Community' })).toBeVisible({ timeout: 60_000 });
  const hubReady = Date.now() - opened;
  // Timed inside the page, from the click to the frame that holds the cards, so the
  // test driver's polling does not count.
  await page.evaluate(() => {
    const w = window as unknown as { benchCards?: number; benchPreviews?: number };
    const tab = [...document.querySelectorAll('[role="tab"]')].find((t) => t.textContent?.includes('Community'));
    tab?.addEventListener('click', () => {
      const started = performance.now();
      const watch = () => {
        const card = document.querySelector('[data-testid="community-brush"]');
        if (card && w.benchCards === undefined) w.benchCards = performance.now() - started;
        if (card?.querySelector('img')) w.benchPreviews = performance.now() - started;
        else requestAnimationFrame(watch);
      };
      requestAnimationFrame(watch);
    });
  });
  const clicked = Date.now();
  await page.getByRole('tab', { name: 'Community' }).click();
  await expect(page.getByTestId('community-brush').first().locator('img')).toBeVisible();
  const previewsSeen = Date.now() - clicked;
  const { firstCards, firstPreviews } = await page.evaluate(() => {
    const w = window as unknown as { benchCards?: number; benchPreviews?: number };
    return { firstCards: Math.round(w.benchCards ?? -1), firstPreviews: Math.round(w.benchPreviews ?? -1) };
  });
  const shown = await page.getByTestId('community-brush').count();
  console.log(
    `[bench] community catalogue of ${BRUSHES}+ brushes: hub loaded in ${hubReady} ms; ` +
      `first page (${shown} cards) ${firstCards} ms after choosing the tab, previews in ${firstPreviews >= 0 ? firstPreviews : previewsSeen} ms; ` +
      `open-to-first-page ${hubReady + firstCards} ms`,
  );
});

test('creator result strip redraw after a slider change', async ({ page }) => {
  await signUp(page);
  await page.getByRole('button', { name: 'Brush Hub' }).click();
  await page.getByRole('tab', { name: 'Create' }).click();
  const strip = page.getByTestId('creator-result');
  await expect(strip).not.toHaveAttribute('data-render-ms', '');
  const spacing = page.getByRole('slider', { name: 'Spacing' });
  await spacing.focus();
  const times: number[] = [];
  for (let i = 0; i < 20; i++) {
    const before = await strip.getAttribute('data-render-count');
    await page.keyboard.press('ArrowRight');
    await expect(strip).not.toHaveAttribute('data-render-count', before ?? '');
    times.push(Number(await strip.getAttribute('data-render-ms')));
  }
  times.sort((a, b) => a - b);
  console.log(
    `[bench] creator result strip redraw after a slider step (core renderer, 20 steps): ` +
      `median ${times[10]!.toFixed(1)} ms, max ${times[19]!.toFixed(1)} ms`,
  );
});
