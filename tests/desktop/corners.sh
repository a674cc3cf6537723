#!/usr/bin/env bash
# The main window's rounded corners: with a compositor running (xcompmgr) the desktop
# shows through the window around the page's rounded corners; the page itself is opaque.
# (Without a compositor the window keeps its square look; smoke.sh runs that way.)
#
#   corners.sh <path to vimo> <path to screen_pixel>
set -u

source "$(dirname "$(realpath "$0")")/session.sh"
vimo=$(realpath "$1")
screen_pixel=$(realpath "$2")

if [[ $phase == inner ]]; then
  command -v xcompmgr >/dev/null || { echo "SKIP no xcompmgr"; exit 77; }
  xcompmgr >"$SESSION_ROOT/xcompmgr.log" 2>&1 &
  compositor=$!
  trap 'session_stop_vimo; kill $compositor 2>/dev/null' EXIT


  log=$SESSION_ROOT/vimo.log
  "$vimo" >"$log" 2>&1 &
  vimo_pid=$!
  wait_for "$start_limit" grep -q 'Vimo hotkey has been set' "$log" || fail "the program did not start"
  xdotool key ctrl+shift+space
  main_visible() { xdotool search --onlyvisible --name '^Vimo AI$'; }
  wait_for "$step_limit" main_visible || fail "the shortcut did not show the main window"
  wait_for "$step_limit" grep -q 'the input of window \[main\] is on screen' "$log" ||
    fail "the search box did not come on screen"
  window=$(main_visible | head -n 1)
  geometry=$(xdotool getwindowgeometry "$window")
  position=$(sed -n 's/.*Position: *\([0-9,-]*\).*/\1/p' <<<"$geometry")
  x=${position%,*}
  y=${position#*,}
  desktop=$("$screen_pixel" 5 5)
  page=$("$screen_pixel" $((x + 340)) $((y + 300)))
  [[ $page != "$desktop" ]] || fail "the page does not show ($page)"
  # The outermost corner pixel lies outside the rounded page: the desktop shows there,
  # once the compositor has drawn the window.
  corner_shows_desktop() { [[ $("$screen_pixel" "$x" "$y") == "$desktop" ]]; }
  wait_for "$step_limit" corner_shows_desktop ||
    fail "the window's corner shows $("$screen_pixel" "$x" "$y"), not the desktop's $desktop"
  edge=$("$screen_pixel" $((x + 340)) $((y + 1)))
  [[ $edge != "$desktop" ]] || fail "the window's top edge is transparent too"
  pass "the main window is transparent around the page's rounded corners"
  exit 0
fi

session_prepare
session_start_x
session_run_inner 300 "$vimo" "$screen_pixel"
