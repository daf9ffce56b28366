#!/usr/bin/env bash
# The product's main job: set up and build, make (or reuse) a machine root, install the
# definitions, the protection service and the tray agent into the program folder, start the
# service (which loads the filter over drive C:) and the tray (on the user's display, or on
# an Xvfb display of its own), and show a protected file at work, with screenshots of the
# notification window and of the tray menu.
#   ./scripts/run.sh          install, start and show
#   ./scripts/run.sh stop     end the tray, stop the service and remove it (the root and its
#                             files stay)
#   NORVANE_ROOT              the machine root (default /var/lib/norvane)
#   NORVANE_MODE              the protection mode to set (default 2, Deny & Report)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$("$here/build.sh")
export NORVANE_ROOT=${NORVANE_ROOT:-/var/lib/norvane}
nvadm=$bin/nvadm

if [ "${1:-}" = stop ]; then
  "$here/center.sh" stop "$bin"
  "$here/tray.sh" stop "$bin"
  "$here/protection.sh" stop "$bin"
  echo "Norvane stopped and removed from $NORVANE_ROOT (the root and its files stay)."
  exit 0
fi

"$here/protection.sh" start "$bin"
pf=$("$nvadm" path host 'C:\Program Files\Norvane')
hosts=$("$nvadm" path host 'C:\Windows\system32\drivers\etc\hosts')
echo "Protection mode: $("$nvadm" reg query 'HKLM\Software\Norvane' ProtectionMode | cut -f3) (0 off, 1 ask, 2 deny and report, 3 deny)"
echo "Norvane machine root: $NORVANE_ROOT"
echo
echo "Drives:"
"$nvadm" drive list | while IFS=$'\t' read -r letter device dir; do
  printf '  %-3s %-26s %s\n' "$letter" "$device" "$dir"
done
echo
echo "Program folder: C:\\Program Files\\Norvane\\ ($pf)"
"$bin/nvdefgen" info "$pf/BIN_NVDATA.HCF" | sed 's/^/  /'
echo
echo "Service NV_Service: $("$nvadm" sc query NV_Service)"
echo "Filtered drives:"
"$nvadm" flt volumes 2>/dev/null | sed 's/^/  /' || echo "  (none: the filter is not loaded)"

# The real tray, logged in, and a protected system file under attack.
echo
display=$("$here/tray.sh" start "$bin")
echo "Norvane_Tray runs on display $display (log: $NORVANE_ROOT/run/tray-desktop/tray.log)"
echo "Norvane at work on C:\\Windows\\system32\\drivers\\etc\\hosts ($hosts):"
other=$("$nvadm" path host 'C:\')
try() {
  local what=$1; shift
  if out=$("$@" 2>&1); then printf '  %-28s succeeded\n' "$what"; else printf '  %-28s %s\n' "$what" "${out##*: }"; fi
}
try "rm hosts" rm -f "$hosts"
try "mv hosts C:\\hosts.moved" mv "$hosts" "$other/hosts.moved"
try "ln hosts C:\\hosts.link" ln "$hosts" "$other/hosts.link"
try "echo >> hosts" sh -c "echo 10.0.0.1 evil >> '$hosts'"
try "truncate -s 0 hosts" truncate -s 0 "$hosts"
try "cat hosts (reading)" cat "$hosts"
"$nvadm" flt ports 2>/dev/null | awk -F'\t' '{
  printf "  the driver asked the service %d times over %s, answered after p50 %d us, p99 %d us\n", $3, $1, $4, $5 }'
day=$(( $(date +%w) + 1 ))
echo "  files saved today (Stat$day): $("$nvadm" reg query 'HKLM\Software\Norvane' "Stat$day" 2>/dev/null | cut -f3)"

# Screenshots: the notification window as it is on the display, and the tray menu with every
# other window of the tray as the program draws them.
shots=$(dirname "$bin")/screenshots/run
rm -rf "$shots"; mkdir -p "$shots"
window=
for _ in $(seq 100); do
  window=$(DISPLAY=$display xdotool search --onlyvisible --name 'Norvane - ' 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break; sleep 0.1
done
if [ -n "$window" ]; then
  sleep 0.3  # let it finish painting
  DISPLAY=$display import -window "$window" "$shots/notification.png"
  DISPLAY=$display import -window root "$shots/display.png"
else
  echo "warning: no notification window appeared on $display" >&2
fi
QT_QPA_PLATFORM=offscreen "$bin/nv_tray_shots" "$shots/windows" >/dev/null 2>&1 \
  || echo "warning: nv_tray_shots failed" >&2
cp "$shots/windows/menu.png" "$shots/menu.png" 2>/dev/null || true
echo
echo "Screenshots in $shots:"
for f in notification.png menu.png display.png; do [ -f "$shots/$f" ] && echo "  $shots/$f"; done
echo "  $shots/windows/ (every tray window)"

# The control center on the same display, one screenshot per page.
echo
echo "Norvane Center on display $display, its pages:"
"$here/center.sh" start "$bin" "$display" "$shots" || echo "warning: the center did not open" >&2
echo
echo "The tray answers by the protection mode; change it with"
echo "  NORVANE_ROOT=$NORVANE_ROOT $nvadm reg add 'HKLM\\Software\\Norvane' ProtectionMode REG_SZ 1   (1 ask, 2 deny and report, 3 deny, 0 off)"
echo "  NORVANE_ROOT=$NORVANE_ROOT $nvadm event set evNorvaneRefreshConfigTray"
echo "then delete, rename, link or write $hosts"
echo "Stop everything with: NORVANE_ROOT=$NORVANE_ROOT ./scripts/run.sh stop"
