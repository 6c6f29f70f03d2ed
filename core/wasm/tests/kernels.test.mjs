// The wasm build draws with the portable rows, natively the CPU's vector rows run: the
// replay scripts must give the same pixels, byte for byte, in both builds.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { loadModule } from './loadCore.mjs';

const root = new URL('../../..', import.meta.url).pathname;
const scripts = path.join(root, 'core/tools/tests/scripts');
const kernelsPath = path.resolve(process.env.PM_WASM_BUILD ?? path.join(root, 'build-wasm'), 'kernels/pennymoth-kernels.mjs');
const replayPath = path.resolve(process.env.PM_BUILD ?? path.join(root, 'build'), 'core/tools/pm_replay');

test('replay scripts draw the same pixels natively and in wasm', async (t) => {
  if (!existsSync(replayPath)) return t.skip(`no native pm_replay at ${replayPath}`);
  assert.ok(existsSync(kernelsPath), `build ${kernelsPath} (cmake --build build-wasm --target pennymoth_kernels)`);
  const kernels = await loadModule(kernelsPath);
  const names = readdirSync(scripts).filter((n) => n.endsWith('.json'));
  assert.ok(names.length >= 5);
  for (const name of names) {
    const file = path.join(scripts, name);
    const native = execFileSync(replayPath, [file, '--digest']).toString().trim();
    const wasm = kernels.replayDigest(readFileSync(file, 'utf8'));
    assert.match(wasm, /^composite:[0-9a-f]{16}/);
    assert.equal(wasm, native, name);
  }
});
