#!/usr/bin/env bash
# The product's main job: set up, build, make (or reuse) a machine root, install the
# definitions into the program folder and show what the machine holds.
#   NORVANE_ROOT   the machine root (default /var/lib/norvane)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$("$here/build.sh")
export NORVANE_ROOT=${NORVANE_ROOT:-/var/lib/norvane}
nvadm=$bin/nvadm

"$nvadm" init >/dev/null
program_folder=$("$nvadm" path host 'C:\Program Files\Norvane')
mkdir -p "$program_folder"
install -m 0644 "$(dirname "$bin")/data/BIN_NVDATA.HCF" "$program_folder/BIN_NVDATA.HCF"

echo "Norvane machine root: $NORVANE_ROOT"
echo
echo "Drives:"
"$nvadm" drive list | while IFS=$'\t' read -r letter device dir; do
  printf '  %-3s %-26s %s\n' "$letter" "$device" "$dir"
done
echo
echo "Program folder: C:\\Program Files\\Norvane\\ ($program_folder)"
"$bin/nvdefgen" info "$program_folder/BIN_NVDATA.HCF" | sed 's/^/  /'
