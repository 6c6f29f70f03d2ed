// Loads an emscripten ES6 module under Node: the output expects CommonJS
// globals and fetches its .wasm, so both are supplied up front.
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

export async function loadModule(mjsPath, factoryName = 'default') {
  globalThis.require ??= createRequire(import.meta.url);
  globalThis.__dirname ??= path.dirname(mjsPath);
  const wasmBinary = readFileSync(mjsPath.replace(/\.m?js$/, '.wasm'));
  const imported = await import(pathToFileURL(mjsPath).href);
  return imported[factoryName]({ wasmBinary });
}

export const coreModulePath = path.resolve(
  process.env.PM_WASM_OUT ?? new URL('../../../ui/engine/wasm', import.meta.url).pathname,
  'pennymoth-core.js',
);
