#!/usr/bin/env bash
# Runs one end-to-end test file against the real launcher: a private X server (Xvfb) and a private
# session bus (dbus-run-session), both removed afterwards. Every wait is bounded.
# usage: run-e2e.sh <launcher binary> <test file> <output folder>
set -euo pipefail
binary=$(readlink -f "$1")
test_file=$(readlink -f "$2")
out=$3
mkdir -p "$out"
work=$(mktemp -d)
xpid=
cleanup() {
  if [ -n "$xpid" ]; then kill "$xpid" 2>/dev/null || true; wait "$xpid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb chooses a free display number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xpid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  echo "Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"
export CV_E2E_BINARY="$binary" CV_E2E_OUT=$(readlink -f "$out") CV_E2E_WORK="$work"
export CV_E2E_DRIVER=${CV_E2E_DRIVER:-$(command -v WebKitWebDriver)}
# GTK and WebKit keep process-lifetime allocations that LeakSanitizer would report at exit;
# the sanitized launcher is checked for memory errors here, not for leaks.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export ASAN_OPTIONS="${ASAN_OPTIONS/detect_leaks=1/detect_leaks=0}"
export NO_AT_BRIDGE=1
timeout --kill-after=10 480 dbus-run-session -- node --test --test-concurrency=1 "$test_file"
