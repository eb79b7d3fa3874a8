#!/bin/sh
# One mail event of a bank beside binkd and crashmail: poll, toss, clear,
# scan, poll. Nothing locks the netmail directory, so the bank runs only
# here, between the toss and the scan; a second start of this script waits
# for the first.
#
# Copy it (e.g. to /srv/bbs/bank-event.sh, executable) and change the
# settings below, or give them in the environment (the systemd service and
# the cron line do neither; the defaults are those of the other examples).
set -eu
# cron starts jobs with PATH=/usr/bin:/bin, and Debian puts binkd and
# veskoran in /usr/sbin.
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH

# The bank's directory, made by morva init: veskoran (a link to
# /usr/sbin/veskoran), vesk.CFG and CONFIG.RA lie there, and the central
# bank keeps its duplicate register and log there.
: "${BANK_DIR:=/srv/bbs/bank}"
: "${BINKD_CFG:=/etc/binkd/binkd.cfg}"
: "${CRASHMAIL_CFG:=/etc/crashmail/crashmail.prefs}"
# The systems to poll: a member bank its only link, the central bank
# 6:600/1; the central bank every member ("6:7/1005 6:120/34").
: "${LINKS:=6:600/1}"
: "${EVENT_LOCK:=/var/lock/bank-event.lock}"
# RA: the directory of the BBS's CONFIG.RA, when it is not the one in
# BANK_DIR (export RA=/srv/bbs/ra).

exec 9>"$EVENT_LOCK"
flock 9

poll() {
  set --
  for link in $LINKS; do set -- "$@" -P "$link"; done
  binkd -p "$@" "$BINKD_CFG"
}

poll
crashmail SETTINGS "$CRASHMAIL_CFG" TOSS
# The run prints nothing; its exit code is its only report. On any other
# code than 0 the event stops before the scan: what the bank rewrote so far
# waits for the next event.
code=0
(cd "$BANK_DIR" && ./veskoran) || code=$?
if [ "$code" -ne 0 ]; then
  echo "veskoran in $BANK_DIR ended with exit code $code; see veskoran(8)," \
       "morva check $BANK_DIR and morva history $BANK_DIR/bank" >&2
  exit 1
fi
crashmail SETTINGS "$CRASHMAIL_CFG" SCAN
poll
