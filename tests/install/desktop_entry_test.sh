#!/usr/bin/env bash
# The installed desktop entry passes desktop-file-validate and launches Pellorin by its
# own names: the icon by the desktop id, the dock's match by the window's class.
#   desktop_entry_test.sh PREFIX_DIR DESKTOP_ID
source "$(dirname "$0")/common.sh"
prefix=$1 id=$2
entry="$prefix/share/applications/$id.desktop"

desktop-file-validate "$entry" || fail "desktop-file-validate rejects $entry"

value() { sed -n "s/^$1=//p" "$entry"; }
bad=0
while IFS='|' read -r key want; do
  got=$(value "$key")
  if [ "$got" != "$want" ]; then
    echo "FAILED: $key is '$got', expected '$want'" >&2
    bad=1
  fi
done <<ROWS
Type|Application
Name|Pellorin
Exec|pellorin
Icon|$id
Terminal|false
Categories|Utility;Clock;
StartupWMClass|pellorin
ROWS
[ -n "$(value Comment)" ] || { echo "FAILED: no Comment" >&2; bad=1; }
[ "$bad" = 0 ] || exit 1
echo "OK: $entry"
