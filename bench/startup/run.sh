#!/usr/bin/env bash
# Runs the start-up benchmark under a private X server and session bus.
# usage: bench/startup/run.sh <build folder> [bench options]
set -euo pipefail
build=$(readlink -f "${1:?build folder}")
shift
here=$(dirname "$(readlink -f "$0")")
. "$here/../common/private-x.sh"
timeout 600 dbus-run-session -- "$build/bench/startup/startup_bench" \
  --launcher "$build/src/app/corvane-client" "$@" 2> >(grep -v -E 'dbus-daemon|portal|pipewire|pw.conf' >&2)
