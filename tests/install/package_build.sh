#!/usr/bin/env bash
# Makes the Debian package as scripts/package does (a Release build with Debian's hardening
# flags, in a build folder of its own, kept between runs) into a fresh folder:
#   package_build.sh SOURCE_DIR BUILD_DIR OUT_DIR
set -euo pipefail
source_dir=$1 build=$2 out=$3
"$source_dir/scripts/package" "$build" "$out"
