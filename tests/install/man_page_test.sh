#!/usr/bin/env bash
# The installed manual page: gzipped as distributions ship it, free of groff warnings, found
# by man-db's indexer, carrying the version and its date, and telling what a user must know.
#   man_page_test.sh PREFIX_DIR VERSION RELEASE_DATE
source "$(dirname "$0")/common.sh"
prefix=$1 version=$2 date=$3
page="$prefix/share/man/man1/pellorin.1.gz"

[ -f "$page" ] || fail "no manual page at $page"
reproducible_gzip "$page"

warnings=$(zcat "$page" | groff -man -Tutf8 -ww -z 2>&1)
[ -z "$warnings" ] || fail "groff warns about $page: $warnings"
lexgrog "$page" | grep -qF ': "pellorin - ' || fail "lexgrog finds no NAME line in $page: $(lexgrog "$page")"
title=$(zcat "$page" | grep '^\.TH ')
[ "$title" = ".TH PELLORIN 1 \"$date\" \"Pellorin $version\" \"User Commands\"" ] ||
  fail "the title line is '$title', not of version $version of $date"

text=$(MANWIDTH=1000 man -l "$page" 2>&1) || fail "man -l $page: $text"
bad=0
while IFS='|' read -r section pattern; do
  body=$(awk -v s="$section" '/^[A-Z]/ { on = ($0 == s) } on' <<<"$text")
  if [ -z "$body" ]; then
    echo "FAILED: no section $section" >&2
    bad=1
  elif ! grep -qE -- "$pattern" <<<"$body"; then
    echo "FAILED: section $section does not match $pattern" >&2
    bad=1
  fi
done <<'ROWS'
NAME|^ *pellorin - 
SYNOPSIS|pellorin -h \| --help
SYNOPSIS|pellorin --version
DESCRIPTION|asks the running copy to show its settings window
OPTIONS|^ *-h, --help$
OPTIONS|^ *--version$
OPTIONS|-platform name
OPTIONS|-display display
OPTIONS|exits with status 2
FILES|^ *\$XDG_CONFIG_HOME/Quillmere/Quillmere\.conf$
FILES|~/\.config/Quillmere/Quillmere\.conf
FILES|\[Settings\]
FILES|CountIn \(the unit: 0 days, 1 days and time, 2 hours, 3 hours and time, 4 seconds\), Day, Month, Year, Hours and Min
FILES|^ *\$XDG_CONFIG_HOME/Quillmere/Quillmere\.conf\.bad$
ENVIRONMENT|^ *XDG_CONFIG_HOME$
ENVIRONMENT|^ *QT_QPA_PLATFORM$
ENVIRONMENT|^ *TZ( |$)
ROWS
[ "$bad" = 0 ] || { echo "$text" >&2; exit 1; }
echo "OK: $page"
