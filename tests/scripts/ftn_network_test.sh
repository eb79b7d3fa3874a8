#!/usr/bin/env bash
# Clearing across a real FidoNet network: the central bank and two members on
# 127.0.0.1, each beside its own binkd and crashmail (tests/scripts/ftn_network.py).
set -euo pipefail
build="$(cd "$1" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"

exec python3 "$here/ftn_network.py" "$build"
