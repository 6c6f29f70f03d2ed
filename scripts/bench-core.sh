#!/usr/bin/env bash
# The document core's benchmarks on a 3840 x 2160 layer, native (Google
# Benchmark) and wasm in Node, in one run. Prints the figures; asserts nothing.
source "$(dirname "$0")/lib.sh"
cd "$PM_ROOT"

bench_build="${PM_BENCH_BUILD:-$PM_ROOT/build-bench}"
wasm_build="${PM_WASM_BUILD:-$PM_ROOT/build-wasm}"

cmake -S "$PM_ROOT" -B "$bench_build" -DCMAKE_BUILD_TYPE=Release -DPM_BUILD_HOST=OFF -DPM_BUILD_SERVER=OFF >/dev/null
cmake --build "$bench_build" --target document_bench -j 2 >/dev/null
"$PM_ROOT/scripts/build-wasm.sh" >/dev/null
cmake --build "$wasm_build" --target pennymoth_bench -j 2 >/dev/null

log "Native"
native_json="$(mktemp)"
"$bench_build/core/document_bench" --benchmark_min_time="${PM_BENCH_MIN_TIME:-0.3}" \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_filter="${PM_BENCH_FILTER:-.}" \
    --benchmark_out="$native_json" --benchmark_out_format=json

log "Wasm in Node"
PM_NATIVE_JSON="$native_json" PM_WASM_BENCH="$wasm_build/bench/pennymoth-bench.mjs" \
    node "$PM_ROOT/core/wasm/tests/bench.mjs"
rm -f "$native_json"

log "Dabs: native rows, portable rows and the wasm build on the same cases"
cmake --build "$bench_build" --target raster_bench -j 2 >/dev/null
cmake --build "$wasm_build" --target pennymoth_kernels -j 2 >/dev/null
dab_json="$(mktemp)"
"$bench_build/core/raster_bench" --benchmark_filter=-Liquify --benchmark_min_time="${PM_BENCH_MIN_TIME:-0.3}" \
    --benchmark_out="$dab_json" --benchmark_out_format=json >/dev/null
PM_NATIVE_DAB_JSON="$dab_json" PM_WASM_BUILD="$wasm_build" node "$PM_ROOT/core/wasm/tests/dab-bench.mjs"
rm -f "$dab_json"

log "Liquify: ms per dab, native and the wasm build on the same cases"
liquify_json="$(mktemp)"
"$bench_build/core/raster_bench" --benchmark_filter=Liquify --benchmark_min_time="${PM_BENCH_MIN_TIME:-0.3}" \
    --benchmark_out="$liquify_json" --benchmark_out_format=json >/dev/null
PM_NATIVE_LIQUIFY_JSON="$liquify_json" PM_WASM_BUILD="$wasm_build" node "$PM_ROOT/core/wasm/tests/liquify-bench.mjs"
rm -f "$liquify_json"
