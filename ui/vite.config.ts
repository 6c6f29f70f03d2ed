/// <reference types="vitest/config" />
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

const headScriptPath = fileURLToPath(new URL('./assets/head-script.js', import.meta.url));

// The head script must run before the first paint and before any module has
// loaded, so it is inlined into the entry document rather than bundled.
function inlineHeadScript(): Plugin {
  return {
    name: 'pennymoth-inline-head-script',
    transformIndexHtml: {
      order: 'pre',
      handler(html) {
        const source = readFileSync(headScriptPath, 'utf8');
        return html.replace('<!-- head-script -->', `<script>\n${source}</script>`);
      },
    },
  };
}



// Builds without backend settings of their own talk to the local server,
// whose start-up writes its address and key beside the checkout. A missing
// file must not stop a build: the client then points at the default port.
function applyLocalBackendSettings(): void {
  if (process.env.VITE_BACKEND_URL) return;
  let local: { url?: unknown; publishableKey?: unknown; webUrl?: unknown } = {};
  try {
    local = JSON.parse(readFileSync(new URL('../.pennymoth-local/backend.json', import.meta.url), 'utf8'));
  } catch {
    // no local server set up yet
  }
  const text = (value: unknown, fallback: string) => (typeof value === 'string' && value !== '' ? value : fallback);
  process.env.VITE_BACKEND_URL = text(local.url, 'http://127.0.0.1:54321');
  process.env.VITE_BACKEND_KEY ??= text(local.publishableKey, '');
  process.env.VITE_WEB_URL ??= text(local.webUrl, process.env.VITE_BACKEND_URL);
}
applyLocalBackendSettings();

// Every engine the document runs in reads woff2; the icon font's woff and
// eot fallbacks would only add megabytes to the host's embedded bundle.
function iconFontsWoff2Only(): Plugin {
  return {
    name: 'pennymoth-icon-fonts-woff2-only',
    enforce: 'pre',
    transform(code, id) {
      if (!/flaticon-uicons[\\/]css[\\/].*\.css$/.test(id.split('?')[0] ?? '')) return null;
      return code.replace(/,\s*url\([^)]*\.(?:woff|eot)(?:#[^)]*)?\)\s*format\("[^"]*"\)/g, '');
    },
  };
}

export default defineConfig({
  // Relative asset paths: the host serves the bundle from its own scheme
  // (pennymoth://app/index.html), the browser from any origin.
  base: './',
  publicDir: 'assets/public',
  plugins: [inlineHeadScript(), iconFontsWoff2Only(), react(), tailwindcss()],
  // The engine imports the core's emscripten module and its .wasm binary.
  assetsInclude: ['**/*.wasm'],
  server: { host: '127.0.0.1', port: 5173 },
  preview: { host: '127.0.0.1', port: 4178, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    rolldownOptions: {
      // Tailwind's one-pass generation dominates the build by design; the
      // timing notice it triggers on every build is noise.
      checks: { bundlerTimings: false },
      output: {
        assetFileNames(asset) {
          const name = asset.names[0] ?? '';
          // The display font is known to the host and the style sheet by
          // its family name, whatever face stands in for it.
          if (/^fredoka-latin-600-normal/.test(name)) return 'assets/kindergarten-[hash][extname]';
          return 'assets/[name]-[hash][extname]';
        },
      },
    },
  },
  test: {
    environment: 'node',
    include: ['**/*.test.{ts,tsx}'],
    exclude: ['node_modules/**', 'dist/**', 'e2e/**'],
  },
});
