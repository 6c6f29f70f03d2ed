/// <reference types="vitest/config" />
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { ICON_STYLESHEET, subsetIconCss, usedIconClasses } from './assets/iconFont.js';

const headScriptPath = fileURLToPath(new URL('./assets/head-script.js', import.meta.url));
const uiRoot = fileURLToPath(new URL('.', import.meta.url));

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

// The icon font's style sheet holds thousands of glyph rules and three
// fallback formats; the bundle keeps the woff2 face and the glyphs that the
// screens name (see assets/iconFont.ts). A class added while the dev server
// runs shows after the style sheet is reloaded.
function iconFontSubset(): Plugin {
  const stylesheet = fileURLToPath(import.meta.resolve(ICON_STYLESHEET));
  return {
    name: 'pennymoth-icon-font-subset',
    enforce: 'pre',
    transform(code, id) {
      if ((id.split('?')[0] ?? '') !== stylesheet) return null;
      return subsetIconCss(code, usedIconClasses(uiRoot));
    },
  };
}

export default defineConfig({
  // Relative asset paths: the host serves the bundle from its own scheme
  // (pennymoth://app/index.html), the browser from any origin.
  base: './',
  publicDir: 'assets/public',
  plugins: [inlineHeadScript(), iconFontSubset(), react(), tailwindcss()],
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
