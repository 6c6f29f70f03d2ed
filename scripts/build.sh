#!/usr/bin/env bash
# Builds everything that is missing or stale: the wasm core, the document
# (which bundles the wasm), then the native programs (the host embeds the
# built document). Incremental: a second run only redoes what changed.
source "$(dirname "$0")/lib.sh"

werror=OFF
if [ "${CI:-}" = "true" ] || [ "${PM_WERROR:-}" = "1" ]; then
    werror=ON
fi

if [ -x "$PM_ROOT/scripts/build-wasm.sh" ]; then
    log "Building the wasm core"
    "$PM_ROOT/scripts/build-wasm.sh"
fi

log "Configuring native programs"
cmake -S "$PM_ROOT" -B "$PM_BUILD" -DPM_WERROR="$werror" ${PM_CMAKE_ARGS:-} >/dev/null

# The document is built with the local backend's address and publishable
# key, which the server makes on its first run; the host then embeds the
# built document. Hence: server, its settings, document, everything else.
if [ -x "$PM_ROOT/scripts/backend.sh" ] && [ -f "$PM_ROOT/server/CMakeLists.txt" ]; then
    log "Building the local backend"
    cmake --build "$PM_BUILD" -j "$(jobs_count)" --target pennymoth-server
    "$PM_ROOT/scripts/backend.sh" init
fi

if [ -f "$PM_ROOT/ui/package.json" ]; then
    log "Building the document"
    (cd "$PM_ROOT/ui" && npm run --silent build)
fi

log "Building native programs"
cmake --build "$PM_BUILD" -j "$(jobs_count)"
