#!/usr/bin/env bash
# Runs the social bench in one go under a private X server and session bus: pushed events from the
# fake service to the page's event handler in the real launcher and a 300 MiB upload to the fake
# (page.mjs), then the native half alone (the same events from the fake's send to the launcher's
# "social-event", without the web view).
# usage: bench/social/run.sh <build folder> [events] [rate]
set -euo pipefail
build=$(readlink -f "${1:?build folder}")
shift
here=$(dirname "$(readlink -f "$0")")
. "$here/../common/private-x.sh"
echo "machine load (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo "== page (real launcher, friends page shown)"
timeout 600 dbus-run-session -- node "$here/page.mjs" "$build/src/app/corvane-client" \
  "$build/bench/social/bench_social_fake" "$@" 2> >(grep -v -E 'dbus-daemon|portal|pipewire|pw.conf' >&2)
echo "== native (presence socket to the launcher's event, no web view)"
"$build/bench/social/bench_social" "${2:-200}"
echo "machine load after: $(cut -d' ' -f1-3 /proc/loadavg)"
