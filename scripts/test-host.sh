#!/usr/bin/env bash
# The desktop host's tests: unit tests and the end-to-end window test (CTest
# label `host`, from the main build), then a bounded run of each fuzz target
# from a separate clang build.
source "$(dirname "$0")/lib.sh"

FUZZ_SECONDS="${PM_FUZZ_SECONDS:-30}"
FUZZ_BUILD="${PM_BUILD}-host-fuzz"

status=0

log "Host unit and window tests"
if ! ctest --test-dir "$PM_BUILD" -L host --output-on-failure; then
    status=1
fi

log "Building host fuzz targets"
CC=clang-14 CXX=clang++-14 cmake -S "$PM_ROOT" -B "$FUZZ_BUILD" \
    -DPM_BUILD_CORE=OFF -DPM_BUILD_SERVER=OFF -DPM_BUILD_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$FUZZ_BUILD" -j "$(jobs_count)" --target local_sketch_file_fuzz callback_request_fuzz

for target in local_sketch_file callback_request; do
    log "Fuzzing $target for ${FUZZ_SECONDS}s"
    work="$(mktemp -d)"
    # The seed corpus stays untouched; new inputs go to a scratch folder.
    if ! (cd "$work" && "$FUZZ_BUILD/apps/desktop/fuzz/${target}_fuzz" -max_total_time="$FUZZ_SECONDS" \
        -max_len=10000 -artifact_prefix="$FUZZ_BUILD/" "$work" "$PM_ROOT/apps/desktop/fuzz/corpus/$target" 2>&1 |
        tail -n 4); then
        warn "$target fuzzing found a failure; the input is in $FUZZ_BUILD/"
        status=1
    fi
    rm -rf "$work"
done

exit "$status"
