#!/usr/bin/env bash
# The installed AppStream file passes `appstreamcli validate --no-net --strict` (warnings
# and infos fail too) and names the desktop entry, the version and its date, and the
# homepage and the screenshot exactly where the build was given their addresses.
#   metainfo_test.sh METAINFO_FILE DESKTOP_ID VERSION RELEASE_DATE SCREENSHOT_URL HOMEPAGE_URL
source "$(dirname "$0")/common.sh"
metainfo=$1 id=$2 version=$3 date=$4 screenshot=$5 homepage=${6:-}

validate() { appstreamcli validate --no-net --strict "$@" "$metainfo"; }
if [ -n "$homepage" ]; then
  validate || fail "appstreamcli rejects $metainfo"
else
  # AppStream from 1.0 reports url-homepage-missing, a tag it lets a component without a
  # homepage lower; older validators know no such tag, and report nothing.
  status=0
  report=$(validate --override=url-homepage-missing=pedantic 2>&1) || status=$?
  if [ "$status" != 0 ] && grep -qF "'url-homepage-missing' is not recognized" <<<"$report"; then
    status=0
    report=$(validate 2>&1) || status=$?
  fi
  echo "$report"
  [ "$status" = 0 ] || fail "appstreamcli rejects $metainfo"
fi

has() { grep -qF -- "$1" "$metainfo" || fail "$metainfo lacks $1"; }
has "<id>$id</id>"
has "<launchable type=\"desktop-id\">$id.desktop</launchable>"
has "<release version=\"$version\" date=\"$date\"/>"
has '<project_license>MIT</project_license>'
if [ -n "$homepage" ]; then
  has "<url type=\"homepage\">$homepage</url>"
elif grep -q '<url type="homepage"' "$metainfo"; then
  fail "$metainfo lists a homepage nobody gave"
fi
has '<content_rating type="oars-1.1"/>'
if [ -n "$screenshot" ]; then
  has "<image>$screenshot</image>"
elif grep -q '<screenshot' "$metainfo"; then
  fail "$metainfo lists a screenshot without an address"
fi
echo "OK: $metainfo"
