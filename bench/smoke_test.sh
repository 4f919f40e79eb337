#!/usr/bin/env bash
# The bench-smoke test: the watcher and both reference programs start, run for 3 s under a
# private Xvfb with icewm, and report what bench/run reads; the fake status-item watcher
# takes a registration and a label on a private session bus; the core benchmark runs briefly.
# usage: smoke_test.sh BENCH_BINARY_DIR
set -euo pipefail
bin=$1
scratch=$(mktemp -d)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$scratch/display") XDG_RUNTIME_DIR=$scratch/runtime QT_QPA_PLATFORM=xcb
# No session bus: not the caller's, and none autolaunched for this display to outlive the test.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$scratch/no-session-bus/socket
export ICEWM_PRIVCFG=$scratch/icewm
mkdir -p -m 700 "$XDG_RUNTIME_DIR" "$ICEWM_PRIVCFG"
icewm >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

"$bin/title_watch" --seconds 3 --settle 1 -- "$bin/naive_countdown" >"$scratch/naive" 2>&1 &
naive=$!
"$bin/title_watch" --seconds 3 --settle 1 -- "$bin/bare_window" >"$scratch/bare" 2>&1
wait "$naive"

failures=0
expect() {  # expect FILE KEY AWK-CONDITION-ON-v
  local v
  v=$(sed -n "s/^$2=//p" "$1" | head -1)
  if [ -n "$v" ] && awk -v v="$v" "BEGIN { exit !($3) }"; then return; fi
  echo "FAIL: $(basename "$1"): $2=$v, expected $3"
  failures=$((failures + 1))
}
for p in naive bare; do
  expect "$scratch/$p" iconic 'v == 1'
  expect "$scratch/$p" startup_managed_ms 'v > 0'
  expect "$scratch/$p" rss_kb 'v > 1000'
  expect "$scratch/$p" window_s 'v >= 3'
done
# One change per second; the first second of the window may begin after a change.
expect "$scratch/naive" changes 'v >= 2 && v <= 4'
expect "$scratch/naive" startup_figure_ms 'v > 0'
expect "$scratch/naive" wrong_figures 'v == 0'
expect "$scratch/naive" not_figures 'v == 0'
expect "$scratch/bare" changes 'v == 0'
grep -qx 'startup_figure_ms=' "$scratch/bare" || { echo "FAIL: the bare window showed a figure"; failures=$((failures + 1)); }

# The fake watcher on a private bus: what bench/run reads from its log, and what an item
# reads from it before registering.
dbus-daemon --session --print-address --nofork >"$scratch/bus-address" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$scratch/bus-address" ] && break; sleep 0.1; done
bus=$(head -1 "$scratch/bus-address")
DBUS_SESSION_BUS_ADDRESS=$bus "$bin/fake_watcher" >"$scratch/watcher" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -qx ready "$scratch/watcher" && break; sleep 0.1; done
ask() { DBUS_SESSION_BUS_ADDRESS=$bus dbus-send --session --print-reply "$@" 2>&1; }
host=$(ask --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher org.freedesktop.DBus.Properties.Get \
  string:org.kde.StatusNotifierWatcher string:IsStatusNotifierHostRegistered || true)
grep -q 'boolean true' <<<"$host" || { echo "FAIL: fake watcher: IsStatusNotifierHostRegistered: $host"; failures=$((failures + 1)); }
ask --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
  org.kde.StatusNotifierWatcher.RegisterStatusNotifierItem string:org.kde.StatusNotifierItem-1-1 >/dev/null || true
DBUS_SESSION_BUS_ADDRESS=$bus dbus-send --session --type=signal /StatusNotifierItem \
  org.kde.StatusNotifierItem.XAyatanaNewLabel string:-1,234 string:-0,000 || true
items=$(ask --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher org.freedesktop.DBus.Properties.Get \
  string:org.kde.StatusNotifierWatcher string:RegisteredStatusNotifierItems || true)
grep -q '"org.kde.StatusNotifierItem-1-1"' <<<"$items" || { echo "FAIL: fake watcher: items: $items"; failures=$((failures + 1)); }
for _ in $(seq 50); do grep -q '^label ' "$scratch/watcher" && break; sleep 0.1; done
grep -q '^registered [0-9.]* org\.kde\.StatusNotifierItem-1-1 :' "$scratch/watcher" ||
  { echo "FAIL: fake watcher logged no registration"; failures=$((failures + 1)); }
grep -q '^label [0-9.]* :[0-9.]* -1,234$' "$scratch/watcher" ||
  { echo "FAIL: fake watcher logged no label"; failures=$((failures + 1)); }

"$bin/core_bench" --benchmark_min_time=0.01 --benchmark_format=csv >"$scratch/core" 2>/dev/null
modes=$(grep -c '^"figureText/' "$scratch/core" || true)
[ "$modes" = 5 ] || { echo "FAIL: core_bench reported $modes modes, expected 5"; failures=$((failures + 1)); }

if [ "$failures" -ne 0 ]; then
  echo "--- naive"; cat "$scratch/naive"; echo "--- bare"; cat "$scratch/bare"; echo "--- watcher"; cat "$scratch/watcher"
  exit 1
fi
echo "bench smoke: title watcher, references, fake status-item watcher and core benchmark ran"
