// Dab throughput of the wasm build (the portable rows the app runs) on the cases of the
// native raster benchmark, printed beside the native figures when a raster_bench JSON
// report is given:
//   build/core/raster_bench --benchmark_out=/tmp/dabs.json --benchmark_out_format=json
//   PM_NATIVE_DAB_JSON=/tmp/dabs.json node core/wasm/tests/dab-bench.mjs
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
const minSeconds = Number(process.env.PM_BENCH_MIN_TIME ?? 0.5);

// Native counters by case: "RoundDab/4/100" -> { best, portable, libmypaint }.
const native = new Map();
if (process.env.PM_NATIVE_DAB_JSON) {
  const report = JSON.parse(readFileSync(process.env.PM_NATIVE_DAB_JSON, 'utf8'));
  for (const b of report.benchmarks) {
    const m = /^BM_(RoundDab|PressureDab)(PortableRows)?\/radius:(\d+)\/hardness%:(\d+)/.exec(b.name);
    if (!m || (b.aggregate_name && b.aggregate_name !== 'median')) continue;
    const key = `${m[1]}/${m[3]}/${m[4]}`;
    const entry = native.get(key) ?? {};
    if (m[2]) entry.portable = b.ours_dabs_per_s;
    else {
      entry.best = b.ours_dabs_per_s;
      entry.libmypaint = b.libmypaint_dabs_per_s;
    }
    native.set(key, entry);
  }
}

const fmt = (v) => (!v ? '–' : v >= 10000 ? `${(v / 1000).toFixed(0)}k` : v.toFixed(0));
const cases = [];
for (const kind of ['RoundDab', 'PressureDab'])
  for (const radius of kind === 'RoundDab' ? [4, 16, 32, 64] : [4, 16, 64])
    for (const hardness of [100, 50]) cases.push({ kind, radius, hardness });

console.log('dabs/s on a 3840x2160 layer | native best rows | native portable rows | wasm (Node) | libmypaint');
for (const c of cases) {
  const wasm = kernels.dabsPerSecond(c.kind === 'PressureDab' ? 'pressure' : 'round', c.radius, c.hardness, minSeconds);
  const n = native.get(`${c.kind}/${c.radius}/${c.hardness}`) ?? {};
  console.log(`${c.kind} r${c.radius} h${c.hardness}% | ${fmt(n.best)} | ${fmt(n.portable)} | ${fmt(wasm)} | ${fmt(n.libmypaint)}`);
}
