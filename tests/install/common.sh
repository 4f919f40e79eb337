# Shared by the install tests. Sourced, not run.
set -euo pipefail

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# CTest counts exit code 77 as skipped (SKIP_RETURN_CODE).
skip() {
  echo "SKIPPED: $*"
  exit 77
}

kIconSizes=(16 32 48 256)

# Every file Pellorin installs, relative to the prefix, sorted; $1 is the desktop id. With
# "package" as $2, the Debian package's files: those, its changelog and lintian's overrides.
expected_files() {
  local id=$1 what=${2:-} size
  {
    echo "bin/pellorin"
    echo "share/applications/$id.desktop"
    echo "share/metainfo/$id.metainfo.xml"
    echo "share/doc/pellorin/copyright"
    [ "$what" != package ] || printf '%s\n' share/doc/pellorin/changelog.Debian.gz share/lintian/overrides/pellorin
    echo "share/man/man1/pellorin.1.gz"
    for size in "${kIconSizes[@]}"; do echo "share/icons/hicolor/${size}x${size}/apps/$id.png"; done
    echo "share/icons/hicolor/scalable/apps/$id.svg"
  } | LC_ALL=C sort
}

# Fails with both lists when the files found ($1) are not the files expected ($2).
same_files() {
  local found=$1 expected=$2 what=$3
  if [ "$found" != "$expected" ]; then
    echo "Expected:" >&2
    echo "$expected" >&2
    echo "Found:" >&2
    echo "$found" >&2
    echo "Difference (- expected, + found):" >&2
    diff <(echo "$expected") <(echo "$found") | grep '^[<>]' | sed 's/^</-/; s/^>/+/' >&2 || true
    fail "$what"
  fi
}

# Fails unless $1 was compressed as a distribution does it: gzip -9 with no name or time
# inside (file(1) would name those before "max compression").
reproducible_gzip() {
  local info
  info=$(file -b "$1")
  grep -q '^gzip compressed data, max compression, from Unix' <<<"$info" ||
    fail "$1 is not compressed with gzip -9n: $info"
}
