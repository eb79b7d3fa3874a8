#!/usr/bin/env bash
# Runs the clearing program once on the sample network directory (the
# central bank 6:600/1, see samples/network) in a fresh temporary directory
# and shows what the run changed. Installs what is needed and builds first.
set -euo pipefail
cd "$(dirname "$0")"
tools/install_packages.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target veskoran >/dev/null

run="$(mktemp -d /tmp/vk-demo.XXXXXX)"
cp -R samples/network/. "$run/"
mkdir -p "$run/msgbase" "$run/bank"
cp build/veskoran "$run/veskoran"

# Every file but the program: path, size, and the start of its MD5 sum, so
# that a message rewritten to the same size still shows as changed.
listing() {
  (cd "$run" && find . -type f ! -path ./veskoran -printf '%P\n' | LC_ALL=C sort |
    while read -r file; do
      printf '%-20s %6s  %s\n' "$file" "$(stat -c %s "$file")" "$(md5sum "$file" | cut -c1-8)"
    done)
}

before="$(listing)"
echo "Sample bank in $run"
echo
echo "Files before the run (name, bytes, MD5):"
echo "$before"
echo

set +e
(cd "$run" && RA="$run" ./veskoran)
code=$?
set -e
after="$(listing)"

echo "veskoran ended with exit code $code"
echo
echo "Files after the run:"
echo "$after"
echo
echo "What changed (- before, + after):"
if diff <(echo "$before") <(echo "$after") | grep '^[<>]' | sed 's/^</-/; s/^>/+/'; then
  :
else
  echo "  nothing"
fi
