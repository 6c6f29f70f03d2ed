#!/usr/bin/env bash
# Builds what is missing or stale: the wasm core, the document (which
# bundles the wasm), then the native programs (the host embeds the built
# document). Incremental: a second run only redoes what changed.
#
#   build.sh        everything: programs, tests and benchmarks (the test command)
#   build.sh --run  only what the run command starts: server, document, host
source "$(dirname "$0")/lib.sh"

targets=()
if [ "${1:-}" = "--run" ]; then
    targets=(--target pennymoth)
    [ -f "$PM_ROOT/server/CMakeLists.txt" ] && targets+=(pennymoth-server)
fi

# Warnings are errors in both commands, so going from one to the other never
# changes the compile flags (which would rebuild every native program).
# PM_WERROR=0 turns it off for a machine whose compiler warns about more.
werror=ON
if [ "${PM_WERROR:-}" = "0" ] && [ "${CI:-}" != "true" ]; then
    werror=OFF
fi

if [ -x "$PM_ROOT/scripts/build-wasm.sh" ]; then
    log "Building the wasm core"
    "$PM_ROOT/scripts/build-wasm.sh"
fi

# A configured build dir with the same settings needs no new configuration:
# the build re-runs it by itself when a CMakeLists.txt changes.
if [ -f "$PM_BUILD/CMakeCache.txt" ] && [ -z "${PM_CMAKE_ARGS:-}" ] &&
    grep -qx "PM_WERROR:BOOL=$werror" "$PM_BUILD/CMakeCache.txt"; then
    log "Native programs are configured"
else
    log "Configuring native programs"
    cmake -S "$PM_ROOT" -B "$PM_BUILD" -DPM_WERROR="$werror" ${PM_CMAKE_ARGS:-} >/dev/null
fi

# The document is built with the local backend's address and publishable
# key, which the server makes on its first run; the host then embeds the
# built document. Hence: server, its settings, document, everything else.
if [ -x "$PM_ROOT/scripts/backend.sh" ] && [ -f "$PM_ROOT/server/CMakeLists.txt" ]; then
    log "Building the local backend"
    cmake --build "$PM_BUILD" -j "$(jobs_count)" --target pennymoth-server
    "$PM_ROOT/scripts/backend.sh" init
fi

# What the document is built from: its sources and packages (names, times,
# sizes), the wasm core inside it, the backend settings and VITE_ variables.
document_inputs() {
    (
        cd "$PM_ROOT/ui"
        find . \( -name node_modules -o -name dist -o -name test-results -o -name playwright-report \) -prune \
            -o -type f -printf '%p %T@ %s\n' | LC_ALL=C sort
        cat "$PM_LOCAL/backend.json" 2>/dev/null || true
        env | grep '^VITE_' | LC_ALL=C sort || true
    ) | sha256sum | cut -d' ' -f1
}

if [ -f "$PM_ROOT/ui/package.json" ]; then
    stamp="$PM_BUILD/document-inputs.sha256"
    inputs="$(document_inputs)"
    if [ -f "$PM_ROOT/ui/dist/index.html" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$inputs" ]; then
        log "The document is up to date"
    else
        log "Building the document"
        rm -f "$stamp"
        (cd "$PM_ROOT/ui" && npm run --silent build)
        mkdir -p "$PM_BUILD"
        echo "$inputs" >"$stamp"
    fi
fi

log "Building native programs"
cmake --build "$PM_BUILD" -j "$(jobs_count)" "${targets[@]}"
