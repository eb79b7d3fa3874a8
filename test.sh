#!/usr/bin/env bash
# Builds the system and runs every test.
#   ./test.sh                 normal build in build/
#   ./test.sh --sanitize      AddressSanitizer and UBSan build in build-sanitize/
set -euo pipefail
cd "$(dirname "$0")"
tools/install_packages.sh
# The independent JAM reader the tests read notices back with.
if [ ! -d tests/msgbase/jam_reader/node_modules ]; then
  npm ci --prefix tests/msgbase/jam_reader
fi

build=build
options=()
if [ "${1:-}" = "--sanitize" ]; then
  build=build-sanitize
  options+=(-DVESKORAN_SANITIZE=ON)
fi
cmake -S . -B "$build" "${options[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
