#!/usr/bin/env bash
# The cost of the protection: small-file workloads on drive C: of a fresh machine root with
# Norvane_srv running, nv_prot loaded and a tray logged in (so every open for writing, rename
# and delete goes to the service and is looked up in the lists), against a plain folder and
# libfuse's own pass-through example passthrough_ll; then the time an open for writing of an
# unprotected file takes through driver and service, the port round trip of those unprotected
# decisions as the filter manager counts it (from the driver's FltSendMessage until the
# service's answer reaches it: `nvadm flt ports`), and the time from an unlink of a protected
# file to its question reaching the tray and to its denial.
# Run as root:  service/filter/bench/protection_bench.sh BUILD_BIN_DIR [FILES]
set -euo pipefail
BIN=$(cd "${1:?the folder of the built programs}" && pwd)
FILES=${2:-10000}
TOP=$(cd "$(dirname "$0")/../../.." && pwd)
LOAD=$TOP/platform/fltmgr/host/bench/small_files.py
WORK=$(mktemp -d /tmp/nvprotbench.XXXXXX)
export NORVANE_ROOT=$WORK/root
tray=
cleanup() {
  [ -n "$tray" ] && kill "$tray" 2>/dev/null || true
  fusermount3 -u -z "$WORK/mnt_ll" 2>/dev/null || true
  "$TOP/scripts/protection.sh" stop "$BIN" >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

EX=/usr/share/doc/libfuse3-dev/examples
cc -O2 -Wall -I"$EX" "$EX/passthrough_ll.c" $(pkg-config fuse3 --cflags --libs) -o "$WORK/passthrough_ll"
mkdir -p "$WORK/plain" "$WORK/mnt_ll" "$WORK/llsrc"
"$WORK/passthrough_ll" -o source="$WORK/llsrc",allow_other "$WORK/mnt_ll" &

NORVANE_MODE=3 "$TOP/scripts/protection.sh" start "$BIN" >/dev/null
start_tray() {
  [ -n "$tray" ] && kill "$tray" 2>/dev/null && wait "$tray" 2>/dev/null || true
  : > "$WORK/tray.txt"
  "$BIN/nv_testtray" --answer "$1" --stamp 1 --record "$WORK/tray.txt" >/dev/null 2>&1 &
  tray=$!
  for _ in $(seq 100); do grep -q 'status=ok' "$WORK/tray.txt" && return 0; sleep 0.1; done
  echo "the tray did not log in" >&2
  exit 1
}
start_tray ignore
C=$("$BIN/nvadm" path host 'C:\')
sleep 1

ratio() { python3 -c "print(f'{$1/$2:.2f}')"; }
echo "Workloads of $FILES files of 1 KiB (seconds; Norvane = drive C: with the service asking)"
for kind in read write; do
  plain=$(python3 "$LOAD" "$WORK/plain" "$FILES" $kind)
  ll=$(python3 "$LOAD" "$WORK/mnt_ll" "$FILES" $kind)
  ours=$(python3 "$LOAD" "$C" "$FILES" $kind)
  echo "  $kind: plain $plain  passthrough_ll $ll  Norvane $ours  Norvane/passthrough_ll $(ratio "$ours" "$ll")  Norvane/plain $(ratio "$ours" "$plain")"
done
echo "Open for writing of an unprotected file (p50 p99, us):"
echo "  plain $(python3 "$LOAD" "$WORK/plain" 2000 opens)  passthrough_ll $(python3 "$LOAD" "$WORK/mnt_ll" 2000 opens)  Norvane $(python3 "$LOAD" "$C" 2000 opens)"
# Every message so far was an unprotected decision: the workloads' creates, renames and
# deletes and the opens.
"$BIN/nvadm" flt ports | awk -F'\t' '$1 == "\\NV_Prot_Port" {
  printf "Port round trip of an unprotected decision (%d messages): p50 %d us, p99 %d us\n", $3, $4, $5 }'

start_tray protect
hosts=$("$BIN/nvadm" path host 'C:\Windows\system32\drivers\etc\hosts')
python3 - "$hosts" "$WORK/tray.txt" <<'PY'
import os, sys, time
path, record = sys.argv[1], sys.argv[2]
starts, times = [], []
for _ in range(300):
    s = time.monotonic_ns()  # the tray stamps its lines with the same clock
    try:
        os.unlink(path)
        sys.exit("the protected file was deleted")
    except PermissionError:
        pass
    starts.append(s)
    times.append(time.monotonic_ns() - s)
received = [int(line.rsplit(" @", 1)[1]) for line in open(record) if line.startswith("recv type=question#")]
if len(received) != len(starts):
    sys.exit(f"{len(received)} questions for {len(starts)} unlinks")
reach = sorted(r - s for r, s in zip(received, starts))
times.sort()
print(f"Unlink of a protected file (300 times): the question reaches the tray after p50 {reach[150] / 1000:.0f} us, "
      f"p99 {reach[297] / 1000:.0f} us; the denial returns after p50 {times[150] / 1000:.0f} us, p99 {times[297] / 1000:.0f} us")
PY
echo "Questions the tray answered: $(grep -c '^recv type=question#' "$WORK/tray.txt" || true)"
