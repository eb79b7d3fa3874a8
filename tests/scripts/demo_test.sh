#!/usr/bin/env bash
# The demonstration runs to its end with the money adding up and no message
# left over, and prints the same on every run but for dates. The second run
# goes over each bank with morva plan before each of its runs: the plan must
# change nothing and name exactly the files the run then changes.
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
build="$1"
out="$(mktemp -d /tmp/vk-demo-test.XXXXXX)"
trap 'rm -rf "$out"' EXIT

options=("" "--plan")
for run in 1 2; do
  if ! python3 "$source_dir/tools/demo_network.py" "$build" ${options[run - 1]} >"$out/run$run" 2>&1; then
    cat "$out/run$run"
    echo "the demonstration failed (run $run)" >&2
    exit 1
  fi
done
grep -q "^  yes: what left the remitters equals what reached payees, refunds and fees" "$out/run1" || {
  cat "$out/run1"; echo "the money check did not pass" >&2; exit 1; }
grep -q "RATES.TXT taken into the bank directory" "$out/run1" || {
  echo "the attached file was not taken in" >&2; exit 1; }
# Every outcome is reached. In the central log: settled for its own user,
# forwarded, altered, bank not registered, duplicate. In the balances: the
# forward settled at 6:120/34 (张三 100 plus 792) and the refund of the draft
# whose payee has no account (王五 500 less 300, plus 297).
for outcome in "收  款:钱七" "转  款:张三" "涂改退:孙八" "无行退:周九" "重复删:张三" "张三 +100 +892 " "王五 +500 +497 "; do
  grep -Eq "^  .*$outcome" "$out/run1" || {
    cat "$out/run1"; echo "the demonstration did not reach \"$outcome\"" >&2; exit 1; }
done

# Dates as the log, the notice lists and the JAM dates write them.
mask() {
  sed -E 's/[0-9]{2} [A-Z][a-z]{2} [0-9]{2}  [0-9]{2}:[0-9]{2}:[0-9]{2}/DATE/g;
          s/[0-9]{2}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}/DATE/g;
          s/[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}/DATE/g' "$1"
}
if ! diff <(mask "$out/run1") <(mask "$out/run2"); then
  echo "two runs of the demonstration printed different things" >&2
  exit 1
fi
# Over binkd and crashmail the same drafts end the same way: the same
# balances, fees and money check as with the stand-in mailer.
if ! python3 "$source_dir/tools/demo_network.py" "$build" --ftn >"$out/ftn" 2>&1; then
  cat "$out/ftn"
  echo "the demonstration over binkd and crashmail failed" >&2
  exit 1
fi
tables() { sed -n '/^Accounts$/,/^The central log/p' "$1"; }
if ! diff <(tables "$out/run1") <(tables "$out/ftn"); then
  echo "the tables over binkd and crashmail differ from those of the stand-in mailer" >&2
  exit 1
fi
echo "1 passed, 0 failed"
