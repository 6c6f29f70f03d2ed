// Prints how long a catalogue of 500 community fonts takes to show its first page, and how
// many font files the page fetched to do it. A measurement, not a check.
import { readFileSync } from 'node:fs';
import { backendMissing, freshEmail, PASSWORD, signUp } from '../e2e/backend';
import { expect, test } from '../e2e/fixtures';

const FONTS = 500;

test.beforeAll(async () => {
  const missing = await backendMissing();
  test.skip(missing !== null, `needs the local backend: ${missing}`);
});

async function seedCatalogue(): Promise<void> {
  const { url, publishableKey } = JSON.parse(readFileSync(new URL('../../.pennymoth-local/backend.json', import.meta.url), 'utf8'));
  const headers = { apikey: publishableKey, 'content-type': 'application/json' };
  const signup = await fetch(`${url}/auth/v1/signup`, { method: 'POST', headers, body: JSON.stringify({ email: freshEmail(), password: PASSWORD }) });
  const { access_token: token } = (await signup.json()) as { access_token: string };
  // A real 380 KB font in every row, so the rows weigh what real ones do.
  const file = `data:font/ttf;base64,${readFileSync('/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf').toString('base64')}`;
  for (let start = 0; start < FONTS; start += 10) {
    const rows = Array.from({ length: 10 }, (_, i) => ({
      name: `Bench font ${start + i}`,
      description: 'A font of the benchmark catalogue',
      font_style: ['serif', 'sans', 'decorative'][(start + i) % 3],
      file_url: file,
      file_key: `bench-${start + i}`,
      file_name: 'bench.ttf',
    }));
    const res = await fetch(`${url}/rest/v1/community_fonts`, {
      method: 'POST',
      headers: { ...headers, authorization: `Bearer ${token}`, prefer: 'return=minimal' },
      body: JSON.stringify(rows),
    });
    if (!res.ok) throw new Error(`seeding answered ${res.status}: ${await res.text()}`);
  }
}

test('first page of a 500-font community catalogue', async ({ page }) => {
  test.setTimeout(300_000);
  // A catalogue seeded by an earlier run may be measured again as it is.
  if (!process.env.PM_BENCH_FONTS_SEEDED) await seedCatalogue();
  await signUp(page);
  let fileBytes = 0;
  let fileRequests = 0;
  page.on('response', async (res) => {
    if (!res.url().includes('/rest/v1/community_fonts') || !res.url().includes('file_url')) return;
    fileRequests += 1;
    fileBytes += (await res.body().catch(() => Buffer.alloc(0))).length;
  });
  const opened = Date.now();
  await page.getByRole('button', { name: 'Font Hub' }).click();
  await expect(page.getByRole('tab', { name: 'Community' })).toBeVisible({ timeout: 60_000 });
  const hubReady = Date.now() - opened;
  // Timed inside the page, from the click to the frame that holds the cards and to the
  // first preview set in its own font.
  await page.evaluate(() => {
    const w = window as unknown as { benchCards?: number; benchPreview?: number };
    const tab = [...document.querySelectorAll('[role="tab"]')].find((t) => t.textContent?.includes('Community'));
    tab?.addEventListener('click', () => {
      const started = performance.now();
      const watch = () => {
        const card = document.querySelector('[data-testid="community-font"]');
        if (card && w.benchCards === undefined) w.benchCards = performance.now() - started;
        if (card?.querySelector('[data-font-ready]')) w.benchPreview = performance.now() - started;
        else requestAnimationFrame(watch);
      };
      requestAnimationFrame(watch);
    });
  });
  await page.getByRole('tab', { name: 'Community' }).click();
  await expect(page.getByTestId('community-font').first().locator('[data-font-ready]')).toBeVisible({ timeout: 60_000 });
  await page.waitForTimeout(Number(process.env.PM_BENCH_SETTLE_MS ?? 1000));
  const { cards, preview } = await page.evaluate(() => {
    const w = window as unknown as { benchCards?: number; benchPreview?: number };
    return { cards: Math.round(w.benchCards ?? -1), preview: Math.round(w.benchPreview ?? -1) };
  });
  const shown = await page.getByTestId('community-font').count();
  const ready = await page.locator('[data-testid="community-font"] [data-font-ready]').count();
  console.log(
    `[bench] community catalogue of ${FONTS}+ fonts: hub loaded in ${hubReady} ms; first page (${shown} cards) ${cards} ms after ` +
      `choosing the tab, first preview in its font at ${preview} ms; ${ready} previews loaded, ` +
      `${fileRequests} file requests, ${(fileBytes / 1048576).toFixed(1)} MiB of files`,
  );
});
