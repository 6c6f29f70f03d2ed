#!/usr/bin/env bash
# The one run command: installs and builds what is missing, starts the
# local backend, opens the Pennymoth window, and stops what it started
# when the window closes.
source "$(dirname "$0")/lib.sh"
cd "$PM_ROOT"

"$PM_ROOT/scripts/setup.sh"
"$PM_ROOT/scripts/build.sh" --run

start_backend_until_exit

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    cat >&2 <<'MSG'
No display found. To see the window without a desktop, run it under Xvfb:
    xvfb-run -a make run
or open the document in a browser:
    cd ui && npm run dev
MSG
    exit 1
fi
"$PM_BUILD/apps/desktop/pennymoth" "$@"
