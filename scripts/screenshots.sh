#!/usr/bin/env bash
# Screenshots of every window kind as a user sees it: starts its own virtual X display
# (Xvfb on a free display number, ended on exit), runs each screenshot program on it and
# prints the folder of PNG files.
#
#   scripts/screenshots.sh [OUTDIR] [NAME-SUBSTRING]
#
# OUTDIR defaults to build/screenshots. Programs are taken from the build folder
# ($NV_BUILD_BIN, default build/default/bin) and built first when missing. A screenshot
# program takes OUTDIR and an optional name filter and writes <name>.png files; add new ones
# to PROGRAMS.
set -euo pipefail

PROGRAMS=(nv_ui_screenshots nv_tray_shots nv_center_shots mrg_window_shots)

here=$(cd "$(dirname "$0")/.." && pwd)
bin=${NV_BUILD_BIN:-$here/build/default/bin}
out=$(realpath -m "${1:-$here/build/screenshots}")
filter=${2:-}

missing=()
for program in "${PROGRAMS[@]}"; do
  [[ -x $bin/$program ]] || missing+=("$program")
done
if ((${#missing[@]})); then
  (cd "$here" && cmake --build --preset default --target "${missing[@]}" >/dev/null)
fi

work=$(mktemp -d)
xvfb_pid=
cleanup() {
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# -displayfd: Xvfb picks a free display number itself and writes it once it is ready.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 200); do
  [[ -s $work/display ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.05
done
[[ -s $work/display ]] || { echo "Xvfb gave no display number" >&2; exit 1; }
display=":$(tr -d '[:space:]' <"$work/display")"

mkdir -p "$out"
status=0
for program in "${PROGRAMS[@]}"; do
  DISPLAY=$display QT_QPA_PLATFORM=xcb "$bin/$program" "$out" "$filter" >/dev/null || status=1
done
echo "Screenshots in $out"
exit $status
