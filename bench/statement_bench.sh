#!/usr/bin/env bash
# The statement benchmark: `morva statement` of a central bank over a
# generated log of 1,000,000 draft lines (and 100,000, to show that memory
# does not grow with the log), beside reading the same file with cat and
# counting its lines with wc as the floors of reading it (dd with O_DIRECT
# reads past the page cache, from the disk itself). Runs by hand, not in
# CI:
#
#   bench/statement_bench.sh
#
# Settings through the environment:
#   BUILD=build          the build directory (morva and bench_statement_log)
#   BENCH_DIR=/tmp/vks   where the banks are made
#   REPEAT=3             turns per figure; the fastest counts
#
# Needs GNU time (/usr/bin/time): apt-get install time. Except for dd, the
# log is read from the page cache; the figures are wall time and peak
# resident memory (max RSS).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD:-build}
work=${BENCH_DIR:-/tmp/vks}
repeat=${REPEAT:-3}
command -v /usr/bin/time >/dev/null || { echo "statement_bench.sh: /usr/bin/time is missing (apt-get install time)" >&2; exit 1; }

cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target morva bench_statement_log >/dev/null
morva=$(realpath "$build/morva")
generate=$(realpath "$build")/tests/bench_statement_log

# The fastest of $repeat turns of a command: "seconds KiB".
fastest() {
  local best="" line
  for _ in $(seq "$repeat"); do
    line=$(/usr/bin/time -f "%e %M" "$@" 2>&1 >/dev/null | tail -1)
    if [ -z "$best" ] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best=$line; fi
  done
  echo "$best"
}

printf '%-10s %-9s %-30s %9s %10s %10s\n' lines "log MB" measure seconds "lines/s" "max RSS KiB"
for lines in 100000 1000000; do
  rm -rf "$work/$lines"
  mkdir -p "$work/$lines"
  bank=$("$generate" "$work/$lines" "$lines")
  log=$bank/VESKORAN.LOG
  size=$(stat -c %s "$log")
  mb=$(awk -v s="$size" 'BEGIN { printf "%.1f", s / 1e6 }')
  cat "$log" >/dev/null  # into the page cache
  for measure in "dd from the disk (O_DIRECT)" "cat" "wc -l" "morva statement" "morva statement --csv"; do
    case $measure in
      dd*) figures=$(fastest dd if="$log" of=/dev/null bs=1M iflag=direct status=none || echo "- -") ;;
      cat) figures=$(fastest cat "$log") ;;
      "wc -l") figures=$(fastest wc -l "$log") ;;
      "morva statement") figures=$(fastest "$morva" statement "$bank") ;;
      "morva statement --csv") figures=$(fastest "$morva" statement "$bank" --csv) ;;
    esac
    seconds=${figures%% *}
    rss=${figures##* }
    rate=$(awk -v n="$lines" -v s="$seconds" 'BEGIN { if (s > 0) printf "%.0f", n / s; else print "-" }')
    printf '%-10s %-9s %-30s %9s %10s %10s\n' "$lines" "$mb" "$measure" "$seconds" "$rate" "$rss"
  done
done
