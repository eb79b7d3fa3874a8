#!/usr/bin/env bash
# The long black-box sweep of exactly-once settlement, not run by CI: every
# run of the scenario in tests/support/settlement_network.h killed by strace
# at every call of every mutating system call (write, fsync, fdatasync,
# ftruncate, rename*, unlink*, openat), then cleared to the end and checked.
#   tests/scripts/killed_program_sweep.sh [BUILD_DIR] [RUNS]
# BUILD_DIR defaults to build/, RUNS to "all" (or a list such as 1,2,3: the
# runs in order, central bank first in each round). Exit code 0 when every
# case settles exactly once. Takes a few minutes.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
runs=${2:-all}
tools/install_packages.sh
cmake --build "$build" -j "$(nproc)" --target exactly_once_tests veskoran >/dev/null
VESKORAN_STRACE_RUNS=$runs VESKORAN_STRACE_STRIDE=1 VESKORAN_STRACE_SHARDS=1 \
  "$build/tests/exactly_once_tests" --gtest_filter='Shard/ExactlyOnceProgram.*/0'
