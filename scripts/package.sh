#!/usr/bin/env bash
# Makes the Debian package of Norvane with CPack and prints its path.
#   scripts/package.sh                  configures build/package for the installed layout
#                                       (programs in /usr/lib/norvane), builds the programs of
#                                       the package there and packages them
#   scripts/package.sh BUILD_DIR [OUT]  packages the programs of a configured build tree as
#                                       they are built (the package test does this), into OUT
#                                       (default BUILD_DIR/package)
#   NORVANE_RELEASE_PUBKEY              the release public key (PEM) built into the programs;
#                                       without it they trust the build's development key
# Install it with: apt install ./norvane_VERSION_ARCH.deb (the machine root is
# /var/lib/norvane; NORVANE_ROOT set for apt's maintainer scripts names another).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")

if [ $# -ge 1 ]; then
  build=$(cd "$1" && pwd)
  out=${2:-$build/package}
else
  build=$top/build/package
  out=$build/package
  "$here/setup.sh" >&2
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  key=()
  if [ -n "${NORVANE_RELEASE_PUBKEY:-}" ]; then
    key=(-DNORVANE_RELEASE_PUBKEY="$NORVANE_RELEASE_PUBKEY")
  else
    echo "package: no NORVANE_RELEASE_PUBKEY: the programs trust this build's development key" >&2
  fi
  # Release flags with debug information (CPack strips the packaged files, the build the
  # programs embedded in others); no tests or benchmarks are built.
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNV_BENCHMARKS=OFF -DNV_STRIP_EMBEDDED=ON \
    -DNV_FLTMGR_HOST=/usr/lib/norvane/nv_fltmgr_host "${launcher[@]}" "${key[@]}" >&2
  cmake --build "$build" -j "$(nproc)" --target nv_package_programs >&2
fi

[ -f "$build/CPackConfig.cmake" ] || { echo "package: $build is not a configured build tree" >&2; exit 1; }
mkdir -p "$out"
# Files go in with the modes the install rules give them, whatever the caller's umask.
umask 022
(cd "$build" && cpack --config CPackConfig.cmake -G DEB -B "$out") >&2
ls -t "$out"/norvane_*.deb | head -n1
