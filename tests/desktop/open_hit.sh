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

source "$(dirname "$(realpath "$0")")/session.sh"
vimo=$(realpath "$1")

if [[ $phase == inner ]]; then
  marker=$SESSION_ROOT/marker
  session_start_vimo "$vimo"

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

session_prepare
# The launcher lists only applications with an icon.
cat >"$XDG_DATA_HOME/applications/vimo-marker-fixture.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Vimo Marker Fixture
Exec=touch $SESSION_ROOT/marker
Icon=application-x-executable
Terminal=false
ENTRY

session_start_x
session_run_inner 150 "$vimo"
