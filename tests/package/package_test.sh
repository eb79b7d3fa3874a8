#!/usr/bin/env bash
# The Debian package as a sysop gets it: built with cpack from a Release
# build, installed with dpkg, the programs found on PATH, the man pages shown
# by man, the demonstration run from the installed programs, and removed
# again. Run as root on a machine where the package may be installed
# (.ci/run does).
#   tests/package/package_test.sh [BUILD_DIR]    default build-release
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build-release}"
fail() { echo "package test: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "must run as root (it installs the package)"

echo "== man -l man/veskoran.8 man/morva.1"
for page in man/veskoran.8 man/morva.1; do
  warned="$(MANPAGER=cat MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)" || fail "man -l $page failed"
  [ -z "$warned" ] || fail "man -l $page warns: $warned"
done

echo "== Release build and package in $build/"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release "-DVESKORAN_WERROR=${VESKORAN_WERROR:-OFF}" >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/veskoran_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/veskoran_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single veskoran_*.deb in $build"
deb="${debs[0]}"
version="$("$build/morva" --version | sed 's/^morva (veskoran) //')"

echo "== $deb"
dpkg-deb -I "$deb"
dpkg-deb -c "$deb"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = veskoran ] || fail "Package is \"$(field Package)\""
[ "$(field Version)" = "$version" ] || fail "Version \"$(field Version)\" is not morva's $version"
field Depends | grep -q "libc6" || fail "Depends \"$(field Depends)\" names no libc6"
field Maintainer | grep -q "veskoran" || fail "Maintainer \"$(field Maintainer)\""
contents="$(dpkg-deb -c "$deb" | awk '{print $6}')"
for path in ./usr/bin/veskoran ./usr/bin/morva ./usr/share/man/man8/veskoran.8.gz \
            ./usr/share/man/man1/morva.1.gz ./usr/share/doc/veskoran/README.md \
            ./usr/share/doc/veskoran/ftn_setup.md ./usr/share/doc/veskoran/copyright \
            ./usr/share/doc/veskoran/LICENSE; do
  grep -qx "$path" <<<"$contents" || fail "$path is not in the package"
done

# Minimal Debian images may keep dpkg from unpacking manuals and documents
# (path-exclude in /etc/dpkg/dpkg.cfg.d); take this package's in all the same.
includes=()
if grep -rqs "^path-exclude" /etc/dpkg/dpkg.cfg.d; then
  echo "== dpkg excludes paths here:"
  grep -rh "^path-exclude" /etc/dpkg/dpkg.cfg.d
  includes=(--path-include='/usr/share/man/man1/morva.1.gz'
            --path-include='/usr/share/man/man8/veskoran.8.gz'
            --path-include='/usr/share/doc/veskoran/*')
fi

echo "== dpkg -i"
dpkg "${includes[@]}" -i "$deb"
trap 'dpkg -r veskoran >/dev/null' EXIT

[ "$(command -v veskoran)" = /usr/bin/veskoran ] || fail "veskoran on PATH is \"$(command -v veskoran)\""
[ "$(command -v morva)" = /usr/bin/morva ] || fail "morva on PATH is \"$(command -v morva)\""
[ "$(morva --version)" = "morva (veskoran) $version" ] || fail "morva --version: $(morva --version)"
# The installed program reads /usr/bin/vesk.CFG, which is not there: exit
# code 2, and not a byte of output.
empty="$(mktemp -d)"
set +e
output="$(cd "$empty" && veskoran 2>&1)"
code=$?
set -e
rm -rf "$empty"
[ "$code" -eq 2 ] && [ -z "$output" ] || fail "veskoran without configuration: code $code, output \"$output\""

echo "== man veskoran, man morva"
warnings="$(mktemp)"
for page in "8 veskoran" "1 morva"; do
  # shellcheck disable=SC2086
  text="$(MANPAGER=cat MANWIDTH=80 man --warnings $page 2>"$warnings")" ||
    fail "man $page failed: $(cat "$warnings")"
  [ ! -s "$warnings" ] || fail "man $page warns: $(cat "$warnings")"
  grep -q "^NAME" <<<"$text" && grep -q "^EXIT STATUS" <<<"$text" || fail "man $page shows: $text"
  head -n 8 <<<"$text"
done
rm -f "$warnings"

echo "== the demonstration from the installed programs"
out="$(mktemp)"
if ! python3 tools/demo_network.py --installed >"$out" 2>&1; then
  cat "$out"; rm -f "$out"; fail "the demonstration from the installed programs failed"
fi
grep -q "^Using /usr/bin/veskoran and /usr/bin/morva.$" "$out" || { cat "$out"; fail "not the installed programs"; }
grep -q "^  yes: what left the remitters equals" "$out" || { cat "$out"; fail "the money check did not pass"; }
tail -n 12 "$out"
rm -f "$out"

echo "== dpkg -r"
trap - EXIT
dpkg -r veskoran
[ ! -e /usr/bin/veskoran ] && [ ! -e /usr/bin/morva ] || fail "dpkg -r left the programs"
echo "package test passed"
