#!/usr/bin/env bash
# The demonstration: a three-bank network (the central bank 6:600/1 and the
# members 6:7/1005 and 6:120/34) cleared end to end in a fresh temporary
# directory, with tables of balances, fees, the money check, the central log
# and two notices at the end. Installs what is needed and builds first.
#   ./demo.sh            messages carried by a stand-in mailer
#   ./demo.sh --ftn      messages carried by binkd and crashmail on 127.0.0.1
#   ./demo.sh --keep     leave the banks' directories for inspection
set -euo pipefail
cd "$(dirname "$0")"
tools/install_packages.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target veskoran morva >/dev/null
exec python3 tools/demo_network.py build "$@"
