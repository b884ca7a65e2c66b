#!/bin/sh
# Ends everything of the wine prefix the Windows tests share, once they are done: its server
# and the services wine starts with it would otherwise outlive the tests.
#   end-wine-prefix.sh PREFIX
# The prefix comes as an argument rather than in this script's own environment, where the
# search below would find the script itself.
set -u
prefix=$1
WINEPREFIX=$prefix wineserver -k 2>/dev/null
WINEPREFIX=$prefix wineserver -w 2>/dev/null

# Every process whose environment names this prefix is one of wine's for it.
Left() {
  grep -lzx "WINEPREFIX=$prefix" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3
}
tries=0
while [ -n "$(Left)" ] && [ $tries -lt 50 ]; do
  sleep 0.2
  tries=$((tries + 1))
done
left=$(Left)
[ -z "$left" ] && exit 0
for pid in $left; do
  echo "still running after wineserver -k: $pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)" >&2
  kill -KILL "$pid" 2>/dev/null
done
exit 1
