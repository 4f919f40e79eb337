#!/usr/bin/env bash
# The installed AppStream file passes `appstreamcli validate --no-net --strict` (warnings
# and infos fail too) and names the desktop entry, the version and its date.
#   metainfo_test.sh METAINFO_FILE DESKTOP_ID VERSION RELEASE_DATE SCREENSHOT_URL
source "$(dirname "$0")/common.sh"
metainfo=$1 id=$2 version=$3 date=$4 screenshot=$5

appstreamcli validate --no-net --strict "$metainfo" || fail "appstreamcli rejects $metainfo"

has() { grep -qF -- "$1" "$metainfo" || fail "$metainfo lacks $1"; }
has "<id>$id</id>"
has "<launchable type=\"desktop-id\">$id.desktop</launchable>"
has "<release version=\"$version\" date=\"$date\"/>"
has '<project_license>MIT</project_license>'
has '<url type="homepage">https://'
has '<content_rating type="oars-1.1"/>'
if [ -n "$screenshot" ]; then
  has "<image>$screenshot</image>"
elif grep -q '<screenshot' "$metainfo"; then
  fail "$metainfo lists a screenshot without an address"
fi
echo "OK: $metainfo"
