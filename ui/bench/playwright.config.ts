import { fileURLToPath } from 'node:url';
import { defineConfig } from '@playwright/test';
import base from '../playwright.config';

// The preview server must run from ui/, where the bundle and Vite's config are.
const ui = fileURLToPath(new URL('..', import.meta.url));

export default defineConfig({
  ...base,
  testDir: '.',
  testMatch: '**/*.bench.ts',
  timeout: 300_000,
  webServer: { ...(base.webServer as object), command: `npx vite preview --host 127.0.0.1 --port ${process.env.PM_UI_PORT ?? 4178} --strictPort`, cwd: ui } as typeof base.webServer,
});
