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
wmpid=
cleanup() {
  if [ -n "$wmpid" ]; then kill "$wmpid" 2>/dev/null || true; wait "$wmpid" 2>/dev/null || true; fi
  if [ -n "$xpid" ]; then kill "$xpid" 2>/dev/null || true; wait "$xpid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Waits until `[ $1 $2 ]` holds, while process $3 runs, for at most two minutes by the clock: on a
# busy machine Xvfb has taken more than half a minute to start.
wait_until() {
  local end=$((SECONDS + 120))
  until [ "$1" "$2" ]; do
    if [ "$SECONDS" -ge "$end" ] || ! kill -0 "$3" 2>/dev/null; then
      [ "$1" "$2" ]
      return
    fi
    sleep 0.1
  done
}

# Xvfb chooses a free display number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xpid=$!
if ! wait_until -s "$work/display" "$xpid"; then
  echo "Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"

# Bare Xvfb has no window manager, so nothing maximises or minimises a window there. A test file
# that checks window states says so with the line "// e2e: window manager" and gets openbox.
if grep -q '^// e2e: window manager$' "$test_file"; then
  # Its defaults, but no border around frameless windows: a maximised window fills the screen.
  mkdir -p "$work/wm/openbox"
  cat >"$work/wm/openbox/rc.xml" <<'EOF2'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <theme><keepBorder>no</keepBorder></theme>
  <desktops><number>1</number></desktops>
</openbox_config>
EOF2
  XDG_CONFIG_HOME="$work/wm" XDG_CACHE_HOME="$work/wm" \
    openbox --sm-disable --startup "touch $work/wm-ready" >"$work/wm.log" 2>&1 &
  wmpid=$!
  if ! wait_until -e "$work/wm-ready" "$wmpid"; then
    echo "the window manager did not start" >&2
    cat "$work/wm.log" >&2
    exit 1
  fi
fi
# Game server addresses typed without a port are looked up through a DNS-over-HTTPS resolver; a
# journey that does not bring its own points it at a closed local port, so none leaves the machine.
export CV_ENDPOINT_DOH=${CV_ENDPOINT_DOH:-http://127.0.0.1:9}
export CV_E2E_BINARY="$binary" CV_E2E_OUT=$(readlink -f "$out") CV_E2E_WORK="$work"
export CV_E2E_DRIVER=${CV_E2E_DRIVER:-$(command -v WebKitWebDriver)}
# GTK and WebKit keep process-lifetime allocations that LeakSanitizer would report at exit;
# the sanitized launcher is checked for memory errors here, not for leaks.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export ASAN_OPTIONS="${ASAN_OPTIONS/detect_leaks=1/detect_leaks=0}"
export NO_AT_BRIDGE=1
# Past its time the test's process group gets SIGTERM, on which the test ends at once and kills all it
# started, the launcher's own process group included: said here, so the end is not taken for a fault of
# the launcher.
status=0
timeout --kill-after=10 480 dbus-run-session -- node --test --test-concurrency=1 "$test_file" || status=$?
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  echo "$(basename "$test_file") ran past its 480 s and was ended, the launcher with it" >&2
fi
exit "$status"
