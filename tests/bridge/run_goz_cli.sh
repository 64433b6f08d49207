#!/usr/bin/env bash
# Runs "<program> --test-goz" in private folders and passes only when it
# exits 0 and prints the PASS line.
set -uo pipefail
prog="$1"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
mkdir -m 0700 "$home/run"
out="$(env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME="$home/cfg" HOME="$home" XDG_RUNTIME_DIR="$home/run" \
  TMPDIR="$home" "$prog" --test-goz)"
rc=$?
printf '%s\n' "$out"
[ "$rc" -eq 0 ] || { echo "exit code $rc"; exit 1; }
grep -q '^\[GoZ Test\] PASS: 32-byte header' <<<"$out" || { echo "no PASS line"; exit 1; }
