#!/usr/bin/env bash
# The one test command: installs, checks style, builds, then runs every
# program's tests. A failing step does not stop the others; the exit code
# says whether all passed.
source "$(dirname "$0")/lib.sh"
cd "$PM_ROOT"

"$PM_ROOT/scripts/setup.sh"
"$PM_ROOT/scripts/check-style.sh"
"$PM_ROOT/scripts/build.sh"

start_backend_until_exit

passed=()
failed=()
for step in core host server ui; do
    script="$PM_ROOT/scripts/test-$step.sh"
    if [ ! -x "$script" ]; then
        # A suite that cannot run has not passed.
        warn "$step tests missing: $script is not an executable script"
        failed+=("$step")
        continue
    fi
    log "Testing: $step"
    if "$script"; then
        passed+=("$step")
    else
        failed+=("$step")
        warn "$step tests failed"
    fi
done

log "Passed: ${passed[*]:-none}"
if ((${#failed[@]})); then
    die "Failed: ${failed[*]}"
fi
