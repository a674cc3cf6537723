#!/usr/bin/env bash
# Opening a hit on the desktop, end to end: the real `vimo` on its own X server and
# session bus, with temporary XDG folders holding one fixture application whose desktop
# entry only touches a marker file. The test types the application's name into the
# search box and presses Enter; the marker must appear (the hit's action went from the
# page through `open` to GIO, which ran the entry's Exec line).
# Every wait is on a signal and bounded; every process started here is stopped on the way out.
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

  wait_for "$start_limit" grep -q 'command \[backend_setup\] from window \[main\]' "$log" ||
    { tail -n 30 "$log"; fail "the page of the main window did not set up the core"; }
  wait_for "$step_limit" grep -q 'Vimo hotkey has been set' "$log" || fail "no shortcut to show the window"
  main_visible() { xdotool search --onlyvisible --name '^Vimo AI$'; }
  main_visible >/dev/null || xdotool key ctrl+shift+space
  wait_for "$step_limit" main_visible || fail "the main window is not shown"
  window=$(main_visible | head -n 1)
  xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
  # Keys typed before the page shows its search box are lost. The program logs when it
  # is on screen (its own look gives up after 20 s; the retyping below covers that).
  wait_for "$start_limit" grep -q 'the input of window \[main\] is on screen' "$log" ||
    echo "note the program did not say that the search box is on screen"
  pass "the main window is shown (window $window)"

  # The search for the whole name, then the applications source's hit for it: the page
  # has its results once the reply is in. Keys can still be lost on a busy machine, and
  # the applications index is built at set-up, so an early search may miss the fixture:
  # retype until the hit is there.
  searched() { grep -F 'query_vimo_fusion() invoked' "$log" | grep -cF '"Vimo Marker Fixture"'; }
  found() { grep -cF 'title [Vimo Marker Fixture]' "$log"; }
  more() { (($("$1") > $2)); }
  hit=
  for ((attempt = 1; attempt <= 5; attempt++)); do
    searches=$(searched)
    hits=$(found)
    xdotool key --window "$window" ctrl+a BackSpace
    xdotool type --window "$window" --delay 20 'Vimo Marker Fixture'
    wait_for "$step_limit" more searched "$searches" || continue
    if ! grep -q 'will query query sources \[.*"Applications"' "$log"; then
      echo "skip the program has no applications source to find the fixture with"
      exit 77
    fi
    if wait_for "$step_limit" more found "$hits"; then
      hit=yes
      break
    fi
  done
  [[ -n $hit ]] || fail "typing the name never found the fixture application"
  # Enter opens the selected hit once the page shows the results; pressed before, it has
  # nothing to open, so it is pressed again until the entry ran.
  enter_opens() {
    xdotool key --window "$window" Return
    wait_for 5 test -e "$marker"
  }
  wait_for "$step_limit" enter_opens || true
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
session_run_inner 400 "$vimo"
