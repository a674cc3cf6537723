#!/usr/bin/env bash
# Desktop smoke test of the real program: starts `vimo` on its own X server (Xvfb) and
# its own session bus, with temporary XDG folders, and checks that
#   - without a display it exits non-zero with a clear message;
#   - the hotkey grabs hold against another X client (hotkey_grab);
#   - the program starts hidden, its pages reach the core through the native bridge and
#     register the global shortcut;
#   - the shortcut (sent with xdotool) shows the main window (680x590, centred on the
#     monitor under the pointer), also with Num Lock on, and hides it again;
#   - Escape in the page hides it, the page asking the core (hide_vimo);
#   - a second start without arguments shows the main window and exits;
#   - a second start with a vimo: link, and the desktop's own opening of such a link
#     through the x-scheme-handler/vimo entry, deliver the link to the pages;
#   - the tray item exists on the session bus;
#   - a close request hides the main window and the process keeps running;
#   - a main window another client destroys is made anew at the next showing;
#   - SIGTERM ends the process cleanly (exit code 0).
# Every wait is on a signal and bounded; every process started here is stopped on the way out.
#
#   smoke.sh <path to vimo> <path to close_request> <path to hotkey_grab>
set -u

source "$(dirname "$(realpath "$0")")/session.sh"
vimo=$(realpath "$1")
close_request=$(realpath "$2")
hotkey_grab=$(realpath "$3")

