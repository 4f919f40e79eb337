#!/usr/bin/env bash
# The Debian package's control fields, its files, its copyright in DEP-5 form, and the
# program in it: stripped, and carrying the desktop id and the version.
#   package_test.sh PACKAGE_DIR DESKTOP_ID VERSION
source "$(dirname "$0")/common.sh"
dir=$1 id=$2 version=$3

debs=("$dir"/pellorin_*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "expected one pellorin_*.deb in $dir, found: ${debs[*]}"
deb=${debs[0]}
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "pellorin_${version}_$arch.deb" ] || fail "package file named $deb"
echo "$deb:"
dpkg-deb -f "$deb"

field() { dpkg-deb -f "$deb" "$1"; }
version_pattern=${version//./[.]}
bad=0
while IFS='|' read -r name pattern; do
  got=$(field "$name")
  if ! grep -qE -- "$pattern" <<<"$got"; then
    echo "FAILED: $name is '$got', expected to match $pattern" >&2
    bad=1
  fi
done <<ROWS
Package|^pellorin$
Version|^$version_pattern$
Architecture|^$arch$
Section|^utils$
Priority|^optional$
Maintainer|^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$
Depends|(^|, )libqt6widgets6( |,|$)
Depends|(^|, )libqt6gui6( |,|$)
Depends|(^|, )libqt6core6( |,|$)
Depends|(^|, )libc6( |,|$)
ROWS
# A summary line, then a long description of its own.
description=$(field Description)
[ "$(wc -l <<<"$description")" -ge 3 ] && [ -n "$(head -n 1 <<<"$description")" ] ||
  { echo "FAILED: no summary and long description: $description" >&2; bad=1; }
[ "$bad" = 0 ] || exit 1

listing=$(dpkg-deb -c "$deb")
found=$(awk '$1 !~ /^d/ { print $6 }' <<<"$listing" | sed 's|^\./usr/||' | LC_ALL=C sort)
same_files "$found" "$(expected_files "$id")" "the package's files are not Pellorin's files under /usr"
not_root=$(awk '$2 != "root/root"' <<<"$listing")
[ -z "$not_root" ] || fail "entries not owned by root: $not_root"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work"
copyright="$work/usr/share/doc/pellorin/copyright"
head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in DEP-5 form"
grep -qx 'License: MIT' "$copyright" && grep -q '^ Permission is hereby granted' "$copyright" ||
  fail "the copyright file lacks the MIT licence"
program="$work/usr/bin/pellorin"
file -b "$program" | grep -q ', stripped' || fail "the program is not stripped: $(file -b "$program")"
# Qt keeps its string literals in UTF-16.
strings -e l "$program" | grep -qx "$id" || fail "the program does not carry its desktop file name $id"
strings -e l "$program" | grep -qx "$version" || fail "the program does not carry its version $version"
echo "OK: $deb"
