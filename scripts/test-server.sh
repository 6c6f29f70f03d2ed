#!/usr/bin/env bash
# The server's tests: C++ unit tests (CTest label "server"), then the
# integration tests that drive the running backend with the real client.
# Starts the local backend itself when it is not running, and stops it again.
source "$(dirname "$0")/lib.sh"
cd "$PM_ROOT"

status=0
log "Server unit tests"
ctest --test-dir "$PM_BUILD" -L server --output-on-failure || status=1

# Every parser of client input has a libFuzzer target, each run for a bounded
# time from its seed corpus.
FUZZ_SECONDS="${PM_FUZZ_SECONDS:-30}"
FUZZ_BUILD="${PM_BUILD}-server-fuzz"
log "Building server fuzz targets"
mapfile -t targets < <(sed -n 's/^    \([a-z_]*\)_fuzz$/\1/p' "$PM_ROOT/server/fuzz/CMakeLists.txt")
CC=clang-14 CXX=clang++-14 cmake -S "$PM_ROOT" -B "$FUZZ_BUILD" \
    -DPM_BUILD_CORE=OFF -DPM_BUILD_HOST=OFF -DPM_BUILD_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$FUZZ_BUILD" -j "$(jobs_count)" --target "${targets[@]/%/_fuzz}" >/dev/null || status=1
for target in "${targets[@]}"; do
    log "Fuzzing $target for ${FUZZ_SECONDS}s"
    work="$(mktemp -d)"
    mkdir -p "$PM_ROOT/server/fuzz/corpus/$target"
    if ! (cd "$work" && "$FUZZ_BUILD/server/fuzz/${target}_fuzz" -max_total_time="$FUZZ_SECONDS" \
        -max_len=300000 -artifact_prefix="$FUZZ_BUILD/" "$work" "$PM_ROOT/server/fuzz/corpus/$target" 2>&1 |
        tail -n 2); then
        warn "$target fuzzing found a failure; the input is in $FUZZ_BUILD/"
        status=1
    fi
    rm -rf "$work"
done

started=0
if ! "$PM_ROOT/scripts/backend.sh" status >/dev/null 2>&1; then
    "$PM_ROOT/scripts/backend.sh" start
    started=1
fi
stop() {
    if ((started)); then
        "$PM_ROOT/scripts/backend.sh" stop || true
    fi
}
trap stop EXIT

log "Server integration tests"
(
    cd "$PM_ROOT/server/tests/js"
    node run-tests.js
) || status=1
exit $status
