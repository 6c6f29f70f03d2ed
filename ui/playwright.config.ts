import { existsSync } from 'node:fs';
import { defineConfig } from '@playwright/test';

// Another checkout may be testing on this machine at the same time.
const port = Number(process.env.PM_UI_PORT ?? 4178);

if (!existsSync(new URL('./dist/index.html', import.meta.url))) {
  throw new Error('ui/dist is missing: run `npm run build` before `npm run e2e`.');
}

// Debian's Chromium, never a downloaded browser. SwiftShader gives WebGL2
// without a GPU; the rest keeps the browser from reaching for the network.
const chromiumArgs = [
  '--use-angle=swiftshader',
  '--enable-unsafe-swiftshader',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-quic',
  '--no-first-run',
];
if (process.getuid?.() === 0) chromiumArgs.push('--no-sandbox');

export default defineConfig({
  testDir: './e2e',
  testMatch: '**/*.spec.ts',
  fullyParallel: false,
  workers: 1,
  retries: 0,
  timeout: 60_000,
  reporter: [['list']],
  use: {
    baseURL: `http://127.0.0.1:${port}/`,
    browserName: 'chromium',
    headless: true,
    launchOptions: {
      executablePath: '/usr/bin/chromium',
      args: chromiumArgs,
    },
    viewport: { width: 1280, height: 800 },
  },
  webServer: {
    command: `npx vite preview --host 127.0.0.1 --port ${port} --strictPort`,
    url: `http://127.0.0.1:${port}/`,
    reuseExistingServer: false,
    timeout: 60_000,
  },
});
