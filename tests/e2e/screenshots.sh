#!/usr/bin/env bash
# Regenerates docs/screenshots/settings.png and taskbar.png from the real program.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib.sh"
cd "$(repo_root)"

ensure_packages scripts/packages/*.txt
configure_and_build build RelWithDebInfo
PELLORIN="$PWD/build/app/pellorin" /usr/bin/python3 tests/e2e/screenshots.py
