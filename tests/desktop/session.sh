# Sourced by the desktop tests: a private desktop session for the real program. A test
# script runs twice: the outer phase makes temporary XDG folders (SESSION_ROOT, removed
# on the way out unless VIMO_DESKTOP_KEEP is set), starts its own X server (Xvfb, with
# DISPLAY exported) and runs the script again, with --inner, inside its own session bus
# (dbus-run-session) under a time limit; the inner phase starts `vimo` and checks it.
#
#   source "$(dirname "$(realpath "$0")")/session.sh"
#   if [[ $phase == inner ]]; then ...; session_start_vimo "$vimo"; ...; exit 0; fi
#   session_prepare
#   session_start_x
#   session_run_inner <seconds> <arguments for the inner phase...>
#
# Every wait is on a signal (a log line, a window's state, a reply on the bus) and
# bounded (wait_for); every process started here is stopped on the way out.

if [[ "${1:-}" == "--inner" ]]; then
  phase=inner
  shift
else
  phase=outer
fi
here=$(realpath "$0")

fail() {
  echo "FAIL $*"
  exit 1
}
pass() { echo "ok   $*"; }

source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/wait_for.sh"

# The ceilings of the waits, in seconds: the program's start (the web process loads the
# pages and the core sets up) and any later step. They bound a slow, busy machine; a
# wait that passes ends at once.
start_limit=120
step_limit=60

# Inner phase: starts `vimo` with its output in $SESSION_ROOT/vimo.log (the variable
# `log`), its pid in `vimo_pid`; it is killed on the way out unless it ended already.
session_start_vimo() {
  log=$SESSION_ROOT/vimo.log
  "$1" >"$log" 2>&1 &
  vimo_pid=$!
  trap session_stop_vimo EXIT
  trap 'exit 1' TERM INT
}

session_stop_vimo() {
  if [[ -n ${vimo_pid:-} ]] && kill -0 "$vimo_pid" 2>/dev/null; then
    kill -KILL "$vimo_pid" 2>/dev/null
    wait "$vimo_pid" 2>/dev/null
  fi
}

# Inner phase: the tray menu the page set, as exported on the session bus. Waits for the
# page to set it and sets `menu_path`; `tray_layout` prints the exported layout,
# `tray_item_id <label>` the id of the item whose label starts with <label>, and
# `tray_click <label>` clicks that item over the bus.
session_tray_menu() {
  local item=/org/ayatana/NotificationItem/vimo
  wait_for "$start_limit" grep -q 'tray menu set with \[6\] items' "$log" ||
    fail "the settings page did not set the tray menu"
  menu_path=$(gdbus call --session --dest rs.vimo.app --object-path "$item" \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Menu |
    sed -n "s/.*objectpath '\([^']*\)'.*/\1/p")
  [[ -n $menu_path ]] || fail "the tray item names no menu on the session bus"
  tray_has_page_menu() { tray_layout | grep -q 'Check for Updates'; }
  wait_for "$step_limit" tray_has_page_menu ||
    { tray_layout; fail "the exported menu is not the page's"; }
}

tray_layout() {
  gdbus call --session --dest rs.vimo.app --object-path "$menu_path" \
    --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]'
}

tray_item_id() {
  tray_layout | grep -oE "\(([0-9]+), \{[^}]*'label': <'[^']*" |
    grep -F "'label': <'$1" | head -n 1 | grep -oE '^\([0-9]+' | tr -d '('
}

tray_click() {
  local id
  id=$(tray_item_id "$1")
  [[ -n $id ]] || fail "no id for \"$1\" in the exported menu"
  gdbus call --session --dest rs.vimo.app --object-path "$menu_path" \
    --method com.canonical.dbusmenu.Event -- "$id" clicked '<int32 0>' 0 >/dev/null ||
    fail "clicking \"$1\" over the bus failed"
}

# Outer phase: the folders and the environment of the session.
session_prepare() {
  SESSION_ROOT=$(mktemp -d "${TMPDIR:-/tmp}/vimo-desktop.XXXXXX")
  export SESSION_ROOT
  xvfb_pid=
  trap session_cleanup EXIT
  trap 'exit 1' TERM INT
  export HOME=$SESSION_ROOT/home XDG_DATA_HOME=$SESSION_ROOT/data XDG_CONFIG_HOME=$SESSION_ROOT/config
  export XDG_CACHE_HOME=$SESSION_ROOT/cache XDG_STATE_HOME=$SESSION_ROOT/state
  export XDG_RUNTIME_DIR=$SESSION_ROOT/run
  mkdir -p "$HOME" "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
  # No accessibility bus: nothing here reads it, and it would outlive the session.
  export NO_AT_BRIDGE=1
  # In sanitizer builds the GUI libraries (fontconfig, GTK, the JavaScript engine) leave
  # caches allocated at exit; the leak check belongs to the unit tests, not to these.
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
}

session_cleanup() {
  if [[ -n ${xvfb_pid:-} ]] && kill -0 "$xvfb_pid" 2>/dev/null; then
    kill -TERM "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  if [[ -n ${VIMO_DESKTOP_KEEP:-} ]]; then echo "kept $SESSION_ROOT"; else rm -rf "$SESSION_ROOT"; fi
}

# Outer phase: an X server of our own, 1280x1024; Xvfb picks a free display itself and
# writes its number to the descriptor given.
session_start_x() {
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$SESSION_ROOT/display" \
    >"$SESSION_ROOT/xvfb.log" 2>&1 &
  xvfb_pid=$!
  wait_for "$step_limit" grep -q '[0-9]' "$SESSION_ROOT/display" || { cat "$SESSION_ROOT/xvfb.log"; fail "Xvfb did not start"; }
  export DISPLAY=":$(tr -dc '0-9' <"$SESSION_ROOT/display")"
}

# Outer phase: the inner phase on a session bus of its own, under `limit` seconds (inside
# the session, so that the inner phase itself is stopped and stops `vimo` on its way
# out). Shows the tail of the program's log when the inner phase failed; returns its
# status (77 passes through: skipped).
session_run_inner() {
  local limit=$1
  shift
  local rc=0
  dbus-run-session -- timeout "$limit" "$here" --inner "$@" 2>"$SESSION_ROOT/session.err" || rc=$?
  if [[ $rc == 124 ]]; then
    echo "FAIL the checks did not end within $limit s"
  fi
  if [[ $rc != 0 && $rc != 77 ]]; then
    echo "--- vimo log (tail) ---"
    tail -n 40 "$SESSION_ROOT/vimo.log" 2>/dev/null
  fi
  return $rc
}
