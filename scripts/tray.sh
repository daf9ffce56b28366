#!/usr/bin/env bash
# Starts or stops the real tray agent Norvane_Tray of a machine root; run.sh uses it.
#   scripts/tray.sh start BIN_DIR      start the tray from the program folder: on the user's
#                                      display when $DISPLAY answers, otherwise on an Xvfb
#                                      display started here; prints the display it uses
#   scripts/tray.sh stop BIN_DIR       end the tray ("evNorvaneStopTray") and that Xvfb
#   NORVANE_ROOT                       the machine root (default /var/lib/norvane)
set -euo pipefail
action=${1:?start or stop}
bin=$(cd "${2:?the folder of the built programs}" && pwd)
export NORVANE_ROOT=${NORVANE_ROOT:-/var/lib/norvane}
nvadm=$bin/nvadm
state=$NORVANE_ROOT/run/tray-desktop
mkdir -p "$state"

stop_tray() {
  if "$nvadm" win find classNorvaneTray >/dev/null 2>&1 || [ -s "$state/tray.pid" ]; then
    "$nvadm" event set evNorvaneStopTray >/dev/null
    pid=$(cat "$state/tray.pid" 2>/dev/null || true)
    for _ in $(seq 100); do
      { [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; } || break
      sleep 0.1
    done
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid" || true; fi
    "$nvadm" event reset evNorvaneStopTray >/dev/null
  fi
  rm -f "$state/tray.pid"
  if [ -s "$state/xvfb.pid" ]; then kill "$(cat "$state/xvfb.pid")" 2>/dev/null || true; fi
  rm -f "$state/xvfb.pid" "$state/display"
}

if [ "$action" = stop ]; then
  stop_tray
  exit 0
fi

stop_tray
display=${DISPLAY:-}
if [ -z "$display" ] || ! xdpyinfo -display "$display" >/dev/null 2>&1; then
  # No desktop: a virtual display of our own, its number chosen by Xvfb.
  exec {fd}>"$state/display.n"
  setsid Xvfb -displayfd "$fd" -screen 0 1280x800x24 -nolisten tcp >"$state/xvfb.log" 2>&1 &
  echo $! >"$state/xvfb.pid"
  exec {fd}>&-
  for _ in $(seq 100); do [ -s "$state/display.n" ] && break; sleep 0.1; done
  display=":$(head -n1 "$state/display.n")"
fi
echo "$display" >"$state/display"
pf=$("$nvadm" path host 'C:\Program Files\Norvane')
DISPLAY=$display QT_QPA_PLATFORM=xcb NORVANE_LOG=on,stderr \
  setsid "$pf/Norvane_Tray.exe" >"$state/tray.log" 2>&1 </dev/null &
echo $! >"$state/tray.pid"
for _ in $(seq 100); do grep -q 'ThcIPCClient logged in' "$state/tray.log" 2>/dev/null && break; sleep 0.1; done
grep -q 'ThcIPCClient logged in' "$state/tray.log" || echo "warning: the tray did not log in; see $state/tray.log" >&2
echo "$display"
