#!/usr/bin/env bash
# Configured with the addresses a packager may give, a screenshot's and the homepage, the
# AppStream file lists the settings panel and the homepage, and still validates.
#   metainfo_screenshot_test.sh SOURCE_DIR WORK_DIR GENERATOR DESKTOP_ID VERSION RELEASE_DATE
source "$(dirname "$0")/common.sh"
source_dir=$1 work=$2 generator=$3 id=$4 version=$5 date=$6
url=https://example.org/pellorin/settings.png
homepage=https://example.org/pellorin/

rm -rf "$work"
cmake -S "$source_dir" -B "$work" -G "$generator" -DBUILD_TESTING=OFF -DPELLORIN_SCREENSHOT_URL="$url" \
  -DPELLORIN_HOMEPAGE_URL="$homepage" >/dev/null
"$(dirname "$0")/metainfo_test.sh" "$work/data/$id.metainfo.xml" "$id" "$version" "$date" "$url" "$homepage"
grep -qF '<caption>The settings panel</caption>' "$work/data/$id.metainfo.xml" || fail "no caption"
rm -rf "$work"