# ---------------------------------------------------------------------------------------
# Inner phase: runs inside dbus-run-session, with DISPLAY and the folders set.
if [[ $phase == inner ]]; then
  "$hotkey_grab" || fail "the hotkey grabs do not hold against another client"
  pass "hotkey grabs: conflicts refused, every lock state held, released on unregister"

  session_start_vimo "$vimo"

  main_visible() { xdotool search --onlyvisible --name '^Vimo AI$'; }
  main_hidden() { ! main_visible; }
  if ! wait_for "$start_limit" grep -q 'Vimo hotkey has been set' "$log"; then
    tail -n 30 "$log"
    fail "the global shortcut was not registered"
  fi
  wait_for "$step_limit" grep -q 'command \[backend_setup\] from window \[main\]' "$log" ||
    fail "the page of the main window did not set up the core"
  pass "the pages call the core through the native bridge and register the shortcut"
  main_hidden || fail "the main window is shown at start"
  pass "the program starts hidden"

  xdotool key ctrl+shift+space
  wait_for "$step_limit" main_visible || fail "the shortcut did not show the main window"
  window=$(main_visible | head -n 1)
  geometry=$(xdotool getwindowgeometry "$window")
  size=$(sed -n 's/.*Geometry: *//p' <<<"$geometry")
  position=$(sed -n 's/.*Position: *\([0-9,-]*\).*/\1/p' <<<"$geometry")
  [[ $size == 680x590 ]] || fail "the main window is $size, expected 680x590"
  # Centred on the 1280x1024 screen, placed as if 590 high: (1280-680)/2, (1024-590)/2.
  [[ $position == 300,217 ]] || fail "the main window is at $position, expected 300,217"
  pass "the shortcut shows the main window at 680x590, centred (window $window)"

  xdotool key ctrl+shift+space
  wait_for "$step_limit" main_hidden || fail "the shortcut did not hide the main window"
  pass "the shortcut hides the main window"

  xdotool key Num_Lock
  xdotool key ctrl+shift+space
  wait_for "$step_limit" main_visible || fail "with Num Lock on the shortcut did not show the main window"
  xdotool key Num_Lock
  pass "the shortcut works with Num Lock on"

  # The keys go to the window with the input focus: wait until that is the main window.
  window=$(main_visible | head -n 1)
  main_focused() { [[ $(xdotool getwindowfocus) == "$window" ]]; }
  wait_for "$step_limit" main_focused ||
    fail "the main window did not get the input focus (it is on $(xdotool getwindowfocus))"
  # The first Escape leaves the search box when it has the focus, the next one hides; the
  # page gives no sign of the first, so Escape is pressed again until the window hides
  # (once hidden, it takes no more keys).
  hide_calls() { grep -c 'command \[hide_vimo\] from window \[main\]' "$log"; }
  hides_before=$(hide_calls)
  escape_hides() {
    xdotool key Escape
    wait_for 3 main_hidden
  }
  wait_for "$step_limit" escape_hides || fail "Escape in the page did not hide the main window"
  (($(hide_calls) > hides_before)) ||
    fail "the main window was hidden without the page asking the core"
  pass "Escape in the page hides the main window through the core"

  second_rc=0
  timeout "$step_limit" "$vimo" >"$SESSION_ROOT/second.log" 2>&1 || second_rc=$?
  [[ $second_rc == 0 ]] || { cat "$SESSION_ROOT/second.log"; fail "a second start exited with $second_rc"; }
  wait_for "$step_limit" grep -q 'another start handed over \[0\] arguments' "$log" ||
    fail "the running instance did not receive the second start"
  kill -0 "$vimo_pid" 2>/dev/null || fail "the first instance ended after a second start"
  wait_for "$step_limit" main_visible || fail "a second start did not show the main window"
  pass "a second start without arguments shows the main window and exits"
  window=$(main_visible | head -n 1)

  link='vimo://install_extension_from_store?id=smoke-1'
  timeout "$step_limit" "$vimo" "$link" >>"$SESSION_ROOT/second.log" 2>&1 || fail "a start with a link failed"
  wait_for "$step_limit" grep -q 'event \[deep-link\] reached the page of window \[main\]' "$log" ||
    { tail -n 20 "$log"; fail "the link did not reach the page of the main window"; }
  pass "a second start with a vimo: link delivers it to the pages"

  handler=$(gio mime x-scheme-handler/vimo 2>/dev/null | head -n 1)
  [[ $handler == *rs.vimo.app.desktop* ]] || fail "vimo: links have no handler entry: $handler"
  delivered() { grep -c 'event \[deep-link\] reached the page of window \[main\]' "$log"; }
  before=$(delivered)
  more_delivered() { (($(delivered) > before)); }
  gio open 'vimo://oauth_callback?request_id=r&code=c' ||
    fail "the desktop could not open a vimo: link"
  wait_for "$step_limit" more_delivered || fail "a link opened by the desktop did not reach the page"
  pass "the x-scheme-handler/vimo entry hands desktop links to the running program"

  gdbus introspect --session --dest rs.vimo.app \
    --object-path /org/ayatana/NotificationItem/vimo 2>/dev/null |
    grep -q 'org.kde.StatusNotifierItem' || fail "no tray item on the session bus"
  pass "the tray item is on the session bus"

  "$close_request" "$window" || fail "could not send the close request"
  wait_for "$step_limit" main_hidden || fail "the main window is still visible after a close request"
  # A call on the session bus answered by the program's main loop comes after the close
  # request was handled there: the program must still be there to answer it.
  gdbus introspect --session --dest rs.vimo.app \
    --object-path /org/ayatana/NotificationItem/vimo >/dev/null 2>&1 ||
    fail "the program no longer answers on the session bus after the close request"
  kill -0 "$vimo_pid" 2>/dev/null || fail "the process ended after the close request"
  xdotool search --name '^Vimo AI$' >/dev/null || fail "the main window was destroyed, not hidden"
  pass "a close request hides the main window and the process keeps running"

  "$close_request" --destroy "$window" || fail "could not destroy the main window"
  wait_for "$step_limit" grep -q 'window \[main\] was destroyed by another program' "$log" ||
    fail "the program did not notice that the main window was destroyed"
  xdotool key ctrl+shift+space
  wait_for "$step_limit" main_visible || fail "the shortcut did not show a destroyed main window again"
  window=$(main_visible | head -n 1)
  size=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: *//p')
  [[ $size == 680x590 ]] || fail "the main window made anew is $size, expected 680x590"
  if grep -q 'Gtk-CRITICAL' "$log"; then
    grep 'Gtk-CRITICAL' "$log" | head -n 5
    fail "showing the destroyed main window again logged GTK assertions"
  fi
  pass "a main window another client destroyed is made anew when shown"

  # The page's look: the program checks, once the search box is on screen, that the page's
  # style sheet applied.
  wait_for "$step_limit" grep -q 'the input of window \[main\] is on screen' "$log" ||
    fail "the program did not say that the search box is on screen"
  if grep -q 'shows without its style sheet' "$log"; then
    fail "the main window shows without its style sheet"
  fi
  pass "the main window shows with its style sheet"

  kill -TERM "$vimo_pid"
  if ! wait_for "$step_limit" bash -c "! kill -0 $vimo_pid"; then
    fail "the process did not end within $step_limit s of SIGTERM"
  fi
  rc=0
  wait "$vimo_pid" || rc=$?
  vimo_pid=
  [[ $rc == 0 ]] || { tail -n 30 "$log"; fail "SIGTERM ended the process with exit code $rc"; }
  pass "SIGTERM ends the process cleanly"
  exit 0
fi

# ---------------------------------------------------------------------------------------
# Outer phase: folders, the no-display check, the X server and the session bus.
session_prepare

rc=0
env -u DISPLAY timeout "$step_limit" "$vimo" >"$SESSION_ROOT/nodisplay.out" 2>"$SESSION_ROOT/nodisplay.err" || rc=$?
[[ $rc != 0 && $rc != 124 ]] || fail "without a display vimo exited with $rc"
(( rc < 128 )) || fail "without a display vimo died of signal $((rc - 128))"
grep -q 'display' "$SESSION_ROOT/nodisplay.err" || { cat "$SESSION_ROOT/nodisplay.err"; fail "without a display the error does not say so"; }
pass "without a display vimo exits with $rc and says why"

session_start_x
session_run_inner 400 "$vimo" "$close_request" "$hotkey_grab"
