#!/usr/bin/env bash
# Installs what the project needs: Debian packages named in
# scripts/packages/*.txt and the npm packages of every folder listed in
# scripts/packages/npm-dirs.txt. Anything already present is skipped.
source "$(dirname "$0")/lib.sh"

apt_wanted() {
    local list
    for list in "$PM_ROOT"/scripts/packages/*.txt; do
        [ "$(basename "$list")" = npm-dirs.txt ] || cat "$list"
    done | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$' | sort -u
}

install_apt() {
    local wanted=() missing=() installed
    mapfile -t wanted < <(apt_wanted)
    ((${#wanted[@]})) || return 0
    # One query for all of them: a query per package costs seconds on a busy machine.
    installed="$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${wanted[@]}" 2>/dev/null |
        awk '$2 == "ii" { print $1 }' | sort -u || true)"
    mapfile -t missing < <(comm -23 <(printf '%s\n' "${wanted[@]}") <(printf '%s\n' "$installed"))
    if ((${#missing[@]} == 0)); then
        return
    fi
    log "Installing Debian packages: ${missing[*]}"
    local sudo=""
    if [ "$(id -u)" != 0 ]; then
        sudo="sudo"
    fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

install_npm() {
    local dir stamp sum
    [ -f "$PM_ROOT/scripts/packages/npm-dirs.txt" ] || return 0
    while read -r dir; do
        dir="${dir%%#*}"
        dir="$(echo "$dir" | xargs)"
        [ -n "$dir" ] || continue
        [ -f "$PM_ROOT/$dir/package-lock.json" ] || continue
        stamp="$PM_ROOT/$dir/node_modules/.pm-lock-sum"
        sum="$(sha256sum "$PM_ROOT/$dir/package-lock.json" | cut -d' ' -f1)"
        if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$sum" ]; then
            continue
        fi
        log "Installing npm packages in $dir"
        (cd "$PM_ROOT/$dir" && npm ci --no-audit --no-fund --loglevel=error)
        echo "$sum" >"$stamp"
    done <"$PM_ROOT/scripts/packages/npm-dirs.txt"
}

install_node() {
    # The machine image ships Node 20; only a bare system falls back to
    # Debian's own packages.
    if command -v node >/dev/null && command -v npm >/dev/null; then
        return
    fi
    log "Installing Node.js from Debian"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq nodejs npm
}

install_apt
install_node
install_npm
