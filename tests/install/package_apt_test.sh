#!/usr/bin/env bash
# Installs the package with apt-get, starts the installed /usr/bin/pellorin under a private
# X server with a window manager, reads the figure from its window title, and removes the
# package again, leaving the machine's packages as they were.
#   package_apt_test.sh PACKAGE_DIR DESKTOP_ID
source "$(dirname "$0")/common.sh"
dir=$1 id=$2

[ "$(id -u)" = 0 ] || skip "installing a package with apt-get needs root"
command -v apt-get >/dev/null || skip "no apt-get on this machine"
if dpkg-query -W -f='${Status}' pellorin 2>/dev/null | grep -q ' installed$'; then
  skip "a pellorin package is installed already; this test leaves it alone"
fi
for tool in Xvfb icewm xdotool xprop; do
  command -v "$tool" >/dev/null || fail "$tool is missing: scripts/packages/install.txt lists it"
done
debs=("$(cd "$dir" && pwd)"/pellorin_*.deb)
deb=${debs[0]}
[ -f "$deb" ] || fail "no package in $dir"
apt=(env DEBIAN_FRONTEND=noninteractive apt-get -q -y -o DPkg::Lock::Timeout=120)

# Only this package may come and go: where apt would install or upgrade anything else,
# the test does not touch the machine.
plan=$("${apt[@]}" -s install --no-install-recommends "$deb") || fail "apt-get cannot install $deb: $plan"
others=$(grep -E '^(Inst|Remv|Conf) ' <<<"$plan" | grep -vE '^(Inst|Conf) pellorin ' || true)
[ -z "$others" ] || skip "installing $deb would also change other packages: $others"

packages() { dpkg-query -W -f='${Package}:${Architecture} ${Version} ${db:Status-Abbrev}\n' | LC_ALL=C sort; }
before=$(packages)

work=$(mktemp -d)
pids=()
installed=0
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  if [ "$installed" = 1 ]; then "${apt[@]}" remove pellorin >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

installed=1
"${apt[@]}" install --no-install-recommends "$deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get install $deb"; }
[ -x /usr/bin/pellorin ] || fail "no /usr/bin/pellorin after installing"
entry=/usr/share/applications/$id.desktop
dpkg -L pellorin | grep -qx "$entry" || fail "the package did not install $entry"

# A private X server on a free display, its window manager, and the installed program
# with settings of its own.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
export DISPLAY=:$(head -n 1 "$work/display")
icewm >"$work/icewm.log" 2>&1 &
pids+=($!)
mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
# No session bus: not the caller's, and none autolaunched for the display to outlive the test.
env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/run" \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus/socket" \
  LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb /usr/bin/pellorin >"$work/pellorin.log" 2>&1 &
program=$!
pids+=("$program")

# The title becomes the figure once the window manager has minimized the window.
title="" window=""
for _ in $(seq 150); do
  for window in $(xdotool search --class pellorin 2>/dev/null); do
    title=$(xprop -id "$window" _NET_WM_NAME 2>/dev/null | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p')
    grep -qE '^-?[0-9][0-9,]*$' <<<"$title" && break 2
  done
  sleep 0.1
done
grep -qE '^-?[0-9][0-9,]*$' <<<"$title" ||
  { cat "$work/pellorin.log" >&2; fail "the installed program's title is '$title', not a figure"; }
echo "The installed program's title: $title"

# The dock matches the window to the entry by its class.
wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
xprop -id "$window" WM_CLASS | grep -qF "\"$wm_class\"" ||
  fail "the window's $(xprop -id "$window" WM_CLASS) does not hold StartupWMClass=$wm_class"

kill -TERM "$program"
status=0
wait "$program" || status=$?
[ "$status" = 0 ] || fail "the installed program ended with status $status on SIGTERM"

"${apt[@]}" remove pellorin >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get remove pellorin"; }
installed=0
[ ! -e /usr/bin/pellorin ] && [ ! -e "$entry" ] || fail "files left behind after removing the package"
after=$(packages)
if [ "$before" != "$after" ]; then
  diff <(echo "$before") <(echo "$after") >&2 || true
  fail "the machine's packages differ from before the test"
fi
echo "OK: installed, ran, removed $deb"
