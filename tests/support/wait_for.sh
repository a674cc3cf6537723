# Sourced by the test scripts: one bounded wait on a condition.
#
#   wait_for <seconds> <command> [args...]
#
# Runs the command (its output dropped) every 0.2 s until it succeeds (true) or <seconds>
# of wall-clock time have passed without it succeeding (false). The ceiling is a bound on
# a slow machine, not a pause: the wait ends as soon as the condition holds.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  while :; do
    if "$@" >/dev/null 2>&1; then return 0; fi
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}
