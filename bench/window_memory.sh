#!/usr/bin/env bash
# What the window holds after a large job, as a user meets it: the real
# program under a virtual display, driven through xdotool.
#   bench/window_memory.sh PLYRA LARGE_MESH SMALL_MESH [SHOT_DIR]
# Run 1 (after a large job): File > Import of LARGE_MESH, Shift+S over the 2D
# view (the automatic seams with unwrap and pack), then File > Import of
# SMALL_MESH. Run 2 (a fresh start): File > Import of SMALL_MESH alone.
# After each step the program is left until it is quiet (under a tenth of a
# core for 3 s); VmRSS and VmHWM are then read from /proc. Prints one line a
# step, the load average beside it, and
#   rss_after_large_job_then_small_mb, rss_fresh_small_mb, ratio
# Screenshots of every step go to SHOT_DIR (default: a temporary folder,
# printed). WINDOW_MEMORY_WRAP="heaptrack -o F" runs the program under a
# wrapper, killed at the end (what is live then is what it held); give it
# one run (WINDOW_MEMORY_RUNS=large or fresh), and the program's own
# GOMP_SPINCOUNT and GLIBC_TUNABLES in front of it (the restart that sets
# them would leave the wrapper behind). WINDOW_MEMORY_PROBE=1 adds what of
# it a full trim gives back. The open dialog is a stand-in zenity first on
# PATH that answers the file named in a side file; settings, the instance
# lock and the runtime folder are temporary ones.
set -euo pipefail
plyra="${1:?plyra binary}"
large="$(realpath "${2:?large mesh}")"
small="$(realpath "${3:?small mesh}")"
work="$(mktemp -d /tmp/window_memory.XXXXXX)"
shots="${4:-$work/shots}"
mkdir -p "$shots" "$work/bin" "$work/config/Plyra" "$work/run"
chmod 700 "$work/run"
trap 'kill "${xvfb_pid:-}" 2>/dev/null || true; rm -rf "$work/bin" "$work/config" "$work/run"' EXIT
printf '#!/bin/sh\ncat "%s/answer"\n' "$work" >"$work/bin/zenity"
chmod 755 "$work/bin/zenity"

display=":$(( 90 + RANDOM % 100 ))"
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY="$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

ticks="$(getconf CLK_TCK)"
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# Waits until the process used under a tenth of a core over 3 s (at most
# `limit` seconds).
wait_quiet() {
  local pid="$1" limit="${2:-1200}" start now a b
  start="$(date +%s)"
  sleep 2
  while :; do
    a="$(cpu_ticks "$pid")"; sleep 3; b="$(cpu_ticks "$pid")"
    [ $(( (b - a) * 10 )) -lt $(( 3 * ticks )) ] && return 0
    now="$(date +%s)"
    [ $(( now - start )) -gt "$limit" ] && { echo "not quiet after ${limit}s" >&2; return 1; }
  done
}
rss_mb() { awk '/^VmRSS/ {printf "%d", $2 / 1024}' "/proc/$1/status"; }
hwm_mb() { awk '/^VmHWM/ {printf "%d", $2 / 1024}' "/proc/$1/status"; }
step() {  # pid, name
  import -window root "$shots/$2.png" 2>/dev/null || true
  echo "step=$2 rss_mb=$(rss_mb "$1") hwm_mb=$(hwm_mb "$1") load=$(cut -d' ' -f1-3 /proc/loadavg)"
}
open_file() {  # pid, file, name
  echo "$2" >"$work/answer"
  xdotool mousemove 800 500 key --clearmodifiers ctrl+o
  wait_quiet "$1"
  step "$1" "$3"
}
start() {
  printf 'welcome_completed=1\n' >"$work/config/Plyra/plyra_settings.ini"
  XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" PATH="$work/bin:$PATH" \
    ${WINDOW_MEMORY_WRAP:-} "$plyra" >"$work/plyra.$1.log" 2>&1 &
  pid=$! started=$!
  timeout 120 xdotool search --sync --name Plyra >/dev/null || { echo "no window; the log:" >&2; cat "$work/plyra.$1.log" >&2; exit 1; }
  # Under a wrapper the program is the newest descendant of what was started.
  local top="$pid" p q
  for p in $(pgrep -f "$(basename "$plyra")"); do
    [ "$(readlink "/proc/$p/exe" 2>/dev/null)" = "$(realpath "$plyra")" ] || continue
    q="$p"; while [ "$q" -gt 1 ] && [ "$q" != "$top" ]; do q="$(awk '{print $4}' "/proc/$q/stat" 2>/dev/null || echo 1)"; done
    [ "$q" = "$top" ] && pid="$p"
  done
  wid="$(xdotool search --name Plyra | head -1)"
  xdotool windowsize "$wid" 1600 1000 windowmove "$wid" 0 0 windowfocus --sync "$wid" 2>/dev/null || true
  wait_quiet "$pid"
  step "$pid" "$1.started"
}
# The 2D view's centre: the right half of the window's middle band.
seams() {
  xdotool mousemove 1150 520 sleep 0.3 keydown shift key s keyup shift
  wait_quiet "$1"
  step "$1" "$2"
}
# WINDOW_MEMORY_PROBE=1: what of it is free heap. The allocator's own
# figures (malloc_stats, into the program's log), then a full trim from a
# debugger and the resident size after it.
probe() {
  [ "${WINDOW_MEMORY_PROBE:-0}" = 1 ] || return 0
  gdb -p "$1" -batch -ex 'call (void) malloc_stats()' -ex 'call (int) malloc_trim(0)' >/dev/null 2>&1 || true
  echo "probe.rss_after_full_trim_mb=$(rss_mb "$1")"
  grep -A3 '^Total (incl. mmap)' "$work/plyra.large.log" | sed 's/^/probe.heap: /' || true
}
stop() {
  if [ -n "${WINDOW_MEMORY_WRAP:-}" ]; then kill -9 "$1"; else kill "$1"; fi
  wait "$started" 2>/dev/null || true
}

runs="${WINDOW_MEMORY_RUNS:-large fresh}"
after=0 fresh=0
if [[ " $runs " == *" large "* ]]; then
  start large
  open_file "$pid" "$large" large.imported
  hwm_import="$(hwm_mb "$pid")"
  seams "$pid" large.seamed
  # A job refused for want of memory (another program holding it) leaves the
  # peak where the import left it: see the screenshot.
  [ "$(hwm_mb "$pid")" -gt $(( hwm_import + hwm_import / 10 )) ] ||
    echo "warning: the job's peak is the import's: did it run? ($shots/large.seamed.png)"
  open_file "$pid" "$small" large.then_small
  after="$(rss_mb "$pid")"
  probe "$pid"
  stop "$pid"
fi
if [[ " $runs " == *" fresh "* ]]; then
  start fresh
  open_file "$pid" "$small" fresh.small
  fresh="$(rss_mb "$pid")"
  stop "$pid"
fi

echo "rss_after_large_job_then_small_mb=$after"
echo "rss_fresh_small_mb=$fresh"
[ "$fresh" -gt 0 ] && awk -v a="$after" -v f="$fresh" 'BEGIN {printf "ratio=%.2f\n", a / f}'
echo "shots=$shots"
