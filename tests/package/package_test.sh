#!/usr/bin/env bash
# The Debian package as a sysop gets it: built with cpack from a Release
# build and checked with lintian; installed with dpkg; the programs found on
# PATH, the man pages shown by man; a bank set up with the installed morva
# init (its program a link to the installed one); the FidoNet network run
# from the installed programs and the installed example configurations and
# event script; the demonstration run from the installed programs; an
# upgrade to a package of a higher version, which the bank then runs; and
# the package purged again. Run as root on a machine where the package may
# be installed (.ci/run does).
#   tests/package/package_test.sh [BUILD_DIR]    default build-release
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build-release}"
fail() { echo "package test: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "must run as root (it installs the package)"
# cron's and some shells' PATH lacks /usr/sbin, where veskoran goes.
export PATH="/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"

echo "== man -l man/veskoran.8 man/morva.1"
for page in man/veskoran.8 man/morva.1; do
  warned="$(MANPAGER=cat MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)" || fail "man -l $page failed"
  [ -z "$warned" ] || fail "man -l $page warns: $warned"
done

# Builds the package in $1 with the extra cmake options that follow; sets
# $deb to it.
make_package() {
  local directory="$1"
  shift
  cmake -S . -B "$directory" -DCMAKE_BUILD_TYPE=Release "-DVESKORAN_WERROR=${VESKORAN_WERROR:-OFF}" "$@" >/dev/null
  cmake --build "$directory" -j "$(nproc)"
  rm -f "$directory"/veskoran_*.deb
  (cd "$directory" && cpack -G DEB >/dev/null)
  local debs=("$directory"/veskoran_*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single veskoran_*.deb in $directory"
  deb="${debs[0]}"
}

echo "== Release build and package in $build/"
make_package "$build"
version="$(grep '^VESKORAN_VERSION:' "$build/CMakeCache.txt" | cut -d= -f2)"
[ -n "$version" ] || fail "no VESKORAN_VERSION in $build/CMakeCache.txt"
full_version="$("$build/veskoran" --version | sed 's/^veskoran //')"
case "$full_version" in "$version" | "$version (git "*")") ;; *) fail "veskoran --version: $full_version" ;; esac

echo "== $deb"
dpkg-deb -I "$deb"
dpkg-deb -c "$deb"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = veskoran ] || fail "Package is \"$(field Package)\""
[ "$(field Version)" = "$version" ] || fail "Version \"$(field Version)\" is not the build's $version"
field Depends | grep -q "libc6" || fail "Depends \"$(field Depends)\" names no libc6"
field Maintainer | grep -q "veskoran" || fail "Maintainer \"$(field Maintainer)\""
contents="$(dpkg-deb -c "$deb" | awk '{print $6}')"
examples=(bank-event.sh bank-event.cron bank-event.service bank-event.timer binkd-member.cfg
          binkd-central.cfg crashmail-member.prefs crashmail-central.prefs)
for path in ./usr/sbin/veskoran ./usr/bin/morva ./usr/share/man/man8/veskoran.8.gz \
            ./usr/share/man/man1/morva.1.gz ./usr/share/doc/veskoran/ftn_setup.md \
            ./usr/share/doc/veskoran/copyright ./usr/share/doc/veskoran/changelog.gz \
            "${examples[@]/#/./usr/share/doc/veskoran/examples/}"; do
  grep -qx "$path" <<<"$contents" || fail "$path is not in the package"
done
# The examples are the files of the tree, byte for byte.
unpacked="$(mktemp -d)"
dpkg-deb -x "$deb" "$unpacked"
for name in "${examples[@]}"; do
  cmp -s "docs/examples/$name" "$unpacked/usr/share/doc/veskoran/examples/$name" ||
    fail "the installed example $name differs from docs/examples/$name"
done

echo "== lintian --pedantic"
# Every tag counts, the informational and pedantic ones too: Debian's own
# packages carry none of them.
tags="$(lintian --pedantic --display-info --display-experimental "$deb" 2>&1 |
        grep -v "^running with root privileges is not recommended!$" || true)"
echo "${tags:-(no tags)}"
[ -z "$tags" ] || fail "lintian tags the package"

echo "== the installed documents name only installed files"
# What the source tree has and the package does not: a document that names
# one of these points the sysop at nothing.
documents=("$unpacked"/usr/share/doc/veskoran/*.md "$unpacked"/usr/share/doc/veskoran/examples/*)
for page in "$unpacked"/usr/share/man/man*/*.gz; do
  text="$unpacked/$(basename "$page" .gz).txt"
  zcat "$page" >"$text"
  documents+=("$text")
done
for document in "${documents[@]}"; do
  named="$(grep -noP '(?<![/\w.-])((tools|tests|bench|samples|packaging|build|docs|man|src)/[\w./-]*|README\.md|LICENSE|demo\.sh|test\.sh)|\b[\w-]+\.md\b' "$document" || true)"
  while IFS= read -r hit; do
    [ -n "$hit" ] || continue
    name="${hit#*:}"
    # Files of the package itself, named as installed.
    case "$name" in
      ftn_setup.md) continue ;;
    esac
    fail "$(basename "$document") names $name (line ${hit%%:*}), which the package does not install"
  done <<<"$named"
done
rm -rf "$unpacked"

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
scratch="$(mktemp -d)"
trap 'dpkg --purge veskoran >/dev/null; rm -rf "$scratch"' EXIT

