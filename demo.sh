#!/usr/bin/env bash
# The demonstration: a three-bank network (the central bank 6:600/1 and the
# members 6:7/1005 and 6:120/34) cleared end to end in a fresh temporary
# directory, with tables of balances, fees, the money check, the central log
# and two notices at the end.
set -euo pipefail
usage() {
  cat <<'USAGE'
usage: ./demo.sh [--ftn] [--keep] [--installed] | --help

Installs the Debian packages it needs (as root; otherwise names what is
missing and stops), builds veskoran and morva in build/ and clears a
three-bank network in a fresh directory under /tmp.
  --ftn         carry the messages with binkd and crashmail on 127.0.0.1
                instead of the stand-in mailer (morva mailer)
  --keep        leave the banks' directories for inspection
  --installed   build nothing: use the veskoran and morva found on PATH
                (the installed package)
  --help        this text; nothing is installed or built
USAGE
}
installed=no
demo_options=()
for option in "$@"; do
  case "$option" in
    -h | --help) usage; exit 0 ;;
    --ftn | --keep) demo_options+=("$option") ;;
    --installed) installed=yes ;;
    *) usage >&2; exit 2 ;;
  esac
done

cd "$(dirname "$0")"
echo "Checking the Debian packages the demonstration needs ..."
tools/install_packages.sh
if [ "$installed" = yes ]; then
  exec python3 tools/demo_network.py --installed "${demo_options[@]}"
fi
echo "Configuring the build in build/ ..."
cmake -S . -B build >/dev/null
echo "Building veskoran and morva (the first build takes a minute) ..."
cmake --build build -j "$(nproc)" --target veskoran morva >/dev/null
exec python3 tools/demo_network.py build "${demo_options[@]}"
