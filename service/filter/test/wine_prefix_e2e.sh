#!/usr/bin/env bash
# Norvane protecting a real Wine prefix: a prefix made by Debian's wine (wineboot) serves as
# the machine root, Norvane_srv loads nv_prot over its drive C:, and Windows programs run by
# Wine (cmd's del, move and copy) try to delete, move and overwrite a system file of the
# prefix. With a tray answering "protect" each attempt is refused and the file stays as it
# was; with "ignore" each one goes through.
#   wine_prefix_e2e.sh BIN_DIR        (as root; needs wine, fuse3)
set -euo pipefail
BIN=$(cd "${1:?the folder of the built programs}" && pwd)
TOP=$(cd "$(dirname "$0")/../../.." && pwd)
nvadm=$BIN/nvadm

passed=0
failed=0
check() {
  local what=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "ok: $what"
  else failed=$((failed + 1)); echo "FAILED: $what"; fi
}

[ "$(id -u)" -eq 0 ] || { echo "FAILED: the Wine prefix test runs as root (it loads the filter)"; exit 1; }
command -v wine >/dev/null && command -v wineboot >/dev/null ||
  { echo "FAILED: wine is not installed (scripts/setup.sh installs it)"; exit 1; }
[ -c /dev/fuse ] || { echo "FAILED: /dev/fuse is missing"; exit 1; }

WORK=$(mktemp -d /tmp/nvwine.XXXXXX)
export WINEPREFIX=$WORK/prefix NORVANE_ROOT=$WORK/prefix WINEDEBUG=-all
# No Mono or Gecko installer dialogs while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
tray=
stop_tray() {
  if [ -n "$tray" ]; then kill "$tray" 2>/dev/null || true; wait "$tray" 2>/dev/null || true; tray=; fi
}
cleanup() {
  stop_tray
  wineserver -k 2>/dev/null || true
  "$TOP/scripts/protection.sh" stop "$BIN" >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

echo "making a Wine prefix in $WINEPREFIX"
timeout 300 wineboot -i >"$WORK/wineboot.log" 2>&1 || { cat "$WORK/wineboot.log"; echo "FAILED: wineboot"; exit 1; }
timeout 60 wineserver -w || true
hosts='C:\windows\system32\drivers\etc\hosts'
moved='C:\hosts.moved'
source_file='C:\windows\win.ini'
[ -f "$WINEPREFIX/drive_c/windows/system32/drivers/etc/hosts" ] ||
  { echo "FAILED: wineboot made no $hosts"; exit 1; }

# The prefix becomes the machine root; the service protects its drive C:.
"$TOP/scripts/protection.sh" start "$BIN" >"$WORK/start.log" 2>&1 || { cat "$WORK/start.log"; echo "FAILED: start"; exit 1; }
check "drive C: of the prefix is filtered" sh -c "'$nvadm' flt volumes | grep -q '^C:'"
host_hosts=$("$nvadm" path host "$hosts")
host_moved=$("$nvadm" path host "$moved")
check "the prefix's hosts is a protected system file" \
  sh -c "'$BIN/nvdefgen' lookup '$($nvadm path host 'C:\Program Files\Norvane')/BIN_NVDATA.HCF' '$hosts' >/dev/null"
original=$(cat "$host_hosts")

start_tray() {
  stop_tray
  : >"$WORK/tray.txt"
  "$BIN/nv_testtray" --answer "$1" --record "$WORK/tray.txt" >/dev/null 2>&1 &
  tray=$!
  for _ in $(seq 200); do grep -q 'status=ok' "$WORK/tray.txt" && return 0; sleep 0.1; done
  echo "FAILED: the tray did not log in"; exit 1
}
wine_cmd() { timeout 120 wine cmd /c "$@" >>"$WORK/wine.log" 2>&1 || true; }
questions() { grep -c '^recv type=question#' "$WORK/tray.txt" || true; }

start_tray protect
wine_cmd del "$hosts"
check "del of hosts is refused" test -f "$host_hosts"
wine_cmd move "$hosts" "$moved"
check "move of hosts is refused" sh -c "test -f '$host_hosts' && ! test -e '$host_moved'"
wine_cmd copy /y "$source_file" "$hosts"
check "copy over hosts is refused" test "$(cat "$host_hosts")" = "$original"
check "the tray was asked about hosts" grep -q 'FILE_NAME=hosts#' "$WORK/tray.txt"
echo "questions answered 'protect': $(questions)"
grep -o 'PROCESS_NAME=[^#]*' "$WORK/tray.txt" | sort | uniq -c | sed 's/^/  asked for /'
# Wine's server opens, deletes and renames for the programs: the questions name the program.
check "every question names cmd.exe, none Wine's server" \
  sh -c "test \$(grep '^recv type=question#' '$WORK/tray.txt' | grep -c 'PROCESS_NAME=cmd.exe#') -eq $(questions) &&
         ! grep -q 'PROCESS_NAME=wineserver' '$WORK/tray.txt'"

start_tray ignore
wine_cmd copy /y "$source_file" "$hosts"
check "copy over hosts passes under ignore" cmp -s "$host_hosts" "$("$nvadm" path host "$source_file")"
wine_cmd move "$hosts" "$moved"
check "move of hosts passes under ignore" sh -c "! test -e '$host_hosts' && test -f '$host_moved'"
wine_cmd del "$moved"
check "del passes under ignore" sh -c "! test -e '$host_moved'"
echo "questions answered 'ignore': $(questions)"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
