// Runs the wasm benchmark scenarios and prints them beside the native figures.
import { readFileSync } from 'node:fs';
import { loadModule } from './loadCore.mjs';

const bench = await loadModule(process.env.PM_WASM_BENCH);
const iterations = Number(process.env.PM_BENCH_ITERATIONS ?? 20);
const wasm = {
  ...(process.env.PM_BENCH_ONLY === 'selection' ? {} : JSON.parse(bench.runAll(iterations))),
  ...JSON.parse(bench.runSelection(iterations)),
};
const native = {};
for (const b of JSON.parse(readFileSync(process.env.PM_NATIVE_JSON, 'utf8')).benchmarks) {
  // Medians of the repetitions, in milliseconds as the suite reports them.
  if (b.aggregate_name === 'median') native[b.run_name] = b.real_time;
}
console.log('scenario (3840x2160, median)  native ms   wasm ms   wasm/native');
for (const [name, ms] of Object.entries(wasm)) {
  const n = native[name] ?? NaN;
  console.log(`${name.padEnd(30)}${n.toFixed(2).padStart(9)}${ms.toFixed(2).padStart(10)}${(ms / n).toFixed(2).padStart(13)}`);
}
