#!/usr/bin/env bash
# Runs the three banks of the sample network over binkd and crashmail on
# 127.0.0.1 (see tools/ftn_network.py) and prints the directory that holds
# them, left in place for inspection.
#   tools/ftn_network.sh [BUILD_DIR [ROOT]]     BUILD_DIR defaults to build
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
exec python3 "$here/ftn_network.py" "$build" ${2:+"$2"}
