#!/usr/bin/env bash
# The selection watcher on a private X server: other programs (child processes of the
# checker) select text, the pointer is driven through XTest, and the watcher must report
# exactly the selections made by others, once the drag ends, while it is switched on.
#
#   selection.sh <path to selection_watch>
set -u

source "$(dirname "$(realpath "$0")")/session.sh"

if [[ $phase == inner ]]; then
  "$1" check
  exit $?
fi

checker=$(realpath "$1")
session_prepare
session_start_x
session_run_inner 300 "$checker"
