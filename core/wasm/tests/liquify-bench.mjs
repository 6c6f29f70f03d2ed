// Liquify dab times of the wasm build beside the native ones, on the same cases
// (bench/raster/LiquifyCases.h: a 4K layer, pressure 50, distortion 50):
//   build/core/raster_bench --benchmark_filter=Liquify --benchmark_out=/tmp/liquify.json --benchmark_out_format=json
//   PM_NATIVE_LIQUIFY_JSON=/tmp/liquify.json node core/wasm/tests/liquify-bench.mjs
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { loadModule } from './loadCore.mjs';

const root = new URL('../../..', import.meta.url).pathname;
const kernelsPath = path.resolve(process.env.PM_WASM_BUILD ?? path.join(root, 'build-wasm'), 'kernels/pennymoth-kernels.mjs');
if (!existsSync(kernelsPath)) {
  console.error(`build ${kernelsPath} first (cmake --build build-wasm --target pennymoth_kernels)`);
  process.exit(2);
}
const kernels = await loadModule(kernelsPath);
const minSeconds = Number(process.env.PM_BENCH_MIN_TIME ?? 0.3);
const modes = ['push', 'twirl-left', 'twirl-right', 'pinch', 'expand', 'crystals', 'edge', 'reconstruct'];
const sizes = [8, 80, 240];

// Native milliseconds by "mode/size".
const native = new Map();
if (process.env.PM_NATIVE_LIQUIFY_JSON) {
  const report = JSON.parse(readFileSync(process.env.PM_NATIVE_LIQUIFY_JSON, 'utf8'));
  for (const b of report.benchmarks) {
    const m = /^BM_LiquifyDab\/mode:(\d+)\/size:(\d+)/.exec(b.name);
    if (!m || (b.aggregate_name && b.aggregate_name !== 'median')) continue;
    const scale = { ns: 1e-6, us: 1e-3, ms: 1 }[b.time_unit] ?? 1e-6;
    native.set(`${m[1]}/${m[2]}`, { wall: b.real_time * scale, cpu: b.cpu_time * scale });
  }
}

const fmt = (v) => (v === undefined ? '–' : v < 0.1 ? v.toFixed(4) : v.toFixed(3));
// On a shared machine wall time mostly measures waiting for a core, so the process's
// CPU time over the run is shown too (per dab, in proportion to the dab's share of the run).
console.log('ms per liquify dab on a 3840x2160 layer | size | native wall | native CPU | wasm wall | wasm CPU');
modes.forEach((mode, i) => {
  for (const size of sizes) {
    const cpu0 = process.cpuUsage();
    const t0 = performance.now();
    const wasm = kernels.liquifyDabMs(i, size, minSeconds);
    const wall = performance.now() - t0;
    const used = process.cpuUsage(cpu0);
    const cpu = ((used.user + used.system) / 1000) * (wasm / wall);
    const n = native.get(`${i}/${size}`) ?? {};
    console.log(`${mode} | ${size} | ${fmt(n.wall)} | ${fmt(n.cpu)} | ${fmt(wasm)} | ${fmt(cpu)}`);
  }
});
