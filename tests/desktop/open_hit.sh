#!/usr/bin/env bash
# Opening a hit on the desktop, end to end: the real `vimo` on its own X server and
# session bus, with temporary XDG folders holding one fixture application whose desktop
# entry only touches a marker file. The test types the application's name into the
# search box and presses Enter; the marker must appear (the hit's action went from the
# page through `open` to GIO, which ran the entry's Exec line).
# Every wait is bounded; every process started here is stopped on the way out.
#
#   open_hit.sh <path to vimo>
#
# Exits 77 (skipped) when the program searches no applications source.
set -u

if [[ "${1:-}" == "--inner" ]]; then
  phase=inner
  shift
else
  phase=outer
fi
vimo=$(realpath "$1")
here=$(realpath "$0")

fail() {
  echo "FAIL $*"
  exit 1
}
pass() { echo "ok   $*"; }

# Polls `$@` every 0.2 s for up to $limit seconds; true once it succeeds.
wait_for() {
  local limit=$1
  shift
  local tries=$((limit * 5))
  for ((i = 0; i < tries; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.2
  done
  return 1
}

if [[ $phase == inner ]]; then
  log=$OPEN_ROOT/vimo.log
  marker=$OPEN_ROOT/marker
  vimo_pid=
  stop_vimo() {
    if [[ -n $vimo_pid ]] && kill -0 "$vimo_pid" 2>/dev/null; then
      kill -KILL "$vimo_pid" 2>/dev/null
      wait "$vimo_pid" 2>/dev/null
    fi
  }
  trap stop_vimo EXIT
  trap 'exit 1' TERM INT

  "$vimo" >"$log" 2>&1 &
  vimo_pid=$!

  wait_for 45 grep -q 'command \[backend_setup\] from window \[main\]' "$log" ||
    { tail -n 30 "$log"; fail "the page of the main window did not set up the core"; }
  main_visible() { xdotool search --onlyvisible --name '^Vimo AI$'; }
  if ! wait_for 3 main_visible; then
    wait_for 20 grep -q 'Vimo hotkey has been set' "$log" || fail "no shortcut to show the window"
    xdotool key ctrl+shift+space
  fi
  wait_for 10 main_visible || fail "the main window is not shown"
  window=$(main_visible | head -n 1)
  xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
  pass "the main window is shown (window $window)"

  # The applications index is built at set-up; retype until the hit is there.
  for attempt in 1 2 3 4 5 6; do
    xdotool key --window "$window" ctrl+a BackSpace
    xdotool type --window "$window" --delay 20 'Vimo Marker Fixture'
    if wait_for 5 grep -q 'command \[query_vimo_fusion\]' "$log"; then :; fi
    sleep 2
    if ! grep -q 'will query query sources \[.*"Applications"' "$log"; then
      echo "skip the program has no applications source to find the fixture with"
      exit 77
    fi
    xdotool key --window "$window" Return
    if wait_for 5 test -e "$marker"; then break; fi
  done
  if [[ ! -e $marker ]]; then
    grep -E 'open|launch|applications|ERR|WAR' "$log" | tail -n 30
    fail "Enter on the application's hit did not launch it"
  fi
  pass "Enter on the application's hit launched its desktop entry"
  exit 0
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/vimo-open.XXXXXX")
xvfb_pid=
cleanup() {
  if [[ -n $xvfb_pid ]] && kill -0 "$xvfb_pid" 2>/dev/null; then
    kill -TERM "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  if [[ -n ${VIMO_OPEN_KEEP:-} ]]; then echo "kept $root"; else rm -rf "$root"; fi
}
trap cleanup EXIT
trap 'exit 1' TERM INT

export HOME=$root/home XDG_DATA_HOME=$root/data XDG_CONFIG_HOME=$root/config
export XDG_CACHE_HOME=$root/cache XDG_STATE_HOME=$root/state XDG_RUNTIME_DIR=$root/run
export OPEN_ROOT=$root
mkdir -p "$HOME" "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
export NO_AT_BRIDGE=1
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
# The launcher lists only applications with an icon.
cat >"$XDG_DATA_HOME/applications/vimo-marker-fixture.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Vimo Marker Fixture
Exec=touch $root/marker
Icon=application-x-executable
Terminal=false
ENTRY

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$root/display" >"$root/xvfb.log" 2>&1 &
xvfb_pid=$!
wait_for 30 grep -q '[0-9]' "$root/display" || { cat "$root/xvfb.log"; fail "Xvfb did not start"; }
export DISPLAY=":$(tr -dc '0-9' <"$root/display")"

dbus-run-session -- timeout 150 "$here" --inner "$vimo" 2>"$root/session.err"
rc=$?
if [[ $rc != 0 && $rc != 77 ]]; then
  echo "--- vimo log (tail) ---"
  tail -n 40 "$root/vimo.log" 2>/dev/null
fi
exit $rc
