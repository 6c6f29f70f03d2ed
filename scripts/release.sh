#!/usr/bin/env bash
# Makes a signed release of the desktop app that the host's updater installs:
# a relocatable folder (bin/pennymoth with the document inside it, the icon,
# VERSION) packed as a ustar .tar.gz, its minisign signature, and update.json
# in the releases folder, which the local server serves at
# /desktop/update.json and /desktop/releases/<file>.
#
#   release.sh VERSION [--releases DIR] [--no-manifest]
#
# The signing key is a development key made on first use in
# .pennymoth-local/update-signing/ (never committed; the secret is 0600). The
# host takes its public key as a build setting: a build configured after the
# key exists trusts it (see apps/desktop/CMakeLists.txt).
source "$(dirname "$0")/lib.sh"

version="${1:-}"
shift || true
releases="$PM_LOCAL/releases"
manifest=1
while [ $# -gt 0 ]; do
    case "$1" in
    --releases) releases="$2"; shift 2 ;;
    --no-manifest) manifest=0; shift ;;
    *) die "unknown option $1" ;;
    esac
done
[[ "$version" =~ ^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?$ ]] ||
    die "usage: release.sh VERSION (like 0.1.6) [--releases DIR] [--no-manifest]"

build="${PM_RELEASE_BUILD:-$PM_ROOT/build-release}"
keys="$PM_LOCAL/update-signing"
configure() {
    cmake -S "$PM_ROOT" -B "$build" -DCMAKE_BUILD_TYPE="${PM_RELEASE_BUILD_TYPE:-RelWithDebInfo}" -DPM_WERROR=ON -DPM_BUILD_CORE=OFF \
        -DPM_BUILD_SERVER=OFF -DPM_APP_VERSION="$version" ${PM_CMAKE_ARGS:-} >/dev/null
}

log "Configuring the release build of $version in $build"
configure
cmake --build "$build" --target pm_update_sign -j2 >/dev/null

if [ ! -f "$keys/minisign.key" ]; then
    log "Making the development update-signing key in $keys"
    mkdir -p "$keys"
    chmod 0700 "$keys"
    "$build/apps/desktop/pm_update_sign" keygen "$keys/minisign.key" "$keys/minisign.pub"
    "$build/apps/desktop/pm_update_sign" setting "$keys/minisign.pub" >"$keys/minisign.pub.setting"
    configure # so this build trusts the key it is signed with
fi
chmod 0600 "$keys/minisign.key"

log "Building pennymoth $version"
cmake --build "$build" --target pennymoth -j2 >/dev/null

name="pennymoth-$version-linux-x86_64.tar.gz"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/bin" "$stage/share/icons" "$releases"
install -m 0755 "$build/apps/desktop/pennymoth" "$stage/bin/pennymoth"
install -m 0644 "$PM_ROOT/apps/desktop/icons/128x128.png" "$stage/share/icons/pennymoth.png"
printf '%s\n' "$version" >"$stage/VERSION"
tar --format=ustar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 \
    -C "$stage" -czf "$releases/$name.tmp" bin share VERSION
mv "$releases/$name.tmp" "$releases/$name"

log "Signing $name"
# The version inside the signed comment is what the updater trusts.
"$build/apps/desktop/pm_update_sign" sign "$keys/minisign.key" "$releases/$name" \
    "timestamp:$(date +%s)	file:$name	version:$version"

if [ "$manifest" = 1 ]; then
    size=$(stat -c %s "$releases/$name")
    signature=$("$build/apps/desktop/pm_update_sign" encode "$releases/$name.minisig")
    cat >"$releases/update.json.tmp" <<JSON
{
  "version": "$version",
  "notes": "Pennymoth $version",
  "pub_date": "$(date -u +%Y-%m-%dT%H:%M:%SZ)",
  "platforms": {
    "linux-x86_64": {
      "url": "releases/$name",
      "size": $size,
      "signature": "$signature"
    }
  }
}
JSON
    mv "$releases/update.json.tmp" "$releases/update.json"
fi
log "Release $version: $releases/$name"
echo "$releases/$name"
