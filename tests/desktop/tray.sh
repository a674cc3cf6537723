#!/usr/bin/env bash
# The tray menu of the real program: `vimo` on its own X server and session bus. Once the
# settings window's page knows the global shortcut it sets the tray menu; the test reads
# that menu as the desktop's tray would (the StatusNotifierItem's menu, exported with the
# dbusmenu interface on the session bus), checks its items, clicks "Quit Vimo" through
# the bus and expects the program to end cleanly (exit code 0).
#
#   tray.sh <path to vimo>
set -u

source "$(dirname "$(realpath "$0")")/session.sh"
vimo=$(realpath "$1")

if [[ $phase == inner ]]; then
  session_start_vimo "$vimo"
  session_tray_menu
  pass "the settings page sets the tray menu"

  exported=$(tray_layout)
  for label in 'Show Vimo' 'Settings...' 'Check for Updates' 'Quit Vimo'; do
    grep -qF "'label': <'$label" <<<"$exported" || fail "the exported menu has no item \"$label\""
  done
  grep -qF "<'Show Vimo\tCtrl+Shift+Space'>" <<<"$exported" ||
    fail "\"Show Vimo\" does not show the global shortcut in the desktop's notation"
  grep -qF "<'Quit Vimo\tCtrl+Q'>" <<<"$exported" ||
    fail "\"Quit Vimo\" does not show its shortcut in the desktop's notation"
  if grep -qE "CommandOrControl|ctrl\+shift\+space" <<<"$exported"; then
    fail "the menu mixes shortcut notations"
  fi
  pass "the menu is exported on the session bus with the page's items and the shortcut"

  tray_click "Quit Vimo"
  wait_for "$step_limit" bash -c "! kill -0 $vimo_pid" || fail "the program still runs $step_limit s after Quit"
  rc=0
  wait "$vimo_pid" || rc=$?
  vimo_pid=
  grep -q 'a page ends the program with \[0\]' "$log" || fail "the program ended, but not through Quit"
  [[ $rc == 0 ]] || fail "Quit ended the program with exit code $rc"
  pass "Quit in the tray menu ends the program cleanly"
  exit 0
fi

session_prepare
session_start_x
session_run_inner 400 "$vimo"