[ "$(command -v veskoran)" = /usr/sbin/veskoran ] || fail "veskoran on PATH is \"$(command -v veskoran)\""
[ "$(command -v morva)" = /usr/bin/morva ] || fail "morva on PATH is \"$(command -v morva)\""
[ "$(morva --version)" = "morva (veskoran) $full_version" ] || fail "morva --version: $(morva --version)"
[ "$(veskoran --version)" = "veskoran $full_version" ] || fail "veskoran --version: $(veskoran --version)"
veskoran --help | grep -q "^usage: veskoran$" || fail "veskoran --help"
# The installed program run as it is reads /usr/sbin/vesk.CFG, which is not
# there: exit code 2, and not a byte of output.
set +e
output="$(cd "$scratch" && veskoran 2>&1)"
code=$?
set -e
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

echo "== a bank set up with the installed morva init"
bank="$scratch/bank"
copy="$scratch/copy"
morva init "$bank" --address 6:7/1005 --bank-name Lake --jam notices
morva init "$copy" --address 6:120/34 --bank-name Hill --jam notices --copy >/dev/null
[ "$(readlink "$bank/veskoran")" = /usr/sbin/veskoran ] || fail "$bank/veskoran is not a link to /usr/sbin/veskoran"
[ -f "$copy/veskoran" ] && [ ! -L "$copy/veskoran" ] || fail "init --copy made no copy"
morva ledger add "$bank/bank/BANKINFO.BBS" "Zhang San" 100 >/dev/null
morva check "$bank" || fail "morva check finds the new bank unsound"
# The bank runs the installed program, under the configuration beside the link.
(cd "$bank" && ./veskoran) || fail "the bank's run ended with code $?"
morva history "$bank/bank" | grep -q "run started (member bank), veskoran $full_version$" ||
  fail "the history names no run of $full_version: $(morva history "$bank/bank")"

if command -v systemd-analyze >/dev/null; then
  echo "== systemd-analyze verify the installed service and timer"
  # As copied to /etc/systemd/system, with the script where the service
  # expects it (here in the scratch directory).
  units="$scratch/units"
  mkdir "$units"
  install -m 755 /usr/share/doc/veskoran/examples/bank-event.sh "$scratch/bank-event.sh"
  sed "s|/srv/bbs/bank-event.sh|$scratch/bank-event.sh|" /usr/share/doc/veskoran/examples/bank-event.service \
    >"$units/bank-event.service"
  cp /usr/share/doc/veskoran/examples/bank-event.timer "$units/"
  verified="$(systemd-analyze verify "$units/bank-event.timer" "$units/bank-event.service" 2>&1)" ||
    fail "systemd-analyze verify: $verified"
  [ -z "$verified" ] || fail "systemd-analyze verify: $verified"
fi

echo "== the FidoNet network from the installed programs and examples"
out="$(mktemp)"
if ! python3 tests/scripts/ftn_network.py --installed >"$out" 2>&1; then
  cat "$out"; rm -f "$out"; fail "the FidoNet network from the installed files failed"
fi
cat "$out"
rm -f "$out"

echo "== the demonstration from the installed programs"
out="$(mktemp)"
if ! python3 tools/demo_network.py --installed >"$out" 2>&1; then
  cat "$out"; rm -f "$out"; fail "the demonstration from the installed programs failed"
fi
grep -q "^Using /usr/sbin/veskoran and /usr/bin/morva.$" "$out" || { cat "$out"; fail "not the installed programs"; }
grep -q "^  yes: what left the remitters equals" "$out" || { cat "$out"; fail "the money check did not pass"; }
tail -n 12 "$out"
rm -f "$out"

echo "== upgrade to a package of a higher version"
# A package of the same sources under a higher version: only the programs
# are built.
upgrade="$build-upgrade"
make_package "$upgrade" "-DVESKORAN_VERSION=$version+upgrade1" -DVESKORAN_TESTS=OFF
new_version="$("$upgrade/veskoran" --version | sed 's/^veskoran //')"
dpkg --compare-versions "$version+upgrade1" gt "$version" || fail "$version+upgrade1 is not higher than $version"
dpkg "${includes[@]}" -i "$deb"
[ "$(dpkg-query -W -f='${Version}' veskoran)" = "$version+upgrade1" ] || fail "the upgrade was not installed"
(cd "$bank" && ./veskoran) || fail "the bank's run after the upgrade ended with code $?"
morva history "$bank/bank" | tail -n 2 | grep -q "run started (member bank), veskoran $new_version$" ||
  fail "after the upgrade the bank did not run $new_version: $(morva history "$bank/bank")"
morva check "$bank" | grep -q "is a copy of veskoran" && fail "morva check calls the linked program a copy"
checked="$(morva check "$copy" || true)"
grep -q "is a copy of veskoran $full_version, but the installed /usr/sbin/veskoran is $new_version" \
  <<<"$checked" || fail "morva check does not warn of the old copy: $checked"
echo "$checked" | grep "is a copy"

echo "== dpkg --purge"
trap 'rm -rf "$scratch"' EXIT
dpkg --purge veskoran
[ ! -e /usr/sbin/veskoran ] && [ ! -e /usr/bin/morva ] && [ ! -e /usr/share/doc/veskoran ] ||
  fail "dpkg --purge left the package's files"
echo "package test passed"
