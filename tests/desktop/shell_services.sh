#!/usr/bin/env bash
# The GTK shell's screen captures, tray icon and microphone permission (shell_services) on a private
# X server and session bus, with temporary XDG folders.
#
#   shell_services.sh <path to shell_services>
set -u

source "$(dirname "$(realpath "$0")")/session.sh"
program=$(realpath "$1")

if [[ $phase == inner ]]; then
  "$program" "$XDG_CACHE_HOME" || fail "the shell's captures or permissions are wrong"
  exit 0
fi

session_prepare
session_start_x
session_run_inner 300 "$program"
