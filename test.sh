#!/usr/bin/env bash
# Builds the system and runs every test.
#   ./test.sh                 normal build in build/
#   ./test.sh --sanitize      AddressSanitizer and UBSan build in build-sanitize/
set -euo pipefail
cd "$(dirname "$0")"
tools/install_packages.sh

build=build
options=()
if [ "${1:-}" = "--sanitize" ]; then
  build=build-sanitize
  options+=(-DVESKORAN_SANITIZE=ON)
fi
cmake -S . -B "$build" "${options[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
