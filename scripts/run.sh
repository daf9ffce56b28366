#!/usr/bin/env bash
# The product's main job: set up and build, make (or reuse) a machine root, install the
# definitions and the protection service into the program folder, start the service (which
# loads the filter over drive C:) and show a protected file at work.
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

# A tray logged in that answers "protect", and a protected system file under attack.
echo
echo "Norvane at work on C:\\Windows\\system32\\drivers\\etc\\hosts ($hosts), a tray answering 'protect':"
record=$(mktemp /tmp/norvane-tray.XXXXXX)
"$bin/nv_testtray" --answer protect --record "$record" >/dev/null 2>&1 &
tray=$!
trap 'kill $tray 2>/dev/null || true; rm -f "$record"' EXIT
for _ in $(seq 100); do grep -q 'status=ok' "$record" 2>/dev/null && break; sleep 0.1; done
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
echo "  questions the tray answered: $(grep -c '^recv type=question#' "$record" || true)"
"$nvadm" flt ports 2>/dev/null | awk -F'\t' '{
  printf "  the driver asked the service %d times over %s, answered after p50 %d us, p99 %d us\n", $3, $1, $4, $5
  print "  (a question the service passes on to the tray waits for the tray)" }'
echo
echo "Try it yourself: run a tray that answers every question, in one terminal:"
echo "  NORVANE_ROOT=$NORVANE_ROOT $bin/nv_testtray --answer protect --record -"
echo "(or --answer ignore), then in another terminal delete, rename, link or write"
echo "  $hosts"
echo "and see 'Permission denied' (protect) or success (ignore)."
echo "Stop everything with: NORVANE_ROOT=$NORVANE_ROOT ./scripts/run.sh stop"
