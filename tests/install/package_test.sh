#!/usr/bin/env bash
# The Debian package's control fields, its files with their modes and checksums, its
# copyright in DEP-5 form, its changelog and manual page gzipped as Debian wants them, and
# the program in it: stripped, hardened as Debian builds it, and carrying the desktop id and
# the version.
#   package_test.sh PACKAGE_DIR BUILD_DIR DESKTOP_ID VERSION PACKAGE_VERSION
source "$(dirname "$0")/common.sh"
dir=$1 build=$2 id=$3 version=$4 package_version=$5

debs=("$dir"/pellorin_*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "expected one pellorin_*.deb in $dir, found: ${debs[*]}"
deb=${debs[0]}
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "pellorin_${package_version}_$arch.deb" ] || fail "package file named $deb"
echo "$deb:"
dpkg-deb -f "$deb"

field() { dpkg-deb -f "$deb" "$1"; }
version_pattern=${package_version//./[.]}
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
same_files "$found" "$(expected_files "$id" package)" "the package's files are not Pellorin's files under /usr"
not_root=$(awk '$2 != "root/root"' <<<"$listing")
[ -z "$not_root" ] || fail "entries not owned by root: $not_root"
# Folders and the program rwxr-xr-x, every other file rw-r--r--.
odd_modes=$(awk '($1 ~ /^d/ || $6 == "./usr/bin/pellorin") ? $1 != "drwxr-xr-x" && $1 != "-rwxr-xr-x" : $1 != "-rw-r--r--"' <<<"$listing")
[ -z "$odd_modes" ] || fail "entries with other modes: $odd_modes"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work"
copyright="$work/usr/share/doc/pellorin/copyright"
head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in DEP-5 form"
grep -qx 'License: MIT' "$copyright" && grep -q '^ Permission is hereby granted' "$copyright" ||
  fail "the copyright file lacks the MIT licence"

# md5sums lists every file with its checksum.
dpkg-deb -e "$deb" "$work/DEBIAN"
listed=$(awk '{ print $2 }' "$work/DEBIAN/md5sums" | sed 's|^usr/||' | LC_ALL=C sort)
same_files "$listed" "$(expected_files "$id" package)" "md5sums does not list the package's files"
(cd "$work" && md5sum --check --quiet DEBIAN/md5sums) || fail "a checksum in md5sums is wrong"

doc="$work/usr/share/doc/pellorin"
reproducible_gzip "$work/usr/share/man/man1/pellorin.1.gz"
reproducible_gzip "$doc/changelog.Debian.gz"
changelog=$(zcat "$doc/changelog.Debian.gz")
head -n 1 <<<"$changelog" | grep -qx "pellorin ($package_version) unstable; urgency=medium" ||
  fail "the changelog's newest entry is not of version $package_version: $(head -n 1 <<<"$changelog")"
signed=$(sed -n 's/^ -- \(.*\)  [A-Z][a-z][a-z], .*$/\1/p' <<<"$changelog" | head -n 1)
[ "$signed" = "$(field Maintainer)" ] || fail "the changelog's entry is signed by '$signed', not the Maintainer"

program="$work/usr/bin/pellorin"
file -b "$program" | grep -q ', stripped' || fail "the program is not stripped: $(file -b "$program")"
# Debian's hardening (dpkg-buildflags with hardening=+all), as hardening-check reads it.
headers=$(readelf --wide --file-header --program-headers --dynamic "$program")
symbols=$(readelf --wide --dyn-syms "$program")
while IFS='|' read -r what where pattern; do
  grep -qE -- "$pattern" <<<"${!where}" || fail "the program is not built with $what"
done <<'ROWS'
position independence (PIE)|headers|Type: +DYN
position independence (PIE)|headers|FLAGS_1.*PIE
read-only relocations (relro)|headers|GNU_RELRO
immediate binding (now)|headers|\(FLAGS\).*BIND_NOW|FLAGS_1.*NOW
the stack protector|symbols| __stack_chk_fail(@|$)
ROWS
# A binary shows _FORTIFY_SOURCE only by calls of checked variants (__memcpy_chk, ...), which
# the compiler leaves out where it proves the size fits, as for each of Pellorin's calls of
# memcpy and read: so the compiles of the build the package came from must carry it, and
# the other compiler flags.
commands="$build/compile_commands.json"
[ -f "$commands" ] || fail "no $commands"
for flag in -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat -Werror=format-security; do
  without=$(grep '"command"' "$commands" | grep -cvF -- " $flag " || true)
  [ "$without" = 0 ] || fail "$without compiles in $build without $flag"
done
# Qt keeps its string literals in UTF-16. grep reads to the end: with -q it would leave at the
# first match, and the pipe would fail on strings' SIGPIPE.
strings -e l "$program" | grep -x "$id" >/dev/null || fail "the program does not carry its desktop file name $id"
strings -e l "$program" | grep -x "$version" >/dev/null || fail "the program does not carry its version $version"
echo "OK: $deb"
