#!/usr/bin/env bash
# Start-up time and idle memory of the desktop program, on a private X server (Xvfb) and
# session bus with fresh XDG folders, like the desktop smoke test:
#   visible   start -> the main window is on screen (the global shortcut is pressed every
#             50 ms until it shows; a program that shows its window at start needs none)
#   input     start -> the first frame with the search box (the program logs it)
#   memory    after 5 s of idleness with the windows hidden: the sum over the program's
#             processes (the program and every descendant: web, network processes) of
#             RSS and of PSS (shared pages split between the processes that map them)
# Each figure is the median of the runs. Pass two programs to compare them in one run.
#
#   desktop_startup.sh [--runs N] <vimo> [<other vimo>]
set -u
runs=5
if [[ ${1:-} == --runs ]]; then
  runs=$2
  shift 2
fi
if [[ "${1:-}" == "--inner" ]]; then
  shift
  inner=1
else
  inner=0
fi
(($# >= 1)) || { echo "usage: $0 [--runs N] <vimo> [<other vimo>]" >&2; exit 2; }

now_ms() { date +%s%3N; }

# The program's pid and every descendant's.
process_tree() {
  local pids=("$1") i=0
  while ((i < ${#pids[@]})); do
    local p=${pids[i]}
    for child in $(cat /proc/"$p"/task/*/children 2>/dev/null); do pids+=("$child"); done
    ((i++))
  done
  echo "${pids[@]}"
}

# "<rss kB> <pss kB> <processes>" summed over the tree.
memory_of() {
  local rss=0 pss=0 n=0
  for p in $(process_tree "$1"); do
    local r s
    r=$(awk '/^Rss:/ {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null)
    s=$(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null)
    [[ -n $r ]] || continue
    rss=$((rss + r))
    pss=$((pss + s))
    n=$((n + 1))
  done
  echo "$rss $pss $n"
}

median() { sort -n | awk '{a[NR]=$1} END {if (NR == 0) print "n/a"; else print a[int((NR + 1) / 2)]}'; }

measure() {
  local vimo=$1 label=$2
  local visible_ms=() input_ms=() rss=() pss=() procs=0
  for ((run = 0; run < runs; run++)); do
    local home
    home=$(mktemp -d "${TMPDIR:-/tmp}/vimo-bench.XXXXXX")
    mkdir -p "$home"/{home,data,config,cache,state}
    mkdir -m 700 "$home/run"
    local log=$home/vimo.log
    local start
    start=$(now_ms)
    HOME=$home/home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config \
      XDG_CACHE_HOME=$home/cache XDG_STATE_HOME=$home/state XDG_RUNTIME_DIR=$home/run \
      "$vimo" >"$log" 2>&1 &
    local pid=$!
    local shown=
    for ((i = 0; i < 600; i++)); do
      if xdotool search --onlyvisible --name '^Vimo AI$' >/dev/null 2>&1; then
        shown=$(($(now_ms) - start))
        break
      fi
      xdotool key ctrl+shift+space 2>/dev/null
      sleep 0.05
    done
    [[ -n $shown ]] && visible_ms+=("$shown")
    local input=
    for ((i = 0; i < 300; i++)); do
      input=$(sed -n 's/.*the input of window \[main\] is on screen \[\([0-9]*\)\] ms.*/\1/p' "$log")
      [[ -n $input ]] && break
      sleep 0.05
    done
    [[ -n $input ]] && input_ms+=("$input")
    # Idle: hidden, as between two uses.
    xdotool search --onlyvisible --name '^Vimo AI$' >/dev/null 2>&1 && xdotool key ctrl+shift+space
    sleep 5
    read -r r s n < <(memory_of "$pid")
    rss+=("$r")
    pss+=("$s")
    procs=$n
    kill -TERM "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    rm -rf "$home"
  done
  printf '%-10s visible %6s ms   input %6s ms   idle RSS %7s kB   PSS %7s kB   processes %s\n' \
    "$label" \
    "$(printf '%s\n' "${visible_ms[@]}" | median)" \
    "$(printf '%s\n' "${input_ms[@]}" | median)" \
    "$(printf '%s\n' "${rss[@]}" | median)" \
    "$(printf '%s\n' "${pss[@]}" | median)" "$procs"
}

if ((inner)); then
  measure "$1" "first"
  (($# >= 2)) && measure "$2" "second"
  exit 0
fi

command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v dbus-run-session >/dev/null ||
  { echo "needs Xvfb, xdotool and dbus-run-session (scripts/bootstrap)" >&2; exit 2; }
programs=()
for p in "$@"; do programs+=("$(realpath "$p")"); done
root=$(mktemp -d "${TMPDIR:-/tmp}/vimo-bench-x.XXXXXX")
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$root/display" >"$root/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -rf "$root"' EXIT
for ((i = 0; i < 150; i++)); do grep -q '[0-9]' "$root/display" && break; sleep 0.2; done
export DISPLAY=":$(tr -dc '0-9' <"$root/display")" NO_AT_BRIDGE=1
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
echo "runs: $runs on $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
dbus-run-session -- "$(realpath "$0")" --runs "$runs" --inner "${programs[@]}" 2>/dev/null
