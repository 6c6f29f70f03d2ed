#!/usr/bin/env bash
# Builds the paint core's wasm module with Debian's emscripten, incrementally,
# into ui/engine/wasm/ (ignored by git) where the engine facade imports it.
source "$(dirname "$0")/lib.sh"

PM_WASM_BUILD="${PM_WASM_BUILD:-$PM_ROOT/build-wasm}"
command -v emcmake >/dev/null || die "emcmake not found: run scripts/setup.sh (package emscripten)"

if [ ! -f "$PM_WASM_BUILD/CMakeCache.txt" ]; then
    emcmake cmake -S "$PM_ROOT/core/wasm" -B "$PM_WASM_BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$PM_WASM_BUILD" --target pennymoth_core -j 2 "$@"
