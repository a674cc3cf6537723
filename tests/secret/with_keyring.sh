#!/usr/bin/env bash
# Runs a command on a private session bus with its own unlocked keyring (gnome-keyring's
# Secret Service, a login keyring with a throw-away password), in temporary folders, so tests
# reach a real Secret Service and never the user's own. Everything started here ends with
# the session (VIMO_KEYRING_TIMEOUT: its time limit in seconds, 120 by default).
#
#   with_keyring.sh <command> [args...]
set -u
source "$(dirname "$(realpath "$0")")/../support/wait_for.sh"

if [[ "${1:-}" == "--inner" ]]; then
  shift
  # Creates and unlocks the login keyring (its password is of no account here); the daemon
  # serves the secrets interface on this session's bus and ends with it.
  eval "$(printf 'vimo-test' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
  export GNOME_KEYRING_CONTROL
  secrets_on_bus() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q 'boolean true'
  }
  wait_for 60 secrets_on_bus || { echo "FAIL the keyring did not reach the session bus within 60 s"; exit 1; }
  "$@"
  rc=$?
  [[ -n ${GNOME_KEYRING_PID:-} ]] && kill "$GNOME_KEYRING_PID" 2>/dev/null
  exit $rc
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/vimo-keyring.XXXXXX")
trap 'rm -rf "$root"' EXIT
export HOME=$root/home XDG_DATA_HOME=$root/data XDG_CONFIG_HOME=$root/config
export XDG_CACHE_HOME=$root/cache XDG_RUNTIME_DIR=$root/run
mkdir -p "$HOME" "$XDG_DATA_HOME/keyrings" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
# The login keyring (made by --unlock below) is the default collection: storing a secret
# then needs no prompt.
printf 'login' >"$XDG_DATA_HOME/keyrings/default"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY
export NO_AT_BRIDGE=1
dbus-run-session -- timeout "${VIMO_KEYRING_TIMEOUT:-120}" "$0" --inner "$@" 2> >(grep -v 'Failed to set fd limit' >&2)
