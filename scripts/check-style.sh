#!/usr/bin/env bash
# Fails when C++ formatting or the document's lint and type checks drift.
source "$(dirname "$0")/lib.sh"
cd "$PM_ROOT"

log "Checking C++ formatting"
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' '*.hpp' '*.cc' | grep -v '/third_party/' || true)
if ((${#files[@]})); then
    clang-format --dry-run -Werror "${files[@]}"
fi

if [ -f ui/package.json ]; then
    log "Linting and type-checking the document"
    (cd ui && npm run --silent lint && npm run --silent typecheck)
fi
