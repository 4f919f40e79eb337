#!/usr/bin/env bash
# lintian finds no error in the Debian package, and no warning but those about the
# Maintainer's address: the build's default is a placeholder, and a packager sets a real
# one with -DPELLORIN_PACKAGE_MAINTAINER.
#   lintian_test.sh PACKAGE_DIR
source "$(dirname "$0")/common.sh"
dir=$1

command -v lintian >/dev/null || fail "lintian is missing: scripts/packages/install.txt lists it"
debs=("$dir"/pellorin_*.deb)
[ -f "${debs[0]}" ] || fail "no package in $dir"

# Tags that only a real address can clear.
kAddressTags=(
)

# Exit status 0: no error, 1: errors (--fail-on error); anything else: lintian did not run.
status=0
report=$(lintian --no-cfg --fail-on error --display-level '>=warning' --tag-display-limit 0 "${debs[0]}" 2>&1) ||
  status=$?
echo "$report"
[ "$status" -le 1 ] || fail "lintian failed with status $status"
allowed=$(printf '%s\n' "${kAddressTags[@]}")
bad=$(grep -E '^[EW]: ' <<<"$report" | awk -v allowed="$allowed" '
  BEGIN { n = split(allowed, list, "\n"); for (i = 1; i <= n; i++) if (list[i] != "") ok[list[i]] = 1 }
  !($1 == "W:" && ($3 in ok))' || true)
[ -z "$bad" ] && [ "$status" = 0 ] || fail "lintian reports: $bad"
echo "OK: ${debs[0]}"
