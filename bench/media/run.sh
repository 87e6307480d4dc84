#!/usr/bin/env bash
# The covers the in-game bridge sends: bench_cover in this process, then the same pictures on the
# real launcher (launcher.mjs) under a private X server and session bus. With "pinned" both run on
# two cores (CV_BENCH_PINNED_CPUS, default 0,1), as on a small machine: a blocking pool of two.
# Needs corvane-client, cv_e2e_fake_player, cv_standin_game and bench_cover built in <build folder>.
# usage: bench/media/run.sh <build folder> [pinned]
set -euo pipefail
build=$(readlink -f "${1:?build folder}")
here=$(dirname "$(readlink -f "$0")")
pin=()
if [ "${2:-}" = pinned ]; then pin=(taskset -c "${CV_BENCH_PINNED_CPUS:-0,1}"); fi
. "$here/../common/private-x.sh"
echo "machine load (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores${pin:+, pinned to ${pin[2]}}"
echo "== in process (bench_cover)"
"${pin[@]}" "$build/bench/media/bench_cover"
echo "== real launcher (GET /media through the bridge)"
"$build/bench/media/bench_cover" "$work"
timeout 1800 "${pin[@]}" dbus-run-session -- node "$here/launcher.mjs" "$build/src/app/corvane-client" \
  "$build/tests/e2e/cv_e2e_fake_player" "$work" "$build/tests/standin/standin-game.jar" \
  2> >(grep -v -E 'dbus-daemon|portal|pipewire|pw.conf' >&2)
echo "machine load after: $(cut -d' ' -f1-3 /proc/loadavg)"
