#!/usr/bin/env bash
# The run benchmark: the clearing program beside a hand-written C floor
# (bench/floor.c) on the same workloads, so that every figure is a ratio.
# Runs by hand, not in CI:
#
#   bench/run_bench.sh                 every workload (a few minutes)
#   bench/run_bench.sh scan-1000 empty only the workloads named
#
# Settings through the environment:
#   BUILD=build          the build directory (veskoran and bench_workload are built there)
#   VESKORAN=PATH        another build of the program to measure (the floor stays)
#   BENCH_DIR=/tmp/vkb   where the workloads are made; a tmpfs (/dev/shm/vkb)
#                        shows the cost where a flush is free
#   REPEAT=3             turns per figure, the fastest counts (a turn of
#                        "empty" is the mean of 50 runs); the program and the
#                        floor run in turns
#
# Needs cmake and a C compiler, strace and GNU time (/usr/bin/time):
#   apt-get install strace time
#
# For each workload it prints the time per message (per run for "empty"),
# the system calls per message (strace -c -f), the flushes (fsync and
# fdatasync) per message (per run for "empty"), and the peak resident memory
# (max RSS from /usr/bin/time -v), for the program and the floor, each run on
# a fresh copy. Above the table: the flush latency of the disk under
# BENCH_DIR (bench/flush_latency.c: the median of 200 flushes of a 512-byte
# write, fsync at the end of a file, fdatasync at the end, fdatasync into room
# allocated before), so that the figures can be read on another disk.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD:-build}
work=${BENCH_DIR:-/tmp/vkb}
repeat=${REPEAT:-3}
for tool in strace /usr/bin/time cc; do
  command -v "$tool" >/dev/null || { echo "run_bench.sh: $tool is missing (apt-get install strace time gcc)" >&2; exit 1; }
done

cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target veskoran bench_workload >/dev/null
program=$(realpath "${VESKORAN:-$build/veskoran}")
floor=$(realpath "$build")/bench_floor
cc -O2 -o "$floor" bench/floor.c
latency=$(realpath "$build")/bench_flush_latency
cc -O2 -o "$latency" bench/flush_latency.c
workload=$(realpath "$build")/tests/bench_workload

# name: kind count accounts [--grown]
declare -A spec=(
  [empty]="empty 0"
  [scan-1000]="scan 1000"
  [scan-10000]="scan 10000"
  [scan-100000]="scan 100000"
  [settle-1000-100]="settle 1000 100"
  [settle-1000-100000]="settle 1000 100000"
  [forward-1000]="forward 1000"
  [settle-1000-100-grown]="settle 1000 100 --grown"
  [forward-1000-grown]="forward 1000 --grown"
)
order=(empty scan-1000 scan-10000 scan-100000 settle-1000-100 settle-1000-100000 forward-1000
       settle-1000-100-grown forward-1000-grown)
