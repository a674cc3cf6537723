#!/usr/bin/env bash
# The mouse wheel scrolls the settings window's pages: `vimo` on its own X server and
# session bus. The settings window is shown from the tray menu (clicked over the session
# bus, as tray.sh does), the Advanced tab (taller than the window) is chosen with a click,
# and wheel steps are sent over the page. The signal is the window's own pixels: the band
# below the tab bar changes when the page scrolls down, and comes back exactly when it
# scrolls up again.
#
#   settings_wheel.sh <path to vimo>
set -u

source "$(dirname "$(realpath "$0")")/session.sh"
vimo=$(realpath "$1")

if [[ $phase == inner ]]; then
  command -v import >/dev/null && command -v compare >/dev/null ||
    { echo "SKIP no ImageMagick to read the screen"; exit 77; }
  session_start_vimo "$vimo"
  shots=$SESSION_ROOT/shots
  mkdir -p "$shots"

  session_tray_menu
  tray_click "Settings..."
  settings_visible() { xdotool search --onlyvisible --name '^Vimo AI Settings$'; }
  wait_for "$step_limit" settings_visible || fail "\"Settings...\" did not show the settings window"
  window=$(settings_visible | head -n 1)
  geometry=$(xdotool getwindowgeometry "$window")
  position=$(sed -n 's/.*Position: *\([0-9,-]*\).*/\1/p' <<<"$geometry")
  size=$(sed -n 's/.*Geometry: *\([0-9x]*\).*/\1/p' <<<"$geometry")
  x=${position%,*}
  y=${position#*,}
  width=${size%x*}
  height=${size#*x}
  ((width > 200 && height > 300)) || fail "the settings window is $size"
  pass "the tray menu shows the settings window ($size at $x,$y)"

  # The band of the page just below the tab bar, read from the screen; the scroll bar at
  # its right edge shows and fades on its own, so it is left out.
  band=$((width - 24))x200+${x}+$((y + 60))
  shot() { import -window root -crop "$band" +repage "$shots/$1.png"; }
  differing() { compare -metric AE "$shots/$1.png" "$shots/$2.png" null: 2>&1 | sed 's/[^0-9.].*//'; }
  same() { [[ $(differing "$1" "$2") == 0 ]]; }
  # Settled: two readings in a row agree, and they are not of one colour (the page has
  # drawn).
  settled() {
    shot "$1" && shot "$1-again" && same "$1" "$1-again" &&
      (($(convert "$shots/$1.png" -format '%k' info:) > 1))
  }
  wait_for "$step_limit" settled general || fail "the settings window's page never settled"

  # The Advanced tab: the fourth of five tabs sharing the bar.
  xdotool mousemove --window "$window" $((width * 7 / 10)) 22 click 1
  advanced_settled() { settled advanced && ! same general advanced; }
  wait_for "$step_limit" advanced_settled || fail "clicking the Advanced tab changed nothing"
  # The pointer over the page, below the band, so that a hover mark never shows in it.
  xdotool mousemove --window "$window" $((width / 2)) $((height * 3 / 4))
  wait_for "$step_limit" settled top || fail "the Advanced tab never settled under the pointer"
  cp "$shots/top.png" "$SESSION_ROOT/settings-advanced-top.png"

  xdotool click --repeat 5 5
  scrolled_down() { settled down && ! same top down; }
  wait_for "$step_limit" scrolled_down || fail "the wheel did not scroll the Advanced tab down"
  cp "$shots/down.png" "$SESSION_ROOT/settings-advanced-down.png"
  pass "the wheel scrolls the Advanced tab down ($(differing top down) pixels of the band changed)"

  xdotool click --repeat 15 4
  back_at_top() { settled up && same top up; }
  wait_for "$step_limit" back_at_top ||
    fail "the wheel did not scroll back to the top ($(differing top up) pixels differ)"
  pass "the wheel scrolls it back to its top"
  exit 0
fi

session_prepare
session_start_x
session_run_inner 400 "$vimo"
