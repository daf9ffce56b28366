#!/bin/sh
# Compares small-file workloads on a plain directory, on libfuse's own pass-through
# examples (built here from /usr/share/doc/libfuse3-dev/examples, not kept) and on a drive
# attached by the filter manager with the test driver fltest.sys loaded (no port client).
# Run as root:  platform/fltmgr/host/bench/compare_passthrough.sh BUILD_BIN_DIR [FILES]
set -eu
BIN=$(cd "$1" && pwd)
FILES=${2:-2000}
WORK=$(mktemp -d /tmp/fltbench.XXXXXX)
trap 'fusermount3 -u -z "$WORK/mnt_hl" 2>/dev/null || true; fusermount3 -u -z "$WORK/mnt_ll" 2>/dev/null || true;
      NORVANE_ROOT=$WORK/root "$BIN/nvadm" flt unload fltest >/dev/null 2>&1 || true; rm -rf "$WORK"' EXIT
EX=/usr/share/doc/libfuse3-dev/examples
cc -O2 -Wall -I"$EX" "$EX/passthrough.c" $(pkg-config fuse3 --cflags --libs) -o "$WORK/passthrough"
cc -O2 -Wall -I"$EX" "$EX/passthrough_ll.c" $(pkg-config fuse3 --cflags --libs) -o "$WORK/passthrough_ll"

LOAD="$(cd "$(dirname "$0")" && pwd)/small_files.py"

mkdir -p "$WORK/plain" "$WORK/mnt_hl" "$WORK/mnt_ll" "$WORK/llsrc"
"$WORK/passthrough" -o allow_other,auto_unmount "$WORK/mnt_hl"
"$WORK/passthrough_ll" -o source="$WORK/llsrc",allow_other "$WORK/mnt_ll" &
sleep 1

export NORVANE_ROOT=$WORK/root
"$BIN/nvadm" init >/dev/null
K='HKLM\SYSTEM\CurrentControlSet\Services\fltest'
"$BIN/nvadm" reg add "$K" Type REG_DWORD 2
"$BIN/nvadm" reg add "$K" ImagePath REG_SZ "$BIN/fltest.sys"
"$BIN/nvadm" reg add "$K\\Instances" DefaultInstance REG_SZ AltitudeAndFlags
"$BIN/nvadm" reg add "$K\\Instances\\AltitudeAndFlags" Altitude REG_SZ 221300
"$BIN/nvadm" reg add "$K\\Instances\\AltitudeAndFlags" Flags REG_DWORD 0
NV_FLTMGR_HOST=$BIN/nv_fltmgr_host "$BIN/nvadm" flt load fltest

for kind in read write; do
    plain=$(python3 "$LOAD" "$WORK/plain" "$FILES" $kind)
    hl=$(python3 "$LOAD" "$WORK/mnt_hl$WORK/plain" "$FILES" $kind)
    ll=$(python3 "$LOAD" "$WORK/mnt_ll" "$FILES" $kind)
    ours=$(python3 "$LOAD" "$NORVANE_ROOT/drive_c" "$FILES" $kind)
    echo "$kind ($FILES files): plain ${plain}s  passthrough ${hl}s  passthrough_ll ${ll}s  fltmgr ${ours}s" \
         "  fltmgr/passthrough $(python3 -c "print(f'{$ours/$hl:.2f}')")" \
         "  fltmgr/passthrough_ll $(python3 -c "print(f'{$ours/$ll:.2f}')")"
done
