#!/usr/bin/env bash
# Makes the Debian package from a build directory into a fresh folder:
#   package_build.sh BUILD_DIR OUT_DIR
set -euo pipefail
build=$1 out=$2
rm -rf "$out"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out"
