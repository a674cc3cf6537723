#!/usr/bin/env bash
# The selection toolbar end to end: the real `vimo` on its own X server and session bus,
# with the toolbar switched on in its stored settings. Another X client (the owner mode
# of selection_watch) selects text; the toolbar window must appear next to the pointer,
# and its Search button must hand the text to the main window, which searches for it.
# Every wait is on a signal and bounded; every process started here is stopped on the way out.
# With VIMO_DESKTOP_SHOTS set to a folder, screenshots of the toolbar and of the main
# window after Search are saved there.
#
#   selection_toolbar.sh <path to vimo> <path to selection_watch>
set -u

source "$(dirname "$(realpath "$0")")/session.sh"

if [[ $phase == inner ]]; then
  vimo=$1 owner=$2
  text='Selected far away'
  owner_pids=()
  session_start_vimo "$vimo"
  trap 'session_stop_vimo; for pid in "${owner_pids[@]}"; do kill "$pid" 2>/dev/null; done' EXIT

  wait_for "$start_limit" grep -q 'command \[backend_setup\] from window' "$log" ||
    { tail -n 30 "$log"; fail "no page set up the core"; }
  wait_for "$start_limit" grep -q 'watching the primary selection' "$log" ||
    { grep -i selection "$log" | tail -n 20; fail "the stored switch did not turn the watcher on"; }
  pass "the stored switch turns the selection watcher on"
  # Search hands the text to the launcher's page, which must be listening (it sizes its
  # hidden window once it has drawn): on a busy machine it can still be loading when the
  # toolbar is ready.
  wait_for "$start_limit" grep -q 'command \[change_window_height\] from window \[main\]' "$log" ||
    { tail -n 30 "$log"; fail "the main window's page did not load"; }

  xdotool mousemove 400 300
  toolbar_visible() { xdotool search --onlyvisible --name '^Selection$'; }
  fitted() { xdotool getwindowgeometry "$window" | grep -q 'x32$'; }
  # A selection made before the toolbar's page listens is shown but never filled in (the
  # page is still loading its view): select again until the page has taken one.
  window=
  for ((attempt = 1; attempt <= 3; attempt++)); do
    "$owner" owner "$text" >"$SESSION_ROOT/owner$attempt.out" &
    owner_pids+=($!)
    wait_for "$step_limit" grep -q owned "$SESSION_ROOT/owner$attempt.out" || fail "the other client did not take the selection"
    wait_for "$step_limit" toolbar_visible >/dev/null || { grep -i selection "$log" | tail; fail "the toolbar did not appear"; }
    window=$(toolbar_visible | head -n 1)
    if [[ $attempt == 1 ]]; then
      eval "$(xdotool getwindowgeometry --shell "$window")"
      grep -q "text selected in another program: \[${#text}\] bytes" "$log" || fail "the core did not take the selected text"
      ((Y >= 300 && Y <= 340 && X <= 400)) || fail "the toolbar is at $X,$Y, not next to the pointer at 400,300"
      pass "the toolbar appears next to the pointer ($X,$Y) with the selected text"
    fi
    # The toolbar sizes itself to its row, 32 pixels high, once its page has the text.
    wait_for 20 fitted && break
  done
  fitted || fail "the toolbar did not size itself to one row: $(xdotool getwindowgeometry "$window" | tail -n 1)"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  # A picture of the toolbar for a person to look at, when asked for.
  if [[ -n ${VIMO_DESKTOP_SHOTS:-} ]] && command -v import >/dev/null; then
    import -window root "$VIMO_DESKTOP_SHOTS/selection-toolbar.png" 2>/dev/null || true
  fi
  # The buttons (search, copy, read aloud) follow the logo; Search is the first.
  clicked=
  for ((attempt = 1; attempt <= 5; attempt++)); do
    xdotool mousemove $((X + 78)) $((Y + 16)) click 1
    if wait_for 10 bash -c "(( \$(grep -F 'query_vimo_fusion() invoked' '$log' | grep -cF '$text') > 0 ))"; then
      clicked=yes
      break
    fi
    toolbar_visible >/dev/null || break
  done
  [[ -n $clicked ]] || { grep -E 'selection|show_vimo|query_vimo' "$log" | tail -n 20; fail "Search did not hand the text to the main window"; }
  xdotool search --onlyvisible --name '^Vimo AI$' >/dev/null || fail "the main window is not shown"
  pass "Search shows the main window and searches the selected text there"
  if [[ -n ${VIMO_DESKTOP_SHOTS:-} ]] && command -v import >/dev/null; then
    import -window root "$VIMO_DESKTOP_SHOTS/selection-after-search.png" 2>/dev/null || true
  fi
  wait_for "$step_limit" bash -c '! xdotool search --onlyvisible --name "^Selection\$" >/dev/null' ||
    fail "the toolbar stayed after its action"
  pass "the toolbar hides after its action"
  exit 0
fi

session_prepare
mkdir -p "$XDG_DATA_HOME/rs.vimo.app"
printf '{"state":{"selectionEnabled":true}}\n' >"$XDG_DATA_HOME/rs.vimo.app/selection_store"
session_start_x
session_run_inner 400 "$(realpath "$1")" "$(realpath "$2")"
