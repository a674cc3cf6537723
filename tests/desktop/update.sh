#!/usr/bin/env bash
# An update end to end with the real program: a copy of `vimo` on its own X server and
# session bus, pointed at the fake release server, which publishes a newer release whose
# package is that program with a marker appended (a different file that still runs),
# signed with a key made at start. The tray's "Check for Updates" shows the update
# window, which checks at once and offers the release; Enter installs it; the program
# replaces its own executable with the package and restarts into it.
#
#   update.sh <path to vimo> <path to vimo-fake-release-server>
set -u

source "$(dirname "$(realpath "$0")")/session.sh"

if [[ $phase == inner ]]; then
  app=$1
  package=$2
  session_start_vimo "$app"
  session_tray_menu
  checks() { grep -c 'command \[check_update\]' "$log"; }
  # The update window checks once at start; the main window does not check at all.
  wait_for "$start_limit" grep -q 'found the release \[0.10.1-1\]' "$log" ||
    fail "the start check did not find the release"
  [[ $(checks) == 1 ]] || fail "$(checks) checks at start, not one"
  pass "one check at start finds the newer release"

  tray_click "Check for Updates"

  visible_check() { xdotool search --onlyvisible --name '^Vimo AI Update$' >/dev/null 2>&1; }
  wait_for "$step_limit" visible_check || fail "the update window did not show"
  wait_for "$step_limit" bash -c "[[ \$(grep -c 'command \[check_update\]' '$log') == 2 ]]" ||
    fail "the update window did not check again at once"
  pass "\"Check for Updates\" shows the update window, which checks at once"
  if [[ -n ${VIMO_DESKTOP_KEEP:-} ]]; then
    import -window "$(xdotool search --onlyvisible --name '^Vimo AI Update$' | head -n 1)" \
      "$SESSION_ROOT/update-window.png" 2>/dev/null
  fi

  window=$(xdotool search --onlyvisible --name '^Vimo AI Update$' | head -n 1)
  xdotool windowfocus --sync "$window" key --window "$window" Return ||
    fail "cannot press Enter in the update window"
  wait_for "$step_limit" grep -q 'installed the update \[0.10.1-1\]' "$log" ||
    fail "the update was not installed"
  cmp -s "$app" "$package" || fail "the executable is not the package after the installation"
  pass "the package is verified and installed in place of the executable"

  restarted() { [[ $(grep -c 'starting \[Vimo-AI\]' "$log") -ge 2 ]]; }
  wait_for "$step_limit" restarted || fail "the program did not start again"
  kill -0 "$vimo_pid" 2>/dev/null || fail "the restarted program is not running"
  cmp -s "/proc/$vimo_pid/exe" "$package" || fail "the running program is not the new version"
  wait_for "$start_limit" bash -c "[[ \$(grep -c 'tray menu set with \[6\] items' '$log') -ge 2 ]]" ||
    fail "the restarted program did not bring its pages up"
  pass "the program restarts as the new version"
  exit 0
fi

vimo=$(realpath "$1")
release_server=$(realpath "$2")
session_prepare
# The program runs from a folder of the test's own, so the installation replaces a copy.
mkdir -p "$SESSION_ROOT/app"
app=$SESSION_ROOT/app/vimo
package=$SESSION_ROOT/package
cp "$vimo" "$app"
cp "$vimo" "$package"
printf 'vimo test package 0.10.1-1\n' >>"$package"

"$release_server" --package "$package" --version 0.10.1-1 >"$SESSION_ROOT/release.out" 2>&1 &
release_pid=$!
stop_release() { kill -TERM "$release_pid" 2>/dev/null; wait "$release_pid" 2>/dev/null; session_cleanup; }
trap stop_release EXIT
wait_for "$step_limit" grep -q '^ready' "$SESSION_ROOT/release.out" ||
  { cat "$SESSION_ROOT/release.out"; fail "the fake release server did not start"; }
endpoint=$(sed -n 's/^endpoint //p' "$SESSION_ROOT/release.out")
pubkey=$(sed -n 's/^pubkey //p' "$SESSION_ROOT/release.out")
mkdir -p "$XDG_DATA_HOME/rs.vimo.app"
printf '{"update_endpoint":"%s","update_pubkey":"%s"}\n' "$endpoint" "$pubkey" \
  >"$XDG_DATA_HOME/rs.vimo.app/vimo_tauri_store"
export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost

session_start_x
session_run_inner 400 "$app" "$package"
