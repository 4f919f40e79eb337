#!/usr/bin/env bash
# lintian finds no error and no warning in the Debian package. (The package's own override,
# data/lintian-overrides, covers the one tag that only an upload to Debian could clear.)
#   lintian_test.sh PACKAGE_DIR
source "$(dirname "$0")/common.sh"
dir=$1

command -v lintian >/dev/null || fail "lintian is missing: scripts/packages/install.txt lists it"
debs=("$dir"/pellorin_*.deb)
[ -f "${debs[0]}" ] || fail "no package in $dir"

# Exit status 0: no error, 1: errors; anything else: lintian did not run.
status=0
report=$(lintian --no-cfg --fail-on error --display-level '>=warning' --tag-display-limit 0 "${debs[0]}" 2>&1) ||
  status=$?
echo "$report"
[ "$status" -le 1 ] || fail "lintian failed with status $status"
tags=$(grep -E '^[EW]: ' <<<"$report" || true)
[ -z "$tags" ] && [ "$status" = 0 ] || fail "lintian reports: $tags"
echo "OK: ${debs[0]}"
