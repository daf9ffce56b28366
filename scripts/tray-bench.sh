#!/usr/bin/env bash
# The tray agent's figures (not part of CTest): a question's way to its window on screen
# (nv_tray_question_bench, offscreen and on Xvfb), and the real Norvane_Tray idle and
# logged in to the real service in a fresh machine root: its resident memory and its
# wake-ups per second (context switches of all its threads over 10 s).
#   scripts/tray-bench.sh [BIN_DIR]      (root, /dev/fuse, Xvfb)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:-$here/../build/default/bin}" && pwd)

echo "== question to window"
QT_QPA_PLATFORM=offscreen "$bin/nv_tray_question_bench" 50 2>/dev/null | sed 's/^/  /'

export NORVANE_ROOT=$(mktemp -d /tmp/nv-tray-bench-root.XXXXXX)
unset DISPLAY
cleanup() {
  "$here/tray.sh" stop "$bin" >/dev/null 2>&1 || true
  "$here/protection.sh" stop "$bin" >/dev/null 2>&1 || true
  rm -rf "$NORVANE_ROOT"
}
trap cleanup EXIT
"$here/protection.sh" start "$bin" >/dev/null
display=$("$here/tray.sh" start "$bin")
DISPLAY=$display QT_QPA_PLATFORM=xcb "$bin/nv_tray_question_bench" 50 2>/dev/null | sed 's/^/  /'
pid=$(cat "$NORVANE_ROOT/run/tray-desktop/tray.pid")
grep -q 'ThcIPCClient logged in' "$NORVANE_ROOT/run/tray-desktop/tray.log" || { echo "the tray did not log in" >&2; exit 1; }
sleep 5
switches() {
  local total=0 n
  for status in /proc/"$pid"/task/*/status; do
    n=$(awk '/ctxt_switches/ { s += $2 } END { print s }' "$status" 2>/dev/null || echo 0)
    total=$((total + n))
  done
  echo "$total"
}
echo "== the idle tray, logged in (Xvfb $display)"
echo "  resident memory: $(awk '/VmRSS/ { printf "%.1f MiB", $2 / 1024 }' /proc/"$pid"/status)"
echo "  threads: $(ls /proc/"$pid"/task | wc -l)"
# Per thread: "tid name switches", to see which thread wakes.
per_thread() {
  for task in /proc/"$pid"/task/*; do
    echo "${task##*/} $(tr " " _ < "$task/comm" 2>/dev/null) $(awk '/ctxt_switches/ { s += $2 } END { print s }' "$task/status" 2>/dev/null)"
  done
}
per_thread > "$NORVANE_ROOT/threads.before"
before=$(switches)
sleep 10
after=$(switches)
per_thread > "$NORVANE_ROOT/threads.after"
echo "  wake-ups: $(( (after - before) / 10 )) per second (all threads)"
join "$NORVANE_ROOT/threads.before" "$NORVANE_ROOT/threads.after" |
  awk '{ printf "    thread %s (%s): %d per second\n", $1, $2, ($5 - $3) / 10 }'
