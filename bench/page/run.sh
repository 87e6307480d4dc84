#!/usr/bin/env bash
# Runs a page bench under a private X server and session bus: a stand-in game's log flood into the
# logs window, with "lists" long lists (hundreds of instance cards scrolled, a flood into one
# instance's log tab), or with "memory" the memory of a session visiting every page in rounds.
# usage: bench/page/run.sh <build folder> [events] [rate]
#        bench/page/run.sh <build folder> lists [instances] [events] [rate]
#        bench/page/run.sh <build folder> memory [rounds] [idle seconds]
set -euo pipefail
build=$(readlink -f "${1:?build folder}")
shift
here=$(dirname "$(readlink -f "$0")")
work=$(mktemp -d)
xpid=
cleanup() {
  if [ -n "$xpid" ]; then kill "$xpid" 2>/dev/null || true; wait "$xpid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xpid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
export ASAN_OPTIONS=detect_leaks=0 NO_AT_BRIDGE=1
# The flood comes from the stand-in game; a release build has no test targets, so it is built here.
if [ -z "${CV_E2E_STANDIN_JAR:-}" ]; then
  javac --release 8 -nowarn -d "$work/standin" "$here/../../tests/standin/Game.java"
  jar --create --file "$work/standin.jar" -C "$work/standin" .
  export CV_E2E_STANDIN_JAR="$work/standin.jar"
fi
script=flood.mjs
if [ "${1:-}" = lists ] || [ "${1:-}" = memory ]; then
  script=$1.mjs
  shift
fi
timeout 600 dbus-run-session -- node "$here/$script" "$build/src/app/corvane-client" "$@" \
  2> >(grep -v -E 'dbus-daemon|portal|pipewire|pw.conf' >&2)
