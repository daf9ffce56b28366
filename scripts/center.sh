#!/usr/bin/env bash
# Opens the control center Norvane of a machine root on a display and takes a screenshot of
# each of its five pages; run.sh uses it.
#   scripts/center.sh start BIN_DIR DISPLAY OUTDIR   install Norvane.exe beside the tray, open
#                                                    it on DISPLAY, save OUTDIR/center_<page>.png
#   scripts/center.sh stop BIN_DIR                   close the center window
#   NORVANE_ROOT                                     the machine root (default /var/lib/norvane)
set -euo pipefail
action=${1:?start or stop}
bin=$(cd "${2:?the folder of the built programs}" && pwd)
export NORVANE_ROOT=${NORVANE_ROOT:-/var/lib/norvane}
nvadm=$bin/nvadm
state=$NORVANE_ROOT/run/center-desktop
mkdir -p "$state"

stop_center() {
  # wParam 0: the center closes itself without the closing dialog; protection goes on.
  "$nvadm" win post classNorvaneCenter wmNorvaneCenter 0 0 >/dev/null 2>&1 || true
  pid=$(cat "$state/center.pid" 2>/dev/null || true)
  for _ in $(seq 100); do
    { [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; } || break
    sleep 0.1
  done
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid" || true; fi
  rm -f "$state/center.pid"
}

if [ "$action" = stop ]; then
  stop_center
  exit 0
fi
display=${3:?the display}
out=${4:?the screenshot folder}
mkdir -p "$out"
stop_center
pf=$("$nvadm" path host 'C:\Program Files\Norvane')
install -o root -g root -m 0755 "$bin/Norvane.exe" "$pf/Norvane.exe"
# Chromium refuses its sandbox to root; the center then shows only local pages, without scripts.
DISPLAY=$display QT_QPA_PLATFORM=xcb QTWEBENGINE_CHROMIUM_FLAGS=${QTWEBENGINE_CHROMIUM_FLAGS:---disable-gpu} \
  NORVANE_LOG=on,stderr setsid "$pf/Norvane.exe" >"$state/center.log" 2>&1 </dev/null &
echo $! >"$state/center.pid"
# The center's window; its X window can be made anew once the web pane starts, so it is looked
# up again before each picture.
find_window() {
  window=
  for _ in $(seq 200); do
    window=$(DISPLAY=$display xdotool search --onlyvisible --name '^Norvane Center$' 2>/dev/null | head -n1 || true)
    [ -n "$window" ] && return 0; sleep 0.1
  done
  return 1
}
# A picture of the window; import can wait for ever on a window that went away.
take_picture() {
  local file=$1
  for _ in 1 2 3; do
    find_window || return 1
    DISPLAY=$display timeout 20 import -window "$window" "$file" 2>/dev/null && return 0
    sleep 0.5
  done
  return 1
}
if ! find_window; then
  echo "warning: the center window did not appear on $display; see $state/center.log" >&2
  exit 1
fi
# wParam 1 shows a page (0 Center .. 4 Settings) and brings the window to the front.
page=0
for name in center mode custom update settings; do
  "$nvadm" win post classNorvaneCenter wmNorvaneCenter 1 $page >/dev/null
  # The web pane of the Center page loads its page first; the others paint at once.
  if [ $page = 0 ]; then
    for _ in $(seq 200); do grep -q 'TInfoPane: page loaded' "$state/center.log" 2>/dev/null && break; sleep 0.1; done
  fi
  sleep 0.5  # let it finish painting
  if take_picture "$out/center_$name.png"; then
    echo "  $out/center_$name.png"
  else
    echo "warning: no picture of the center's $name page (its window went away?); see $state/center.log" >&2
  fi
  page=$((page + 1))
done
