#!/usr/bin/env bash
# The paint core's tests: native GoogleTest suites, the wasm module in Node,
# then every fuzz target for a bounded time.
source "$(dirname "$0")/lib.sh"
cd "$PM_ROOT"

status=0

log "Core: native tests"
ctest --test-dir "$PM_BUILD" -L core --output-on-failure || status=1

log "Core: wasm module in Node"
"$PM_ROOT/scripts/build-wasm.sh" >/dev/null
cmake --build "${PM_WASM_BUILD:-$PM_ROOT/build-wasm}" --target pennymoth_kernels -j 2 >/dev/null
node --test "$PM_ROOT"/core/wasm/tests/*.test.mjs || status=1

if command -v clang++-14 >/dev/null; then
    fuzz_build="${PM_FUZZ_BUILD:-$PM_ROOT/build-fuzz}"
    log "Core: fuzz targets (${PM_FUZZ_SECONDS:-30} s each)"
    CC=clang-14 CXX=clang++-14 cmake -S "$PM_ROOT" -B "$fuzz_build" -DPM_BUILD_FUZZ=ON \
        -DPM_BUILD_HOST=OFF -DPM_BUILD_SERVER=OFF >/dev/null
    mapfile -t targets < <(sed -n 's/^add_executable(\([a-z_]*_fuzz\).*/\1/p' "$PM_ROOT"/core/fuzz/CMakeLists.txt)
    cmake --build "$fuzz_build" --target "${targets[@]}" -j 2 >/dev/null
    for target in "${targets[@]}"; do
        work="$(mktemp -d)"
        seeds="$PM_ROOT/core/fuzz/corpus/$target"
        if "$fuzz_build/core/fuzz/$target" -max_total_time="${PM_FUZZ_SECONDS:-30}" -max_len=65536 \
            -artifact_prefix="$work/" "$work" ${seeds:+$( [ -d "$seeds" ] && echo "$seeds")} >"$work/log" 2>&1; then
            echo "fuzz $target: $(grep -o 'Done [0-9]* runs' "$work/log" || echo done)"
        else
            tail -40 "$work/log"
            warn "fuzz $target found a failure (inputs in $work)"
            status=1
            continue
        fi
        rm -rf "$work"
    done
else
    warn "clang++-14 missing: fuzz targets skipped"
fi

exit $status
