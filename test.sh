#!/usr/bin/env bash
# Builds the system and runs every test.
set -euo pipefail
usage() {
  cat <<'USAGE'
usage: ./test.sh [--sanitize | --help]

Installs the Debian packages the tests need (as root; otherwise names what is
missing and stops), builds and runs every test with ctest.
  (none)        normal build in build/
  --sanitize    AddressSanitizer and UBSan build in build-sanitize/
  --help        this text; nothing is installed or built
Warnings stop the build when VESKORAN_WERROR=ON is in the environment
(.ci/run sets it).
USAGE
}
build=build
options=()
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  --sanitize) build=build-sanitize; options+=(-DVESKORAN_SANITIZE=ON) ;;
  "") ;;
  *) usage >&2; exit 2 ;;
esac
[ $# -le 1 ] || { usage >&2; exit 2; }
options+=("-DVESKORAN_WERROR=${VESKORAN_WERROR:-OFF}")

cd "$(dirname "$0")"
tools/install_packages.sh
# The independent JAM reader the tests read notices back with.
if [ ! -d tests/msgbase/jam_reader/node_modules ]; then
  npm ci --prefix tests/msgbase/jam_reader
fi

cmake -S . -B "$build" "${options[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
