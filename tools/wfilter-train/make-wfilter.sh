#!/usr/bin/env bash
# Regenerates the page classifier file from Debian packages:
#   class 1: the pornography phrase lists of the e2guardian content filter;
#   class 0: e2guardian's phrase lists of harmless site categories, the Linux manual pages
#            (manpages), the Debian reference (debian-reference-en), the GNU coding standards
#            (gnu-standards) and fortunes (fortunes-min).
# The packages are downloaded and unpacked into a temporary folder, never installed.
# usage: make-wfilter.sh WFILTER_TRAIN_BINARY [OUT]   (OUT defaults to the committed file)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
train=${1:?usage: make-wfilter.sh WFILTER_TRAIN_BINARY [OUT]}
out=${2:-$top/data/morrigal/wfilter/wfilter.dat}
packages="e2guardian manpages debian-reference-en gnu-standards fortunes-min"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"   # apt's download user must be able to write here
(cd "$work" && apt-get download $packages)
mkdir "$work/unpacked"
for deb in "$work"/*.deb; do dpkg -x "$deb" "$work/unpacked"; done
python3 "$here/prepare_pages.py" "$work/unpacked" "$work/pages"
mkdir -p "$(dirname "$out")"
"$train" --class0 "$work/pages/class0.txt" --class1 "$work/pages/class1.txt" -o "$out"
(cd "$work" && ls ./*.deb) | sed 's|^\./|built from |'
