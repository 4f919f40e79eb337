#!/usr/bin/env bash
# Installs the build into a fresh staging folder, as a packager does:
#   install_tree.sh BUILD_DIR STAGING_DIR
set -euo pipefail
build=$1 staging=$2
rm -rf "$staging"
DESTDIR="$staging" cmake --install "$build" --prefix /usr
