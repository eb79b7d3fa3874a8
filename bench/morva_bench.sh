#!/usr/bin/env bash
# morva's peak memory and time over files far larger than a bank ever makes
# them: each of the bank's files in turn is made a sparse file of SIZE bytes
# (truncate: it costs no disk), and morva check, plan, history, journal and
# the command that reads that file on its own (log, show, notices, ledger
# list and statement --check) run over it. morva reads every file in
# bounded pieces, so its memory stays the same whatever the size, and its
# time grows only with the part it needs.
# Runs by hand, not in CI:
#
#   bench/morva_bench.sh               every file (a minute or two)
#   bench/morva_bench.sh set his       only the files named
#
# Settings through the environment:
#   BUILD=build        the build directory (morva and veskoran are built there)
#   MORVA=PATH         another build of morva to measure
#   BENCH_DIR=/tmp/vkm where the bank is made
#   SIZE=4G            the size of the large file (truncate's forms: 1G, 16G)
#
# Needs GNU time (/usr/bin/time): apt-get install time.
#
# The bank is a central bank (6:600/1, Hudson board 1) with one account and
# one draft waiting for it, so that plan settles it and files a notice. The
# files, and what stands in them past their real bytes (zeros):
#   set    bank/VESKORAN.SET     the settled register
#   his    bank/VESKORAN.HIS     the run history
#   jnl    bank/VESKORAN.JNL     the settlement journal
#   log    VESKORAN.LOG          the central log
#   dup    VESKORAN.DUP          the duplicate register
#   msg    netmail/9.msg         the waiting draft, its text grown to SIZE
#   cfgra  CONFIG.RA             the BBS's configuration, grown past its 1092 bytes
#   text   msgbase/MSGTXT.BBS    the Hudson base's text file
#   hdr    msgbase/MSGHDR.BBS    the Hudson base's message headers
#   ledger bank/BANKINFO.BBS     the account file, grown with zeros (empty records)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD:-build}
work=${BENCH_DIR:-/tmp/vkm}
size=${SIZE:-4G}
[ -x /usr/bin/time ] || { echo "morva_bench.sh: /usr/bin/time is missing (apt-get install time)" >&2; exit 1; }

cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target veskoran morva >/dev/null
morva=$(realpath "${MORVA:-$build/morva}")
program=$(realpath "$build/veskoran")

declare -A file=(
  [set]=bank/VESKORAN.SET [his]=bank/VESKORAN.HIS [jnl]=bank/VESKORAN.JNL
  [log]=VESKORAN.LOG [dup]=VESKORAN.DUP [msg]=netmail/9.msg [cfgra]=CONFIG.RA
  [text]=msgbase/MSGTXT.BBS [hdr]=msgbase/MSGHDR.BBS
  [ledger]=bank/BANKINFO.BBS
)
order=(set his jnl log dup msg cfgra text hdr ledger)
if [ $# -gt 0 ]; then order=("$@"); fi

# The configuration names the bank's directories by their full paths, so
# each file gets a bank of its own, made where it is used.
make_bank() {  # dir
  local dir=$1
  "$morva" init "$dir" --address 6:600/1 --bank-name Lake --hudson 1 \
    --program "$dir/veskoran" --copy >/dev/null
  # A copy: through a link, the cp below would write into the installed
  # program (or find this build's the same file and stop).
  cp "$program" "$dir/veskoran"
  "$morva" ledger add "$dir/bank/BANKINFO.BBS" "Zhang San" 100 >/dev/null
  # One run makes the registers, the journal, the history and the log as a
  # bank has them; then a draft waits for the bank.
  draft 3 "$dir" >/dev/null
  (cd "$dir" && ./veskoran) || true
  mv "$(draft 4 "$dir")" "$dir/netmail/9.msg"
}

draft() {  # serial dir
  "$morva" draft "$2/netmail" --payee "Zhang San" --payee-bank 600/1 --remitter "Li Si" \
    --remitter-bank 7/1005 --amount 200 --serial "$1" --from "Li Si" --origin 7/1005
}

rm -rf "$work"
mkdir -p "$work"

# What each command reads, by the file that is made large.
commands() {  # key
  local line=("check" "plan" "history bank" "journal bank")
  case $1 in
    log) line+=("log VESKORAN.LOG") ;;
    msg) line+=("show netmail/9.msg") ;;
    text | hdr) line+=("notices hudson msgbase") ;;
    ledger) line+=("ledger list bank/BANKINFO.BBS" "statement --check .") ;;
  esac
  printf '%s\n' "${line[@]}"
}

echo "morva: $morva"
echo "work:  $work ($(df -T "$work" | awk 'NR == 2 {print $2}')), SIZE=$size"
echo
printf '| %-6s | %-30s | %-9s | %-11s | %-4s |\n' file command seconds "peak RSS MB" exit
printf '|%s|%s|%s|%s|%s|\n' -------- -------------------------------- ----------- ------------- ------
for key in "${order[@]}"; do
  copy=$work/$key
  make_bank "$copy"
  truncate -s "$size" "$copy/${file[$key]}"
  while IFS= read -r command; do
    read -r -a words <<<"$command"
    status=0
    (cd "$copy" && /usr/bin/time -f "%e %M" -o "$work/time" "$morva" "${words[@]}" \
      </dev/null >/dev/null 2>&1) || status=$?
    read -r seconds rss < <(tail -1 "$work/time")
    # GNU time notes a signal on the line before its figures.
    grep -q "terminated by signal" "$work/time" && status="sig"
    printf '| %-6s | %-30s | %9s | %11s | %4s |\n' "$key" "$command" "$seconds" \
      "$(awk -v k="$rss" 'BEGIN { printf "%.1f", k / 1024 }')" "$status"
  done < <(commands "$key")
  rm -rf "$copy"
done
rm -rf "$work"
