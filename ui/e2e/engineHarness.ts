import { readFile } from 'node:fs/promises';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Page } from '@playwright/test';
import { buildHarness } from '../engine/harness/build';

const TYPES: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.wasm': 'application/wasm',
  '.css': 'text/css',
};

let built: Promise<string> | null = null;

/** Builds the engine harness once per test run. */
export function harnessDir(): Promise<string> {
  built ??= (async () => {
    const dir = mkdtempSync(path.join(tmpdir(), 'pm-engine-harness-'));
    await buildHarness(dir);
    return dir;
  })();
  return built;
}

/** Opens the harness page on the preview server's origin, its files served from the build. */
export async function openHarness(page: Page): Promise<void> {
  const dir = await harnessDir();
  await page.route('**/engine-harness/**', async (route) => {
    const rel = new URL(route.request().url()).pathname.replace(/^\/engine-harness\//, '');
    const file = path.join(dir, path.normalize(rel));
    if (!file.startsWith(dir)) return route.fulfill({ status: 404 });
    try {
      const body = await readFile(file);
      await route.fulfill({ status: 200, body, contentType: TYPES[path.extname(file)] ?? 'application/octet-stream' });
    } catch {
      await route.fulfill({ status: 404 });
    }
  });
  await page.goto('/engine-harness/index.html');
  await page.evaluate(() => window.pm.ready);
}
