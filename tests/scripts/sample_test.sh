#!/usr/bin/env bash
# The committed sample network directory is what tools/make_sample.py writes.
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
out="$(mktemp -d /tmp/vk-sample.XXXXXX)"
trap 'rm -rf "$out"' EXIT
python3 "$source_dir/tools/make_sample.py" "$out"
if diff -r "$source_dir/samples/network" "$out"; then
  echo "1 passed, 0 failed"
else
  echo "samples/network differs from what tools/make_sample.py writes" >&2
  echo "0 passed, 1 failed"
  exit 1
fi
