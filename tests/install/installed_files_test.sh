#!/usr/bin/env bash
# The staged install holds exactly Pellorin's files; the theme icons are the window icon's
# renders, each in the folder of its size, and the scalable one is the source picture.
#   installed_files_test.sh PREFIX_DIR DESKTOP_ID SOURCE_SVG RENDER_DIR
source "$(dirname "$0")/common.sh"
prefix=$1 id=$2 svg=$3 renders=$4

found=$(cd "$prefix" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
same_files "$found" "$(expected_files "$id")" "the installed files are not Pellorin's files"

[ -x "$prefix/bin/pellorin" ] || fail "bin/pellorin is not executable"
for size in "${kIconSizes[@]}"; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png"
  file -b "$png" | grep -q "^PNG image data, $size x $size," ||
    fail "$png is not a $size x $size PNG: $(file -b "$png")"
  cmp -s "$png" "$renders/pellorin-$size.png" || fail "$png is not the window icon's $size px render"
done
cmp -s "$prefix/share/icons/hicolor/scalable/apps/$id.svg" "$svg" || fail "the scalable icon is not $svg"
echo "OK: $(echo "$found" | wc -l) files, icons at ${kIconSizes[*]} px and scalable"
