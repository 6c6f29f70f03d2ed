#!/usr/bin/env bash
# The document's tests: logic under Vitest, screens under Playwright driving
# Debian's Chromium against the built bundle (scripts/build.sh builds it).
source "$(dirname "$0")/lib.sh"
cd "$PM_ROOT/ui"

if [ ! -f dist/index.html ]; then
    log "Building the document for the screen tests"
    npm run --silent build
fi

status=0
log "ui: unit tests"
npm test || status=1
log "ui: screen tests"
npm run e2e || status=1
exit "$status"
