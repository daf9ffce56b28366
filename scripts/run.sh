#!/usr/bin/env bash
# The product's main job: set up and build, make (or reuse) a machine root, install the
# definitions and the protection service into the program folder, start the service (which
# loads the filter over drive C:) and show the machine and a protected file at work.
#   ./scripts/run.sh          install, start and show
#   ./scripts/run.sh stop     stop the service and remove it (the root and its files stay)
#   NORVANE_ROOT              the machine root (default /var/lib/norvane)
#   NORVANE_MODE              the protection mode to set (default 2, Deny & Report)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$("$here/build.sh")
export NORVANE_ROOT=${NORVANE_ROOT:-/var/lib/norvane}
nvadm=$bin/nvadm

if [ "${1:-}" = stop ]; then
  pf=$("$nvadm" path host 'C:\Program Files\Norvane')
  "$nvadm" sc stop NV_Service 2>/dev/null || true
  [ -x "$pf/Norvane_srv.exe" ] && "$pf/Norvane_srv.exe" /D || true
  "$nvadm" flt unload nv_prot 2>/dev/null || true
  echo "Norvane stopped and removed from $NORVANE_ROOT (the root and its files stay)."
  exit 0
fi

"$nvadm" init >/dev/null
pf=$("$nvadm" path host 'C:\Program Files\Norvane')
install -d -o root -g root -m 0755 "$pf" "$pf/Update"
install -o root -g root -m 0644 "$(dirname "$bin")/data/BIN_NVDATA.HCF" "$pf/BIN_NVDATA.HCF"
# The service runs the program of the folder; a running service keeps its own copy.
if [ "$("$nvadm" sc query NV_Service 2>/dev/null || true)" != RUNNING ]; then
  install -o root -g root -m 0755 "$bin/Norvane_srv.exe" "$pf/Norvane_srv.exe"
fi
# A protected system file to try things on.
hosts=$("$nvadm" path host 'C:\Windows\system32\drivers\etc\hosts')
mkdir -p "$(dirname "$hosts")"
[ -f "$hosts" ] || printf '127.0.0.1 localhost\n' > "$hosts"

# The protection mode the center's installation sets: Deny & Report (NORVANE_MODE overrides).
"$nvadm" reg add 'HKLM\Software\Norvane' ProtectionMode REG_SZ "${NORVANE_MODE:-2}"

"$nvadm" sc query NV_Service >/dev/null 2>&1 || "$pf/Norvane_srv.exe" /I
[ "$("$nvadm" sc query NV_Service)" = RUNNING ] || "$nvadm" sc start NV_Service
"$nvadm" event wait 'Global\hcSrvReady' 10000 >/dev/null || echo "warning: the service did not signal hcSrvReady"
"$nvadm" event set 'Global\evNorvaneRefreshConfigService'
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

echo
echo "See it work: run a tray that answers every question, in one terminal:"
echo "  NORVANE_ROOT=$NORVANE_ROOT $bin/nv_testtray --answer protect --record -"
echo "(or --answer ignore), then in another terminal delete, rename, link or write the protected file"
echo "  $hosts"
echo "and see 'Permission denied' (protect) or success (ignore)."
echo "Stop everything with: NORVANE_ROOT=$NORVANE_ROOT ./scripts/run.sh stop"
