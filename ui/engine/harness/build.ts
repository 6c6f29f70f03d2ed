// Builds the harness page into a folder, for the engine's browser tests.
import { build } from 'vite';
import { fileURLToPath } from 'node:url';

export async function buildHarness(outDir: string): Promise<void> {
  await build({
    configFile: false,
    root: fileURLToPath(new URL('.', import.meta.url)),
    base: './',
    logLevel: 'error',
    assetsInclude: ['**/*.wasm'],
    build: { outDir, emptyOutDir: true, target: 'es2022' },
  });
}
