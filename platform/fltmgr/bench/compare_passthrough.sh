#!/bin/sh
# Compares small-file workloads on a plain directory, on libfuse's own pass-through
# examples (built here from /usr/share/doc/libfuse3-dev/examples, not kept) and on a drive
# attached by the filter manager with the test driver fltest.sys loaded (no port client).
# Run as root:  platform/fltmgr/bench/compare_passthrough.sh BUILD_BIN_DIR [FILES]
set -eu
BIN=$(cd "$1" && pwd)
FILES=${2:-2000}
WORK=$(mktemp -d /tmp/fltbench.XXXXXX)
trap 'fusermount3 -u -z "$WORK/mnt_hl" 2>/dev/null || true; fusermount3 -u -z "$WORK/mnt_ll" 2>/dev/null || true;
      NORVANE_ROOT=$WORK/root "$BIN/nvadm" flt unload fltest >/dev/null 2>&1 || true; rm -rf "$WORK"' EXIT
EX=/usr/share/doc/libfuse3-dev/examples
cc -O2 -Wall -I"$EX" "$EX/passthrough.c" $(pkg-config fuse3 --cflags --libs) -o "$WORK/passthrough"
cc -O2 -Wall -I"$EX" "$EX/passthrough_ll.c" $(pkg-config fuse3 --cflags --libs) -o "$WORK/passthrough_ll"

cat > "$WORK/load.py" <<'PY'
import os, sys, time
base, n, kind = sys.argv[1], int(sys.argv[2]), sys.argv[3]
d = os.path.join(base, "bench")
os.makedirs(d, exist_ok=True)
data = b"x" * 1024
t = time.perf_counter()
if kind == "read":
    for i in range(n):
        with open(f"{d}/f{i}", "wb") as f: f.write(data)
    t = time.perf_counter()
    for r in range(10):
        for i in range(n):
            with open(f"{d}/f{i}", "rb") as f: f.read()
else:
    for i in range(n):
        with open(f"{d}/f{i}", "wb") as f: f.write(data)
    for i in range(n):
        with open(f"{d}/f{i}", "rb") as f: f.read()
    for i in range(n):
        os.rename(f"{d}/f{i}", f"{d}/g{i}")
    for i in range(n):
        os.unlink(f"{d}/g{i}")
print(f"{time.perf_counter() - t:.3f}")
for name in os.listdir(d): os.unlink(os.path.join(d, name))
PY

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
    plain=$(python3 "$WORK/load.py" "$WORK/plain" "$FILES" $kind)
    hl=$(python3 "$WORK/load.py" "$WORK/mnt_hl$WORK/plain" "$FILES" $kind)
    ll=$(python3 "$WORK/load.py" "$WORK/mnt_ll" "$FILES" $kind)
    ours=$(python3 "$WORK/load.py" "$NORVANE_ROOT/drive_c" "$FILES" $kind)
    echo "$kind ($FILES files): plain ${plain}s  passthrough ${hl}s  passthrough_ll ${ll}s  fltmgr ${ours}s" \
         "  fltmgr/passthrough $(python3 -c "print(f'{$ours/$hl:.2f}')")" \
         "  fltmgr/passthrough_ll $(python3 -c "print(f'{$ours/$ll:.2f}')")"
done
