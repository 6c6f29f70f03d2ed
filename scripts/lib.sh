# Shared helpers for the project's scripts. Source it; do not run it.
set -euo pipefail

PM_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PM_BUILD="${PM_BUILD:-$PM_ROOT/build}"
PM_LOCAL="$PM_ROOT/.pennymoth-local"
export PM_ROOT PM_BUILD PM_LOCAL

log() { printf '\033[1;34m==>\033[0m %s\n' "$*" >&2; }
warn() { printf '\033[1;33m!!\033[0m %s\n' "$*" >&2; }
die() {
    printf '\033[1;31mxx\033[0m %s\n' "$*" >&2
    exit 1
}

# Debian's emscripten runs its JS linker under the machine's Node, which
# only finds Debian's node modules through NODE_PATH.
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"

jobs_count() { nproc 2>/dev/null || echo 2; }

# Starts the local backend for the rest of the calling script and stops it
# when that script exits (only what this script started).
start_backend_until_exit() {
    [ -x "$PM_ROOT/scripts/backend.sh" ] || return 0
    trap '"$PM_ROOT/scripts/backend.sh" stop || true' EXIT
    log "Starting the local backend"
    "$PM_ROOT/scripts/backend.sh" start
}
