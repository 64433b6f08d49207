#!/usr/bin/env bash
# Builds the program and runs it. With a display (DISPLAY set) the
# application opens its window; arguments are passed on. Without one it runs
# a headless mode instead: the crash-logger self-test, which starts the
# logger, logs its start line, raises a controlled fault so that a crash
# report is written, and ends the process; this script then prints the exit
# code and where the report went.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
if [ -n "${DISPLAY:-}" ]; then
  exec ./build/bin/Plyra "$@"
fi

echo "run: no DISPLAY, so no window; running the headless mode: Plyra --test-crash-logger-silent"
logs="${XDG_CONFIG_HOME:-$HOME/.config}/Plyra/logs"
rc=$( (./build/bin/Plyra --test-crash-logger-silent >/dev/null 2>&1; echo $?) 2>/dev/null || true)
echo "run: exit code ${rc} (a controlled fault ends the self-test: 128 + signal 11)"
report="$(ls -t "$logs"/crash_*.txt 2>/dev/null | head -1 || true)"
if [ -z "$report" ]; then
  echo "run: no crash report in $logs"
  exit 1
fi
echo "run: crash report written: $report"
grep -m1 "WinMain startup" "$logs/latest.log" 2>/dev/null | sed 's/^/run: session log: /' || true
echo "run: with a display (or under xvfb-run) the same command opens the application window"
