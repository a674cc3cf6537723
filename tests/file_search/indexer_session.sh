# A session of its own with the desktop's real file indexer, for the file search's
# end-to-end test and benchmark. Source this file, then:
#   start_indexer_session <work folder>   home folder, settings, bus and indexer
#   stop_indexer                          the indexer leaves the bus (the bus stays); false
#                                         when its name is still there 60 s later
#   end_indexer_session                   stops what is left (also on exit)
# The home folder lies under the work folder (the indexer skips folders under /tmp); the
# XDG folders and the settings (a key file) are inside it, and the indexer starts with an
# empty crawl scope. The private bus can start the indexer's text extractor on demand.
# Every wait is on a signal and bounded; every process started here is stopped on the way out.

source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../support/wait_for.sh"

session_fail() {
  echo "FAIL $*"
  exit 1
}

indexer_session_bus_pid=
indexer_session_indexer_pid=

indexer_on_bus() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Tracker3.Miner.Files 2>/dev/null |
    grep -q "boolean true"
}

start_indexer_session() {
  local work=$1
  local indexer=/usr/libexec/tracker-miner-fs-3
  local extractor=/usr/share/dbus-1/services/org.freedesktop.Tracker3.Miner.Extract.service
  [[ -x $indexer ]] || session_fail "the file indexer ($indexer) is not installed: run scripts/bootstrap"
  [[ -f $extractor ]] || session_fail "the indexer's text extractor is not installed"
  command -v dbus-daemon >/dev/null || session_fail "dbus-daemon is not installed: run scripts/bootstrap"

  rm -rf "$work"
  mkdir -p "$work/services" "$work/run" || session_fail "cannot create $work"
  work=$(realpath "$work")
  chmod 700 "$work/run"
  cp "$extractor" "$work/services/"

  export HOME=$work/home
  export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share
  export XDG_CACHE_HOME=$HOME/.cache XDG_STATE_HOME=$HOME/.local/state
  export XDG_RUNTIME_DIR=$work/run
  export GSETTINGS_BACKEND=keyfile
  unset DISPLAY WAYLAND_DISPLAY

  # Nothing indexed until the program under test says so, and no start-up delay.
  mkdir -p "$XDG_CONFIG_HOME/glib-2.0/settings"
  cat >"$XDG_CONFIG_HOME/glib-2.0/settings/keyfile" <<END
[org/freedesktop/tracker/miner/files]
index-recursive-directories=@as []
index-single-directories=@as []
index-applications=false
initial-sleep=0
END

  cat >"$work/bus.conf" <<END
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work/run</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$work/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
END

  trap end_indexer_session EXIT
  trap 'exit 1' TERM INT
  local bus_info
  bus_info=$(dbus-daemon --config-file="$work/bus.conf" --fork --print-address=1 --print-pid=1) ||
    session_fail "cannot start a session bus"
  export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus_info")
  indexer_session_bus_pid=$(sed -n 2p <<<"$bus_info")

  "$indexer" --initial-sleep=0 >"$work/indexer.log" 2>&1 </dev/null &
  indexer_session_indexer_pid=$!
  # On the bus, or ended (told apart below).
  indexer_up_or_ended() { indexer_on_bus || ! kill -0 "$indexer_session_indexer_pid"; }
  wait_for 60 indexer_up_or_ended || session_fail "the indexer did not reach the session bus within 60 s"
  indexer_on_bus || session_fail "the indexer stopped: $(tail -5 "$work/indexer.log")"
}

stop_indexer() {
  [[ -n $indexer_session_indexer_pid ]] || return 0
  kill "$indexer_session_indexer_pid" 2>/dev/null
  wait "$indexer_session_indexer_pid" 2>/dev/null
  indexer_session_indexer_pid=
  indexer_off_bus() { ! indexer_on_bus; }
  wait_for 60 indexer_off_bus || { echo "the indexer still holds its name on the bus 60 s after it ended"; return 1; }
}

end_indexer_session() {
  stop_indexer
  # The extractor leaves with its bus.
  if [[ -n $indexer_session_bus_pid ]]; then
    kill "$indexer_session_bus_pid" 2>/dev/null
    indexer_session_bus_pid=
  fi
}