if [ $# -gt 0 ]; then order=("$@"); fi

rm -rf "$work"
mkdir -p "$work"

# A fresh copy of a workload's template, with the binary to run in it.
fresh() {  # template copy binary
  rm -rf "$2"
  cp -a "$1" "$2"
  cp "$3" "$2/veskoran"  # the program finds vesk.CFG by its own name
}

# Runs `binary` in the bank directory `dir` the way a mail event does. A run
# that does not end with 0 did not do the workload's work: its figures are
# no measure, and the script says so.
run_in() {  # dir binary [wrapper...]
  local dir=$1 binary=$2 code=0
  shift 2
  (cd "$dir" && RA="$dir" TZ=UTC "$@" "$binary" </dev/null >/dev/null 2>&1) || code=$?
  [ $code -eq 0 ] || echo "warning: $binary in $dir ended with exit code $code" >&2
}

# Microseconds one run of `binary` in `dir` takes, the mean of `runs` runs
# (perf stat, which leaves out the shell's own start of the program; without
# perf, the wall time around the runs).
elapsed_us() {  # dir binary runs
  local dir=$1 binary=$2 runs=$3 us=0 tries=0
  if command -v perf >/dev/null; then
    # A reading below 50 µs is no run of a program: read again.
    while [ "${us:-0}" -lt 50 ] && [ $tries -lt 3 ]; do
      run_in "$dir" "$binary" perf stat -r "$runs" -o "$work/perf"
      us=$(awk '/seconds time elapsed/ { printf "%d", $1 * 1000000 }' "$work/perf")
      tries=$((tries + 1))
    done
    echo "$us"
  else
    local start=$EPOCHREALTIME
    for _ in $(seq "$repeat"); do run_in "$dir" "$binary"; done
    local end=$EPOCHREALTIME
    echo $(( (${end/./} - ${start/./}) / runs ))
  fi
}

# Memory and system calls of one binary: one more run, on a fresh copy where
# the run changes the workload and otherwise on the copy already run (as the
# timed runs were: the registers, journal and history exist). Prints
# "maxrss_kB syscalls flushes".
counts() {  # template copy binary rewrites(0/1)
  local template=$1 copy=$2 binary=$3 rewrites=$4
  [ "$rewrites" = 1 ] && fresh "$template" "$copy" "$binary"
  run_in "$copy" "$copy/veskoran" /usr/bin/time -f %M -o "$work/rss"
  local rss; rss=$(tail -1 "$work/rss")
  [ "$rewrites" = 1 ] && fresh "$template" "$copy" "$binary"
  run_in "$copy" "$copy/veskoran" strace -c -f -o "$work/strace"
  local calls flushes
  calls=$(awk '$NF == "total" { print $4 }' "$work/strace")
  flushes=$(awk '$NF == "fsync" || $NF == "fdatasync" { n += $4 } END { print n + 0 }' "$work/strace")
  echo "$rss $calls $flushes"
}

# Times the program and the floor on a workload in turns, so that a burst of
# load on the machine falls on both, and prints "program_us floor_us": the
# fastest of REPEAT turns of each. A workload the run changes (settle,
# forward) gets a fresh copy for every run; one it does not (scan, empty) is
# run again in place (after a first run that creates the registers, journal
# and history), and a turn of "empty" is the mean of 50 runs.
time_pair() {  # template rewrites(0/1)
  local template=$1 rewrites=$2 each=1 us best_p="" best_f=""
  [ "$(basename "$template")" = empty.t ] && each=50
  if [ "$rewrites" = 0 ]; then
    fresh "$template" "$work/run.p" "$program"
    fresh "$template" "$work/run.f" "$floor"
    run_in "$work/run.p" "$work/run.p/veskoran"
    run_in "$work/run.f" "$work/run.f/veskoran"
  fi
  for _ in $(seq "$repeat"); do
    for who in p f; do
      local binary=$program
      [ $who = f ] && binary=$floor
      [ "$rewrites" = 1 ] && fresh "$template" "$work/run.$who" "$binary"
      us=$(elapsed_us "$work/run.$who" "$work/run.$who/veskoran" "$each")
      if [ $who = p ]; then
        if [ -z "$best_p" ] || [ "$us" -lt "$best_p" ]; then best_p=$us; fi
      else
        if [ -z "$best_f" ] || [ "$us" -lt "$best_f" ]; then best_f=$us; fi
      fi
    done
  done
  echo "$best_p $best_f"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
per() { awk -v a="$1" -v n="$2" -v d="$3" 'BEGIN { if (n > 0) printf "%.*f", d, a / n; else printf "%.*f", d, a }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

echo "program: $program"
echo "work:    $work ($(df -T "$work" | awk 'NR == 2 {print $2}')), REPEAT=$repeat"
read -r _ fsync_us _ fdatasync_us _ inplace_us <<<"$("$latency" "$work" | tr '\n' ' ')"
echo "flush:   fsync ${fsync_us} µs, fdatasync ${fdatasync_us} µs at a file's end," \
  "fdatasync ${inplace_us} µs into room allocated before (medians of 200)"
echo
printf '| %-21s | %-17s | %-5s | %-17s | %-15s | %-17s |\n' \
  workload "µs per message" ratio "calls per message" "flushes/message" "peak RSS MB"
printf '|%s|%s|%s|%s|%s|%s|\n' ----------------------- ------------------- ------- \
  ------------------- ----------------- -------------------
for name in "${order[@]}"; do
  read -r kind count accounts grown <<<"${spec[$name]} " || true
  [ "$accounts" = --grown ] && { grown=--grown; accounts=; }
  template=$work/$name.t
  args=("$kind")
  [ "$kind" = empty ] || args+=("$count")
  [ -n "$accounts" ] && args+=("$accounts")
  [ -n "$grown" ] && args+=(--grown)
  "$workload" "$work/$name.gen" "${args[@]}" >/dev/null
  mv "$work/$name.gen/bank" "$template"
  rm -rf "$work/$name.gen"
  rewrites=1
  [ "$kind" = scan ] || [ "$kind" = empty ] && rewrites=0
  read -r v_us f_us <<<"$(time_pair "$template" "$rewrites")"
  read -r v_rss v_calls v_flush <<<"$(counts "$template" "$work/run.p" "$program" "$rewrites")"
  read -r f_rss f_calls f_flush <<<"$(counts "$template" "$work/run.f" "$floor" "$rewrites")"
  n=$count
  [ "$kind" = empty ] && n=0
  printf '| %-21s | %7s / %-7s | %5s | %7s / %-7s | %6s / %-6s | %7s / %-7s |\n' "$name" \
    "$(per "$v_us" "$n" 1)" "$(per "$f_us" "$n" 1)" "$(ratio "$v_us" "$f_us")" \
    "$(per "$v_calls" "$n" 1)" "$(per "$f_calls" "$n" 1)" \
    "$(per "$v_flush" "$n" 2)" "$(per "$f_flush" "$n" 2)" \
    "$(mb "$v_rss")" "$(mb "$f_rss")"
  rm -rf "$template" "$work/run.p" "$work/run.f"
done
echo
echo "Each pair is veskoran / floor; ratio is veskoran's time over the floor's."
echo "\"empty\" is per run (µs, calls, flushes), the others per message in the netmail directory."
