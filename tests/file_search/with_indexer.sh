#!/usr/bin/env bash
# Runs the file search's end-to-end test against the desktop's real file indexer, in a
# session of its own:
#   - a home folder under <work folder> (the indexer skips folders under /tmp) holding the
#     fixture folder, with the XDG folders and the settings (a key file) inside it;
#   - a private session bus that can start the indexer's text extractor on demand, and
#     the indexer started here with an empty crawl scope (the test adds the fixture through
#     the file search's own configuration command);
#   - the test's cases that need the indexer, then, with the indexer stopped, the cases
#     that expect it to be missing.
# Every wait is bounded; every process started here is stopped on the way out.
#
#   with_indexer.sh <test binary> <work folder>
set -u

test_bin=$(realpath "$1")
work=$2
indexer=/usr/libexec/tracker-miner-fs-3
extractor_service=/usr/share/dbus-1/services/org.freedesktop.Tracker3.Miner.Extract.service

fail() {
  echo "FAIL $*"
  exit 1
}
[[ -x $indexer ]] || fail "the file indexer ($indexer) is not installed: run scripts/bootstrap"
[[ -f $extractor_service ]] || fail "the indexer's text extractor is not installed"
command -v dbus-daemon >/dev/null || fail "dbus-daemon is not installed: run scripts/bootstrap"

rm -rf "$work"
mkdir -p "$work/services" "$work/run"
work=$(realpath "$work")
chmod 700 "$work/run"
cp "$extractor_service" "$work/services/"

export HOME=$work/home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share
export XDG_CACHE_HOME=$HOME/.cache XDG_STATE_HOME=$HOME/.local/state
export XDG_RUNTIME_DIR=$work/run
export GSETTINGS_BACKEND=keyfile
unset DISPLAY WAYLAND_DISPLAY

# The fixture: names to find by prefix, and words to find in the contents.
fixture=$HOME/Documents/vimo-fixture
mkdir -p "$fixture/nested" "$XDG_CONFIG_HOME/glib-2.0/settings"
echo "the marmalade recipe needs oranges" >"$fixture/quillwort_notes.txt"
echo "meeting about the zanzibar project" >"$fixture/nested/agenda.md"
echo "nothing to see" >"$fixture/plain.txt"
export VIMO_FIXTURE_DIR=$fixture

# The indexer's settings: nothing indexed until the test says so, no start-up delay.
cat >"$XDG_CONFIG_HOME/glib-2.0/settings/keyfile" <<EOF
[org/freedesktop/tracker/miner/files]
index-recursive-directories=@as []
index-single-directories=@as []
index-applications=false
initial-sleep=0
EOF

cat >"$work/bus.conf" <<EOF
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
EOF

bus_pid=
indexer_pid=
cleanup() {
  [[ -n $indexer_pid ]] && kill "$indexer_pid" 2>/dev/null && wait "$indexer_pid" 2>/dev/null
  # The extractor leaves with its bus.
  [[ -n $bus_pid ]] && kill "$bus_pid" 2>/dev/null
}
trap cleanup EXIT
trap 'exit 1' TERM INT

bus_info=$(dbus-daemon --config-file="$work/bus.conf" --fork --print-address=1 --print-pid=1) ||
  fail "cannot start a session bus"
export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus_info")
bus_pid=$(sed -n 2p <<<"$bus_info")

"$indexer" --initial-sleep=0 >"$work/indexer.log" 2>&1 </dev/null &
indexer_pid=$!

indexer_on_bus() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Tracker3.Miner.Files |
    grep -q "boolean true"
}
for ((i = 0; i < 150; i++)); do
  indexer_on_bus && break
  kill -0 "$indexer_pid" 2>/dev/null || fail "the indexer stopped: $(tail -5 "$work/indexer.log")"
  sleep 0.2
done
indexer_on_bus || fail "the indexer did not reach the session bus within 30 s"

"$test_bin" --gtest_filter='FileSearchEndToEnd.WithIndexer*'
first=$?

kill "$indexer_pid" 2>/dev/null
wait "$indexer_pid" 2>/dev/null
indexer_pid=
for ((i = 0; i < 50; i++)); do
  indexer_on_bus || break
  sleep 0.2
done

"$test_bin" --gtest_filter='FileSearchEndToEnd.WithoutIndexer*'
second=$?

((first == 0 && second == 0))
