#!/usr/bin/env bash
# Installs and starts, or stops and removes, the protection service of a machine root from
# built programs; run.sh and the protection benchmark use it.
#   scripts/protection.sh start BIN_DIR     make (or reuse) the root, install the definitions
#                                           and Norvane_srv, start it (it loads the filter
#                                           over drive C:)
#   scripts/protection.sh stop BIN_DIR      stop the service, remove it, unload the filter
#   NORVANE_ROOT                            the machine root (default /var/lib/norvane)
#   NORVANE_MODE                            the protection mode to set (default 2)
set -euo pipefail
action=${1:?start or stop}
bin=$(cd "${2:?the folder of the built programs}" && pwd)
export NORVANE_ROOT=${NORVANE_ROOT:-/var/lib/norvane}
nvadm=$bin/nvadm

if [ "$action" = stop ]; then
  pf=$("$nvadm" path host 'C:\Program Files\Norvane')
  "$nvadm" sc stop NV_Service 2>/dev/null || true
  if [ -x "$pf/Norvane_srv.exe" ]; then "$pf/Norvane_srv.exe" /D || true; fi
  "$nvadm" flt unload nv_prot 2>/dev/null || true
  exit 0
fi

"$nvadm" init >/dev/null
pf=$("$nvadm" path host 'C:\Program Files\Norvane')
install -d -o root -g root -m 0755 "$pf" "$pf/Update"
install -o root -g root -m 0644 "$(dirname "$bin")/data/BIN_NVDATA.HCF" "$pf/BIN_NVDATA.HCF"
# A running service keeps its program; a stopped one is replaced by the fresh build.
if [ "$("$nvadm" sc query NV_Service 2>/dev/null || true)" != RUNNING ]; then
  install -o root -g root -m 0755 "$bin/Norvane_srv.exe" "$pf/Norvane_srv.exe"
fi
# The tray agent lives beside the service (a running tray keeps its file: install replaces it).
if [ -x "$bin/Norvane_Tray.exe" ]; then
  install -o root -g root -m 0755 "$bin/Norvane_Tray.exe" "$pf/Norvane_Tray.exe"
fi
# A protected system file to try things on (it is in the shipped definitions).
hosts=$("$nvadm" path host 'C:\Windows\system32\drivers\etc\hosts')
mkdir -p "$(dirname "$hosts")"
[ -f "$hosts" ] || printf '127.0.0.1 localhost\n' > "$hosts"

"$nvadm" reg add 'HKLM\Software\Norvane' ProtectionMode REG_SZ "${NORVANE_MODE:-2}"
"$nvadm" sc query NV_Service >/dev/null 2>&1 || "$pf/Norvane_srv.exe" /I
[ "$("$nvadm" sc query NV_Service)" = RUNNING ] || "$nvadm" sc start NV_Service
"$nvadm" event wait 'Global\hcSrvReady' 10000 >/dev/null || echo "warning: the service did not signal hcSrvReady" >&2
"$nvadm" event set 'Global\evNorvaneRefreshConfigService'
