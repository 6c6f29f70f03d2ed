#!/usr/bin/env bash
# The server's tests: C++ unit tests (CTest label "server"), then the
# integration tests that drive the running backend with the real client.
# Starts the local backend itself when it is not running, and stops it again.
source "$(dirname "$0")/lib.sh"
cd "$PM_ROOT"

status=0
log "Server unit tests"
ctest --test-dir "$PM_BUILD" -L server --output-on-failure || status=1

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
    # Files run one after another in this order; the fault tests restart
    # the server and the database, so they come last.
    node --test --test-concurrency=1 tests/auth.test.js tests/rest.test.js tests/realtime.test.js \
        tests/webapi.test.js tests/faults.test.js
) || status=1
exit $status
