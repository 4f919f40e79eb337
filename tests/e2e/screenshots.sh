#!/usr/bin/env bash
# Regenerates docs/screenshots/ from the real program: settings.png and taskbar.png under
# icewm, then one picture per desktop shell (gnome, xfce, plasma, plank), one shell at a
# time; a shell that is not installed is skipped. Arguments choose shells: plank xfce.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib.sh"
cd "$(repo_root)"

ensure_packages scripts/packages/*.txt
configure_and_build build RelWithDebInfo
PELLORIN="$PWD/build/app/pellorin" /usr/bin/python3 tests/e2e/screenshots.py
PELLORIN="$PWD/build/app/pellorin" PYTHONPATH=tests/e2e /usr/bin/python3 tests/desktops/shell_screenshots.py "$@"
