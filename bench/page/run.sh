#!/usr/bin/env bash
# Runs a page bench under a private X server and session bus: a stand-in game's log flood into the
# logs window, with "lists" long lists (hundreds of instance cards scrolled, a flood into one
# instance's log tab), with "memory" the memory of a session visiting every page in rounds, or with
# "waits" many snapshots of one instance sent at once while a world backup holds it.
# With "compare" it runs the flood and the lists, [runs] times (default 3), on two CPU sets: pinned to
# two cores (CV_BENCH_PINNED_CPUS, default the last two) and on every core this shell may use, and
# prints the log tab's and the cards' long frames beside the logs window's, with the median of the runs,
# and the pixels the screen repainted per frame (damage.c), which the machine's load moves far less.
# usage: bench/page/run.sh <build folder> [events] [rate]
#        bench/page/run.sh <build folder> lists [instances] [events] [rate]
#        bench/page/run.sh <build folder> memory [rounds] [idle seconds]
#        bench/page/run.sh <build folder> waits [world megabytes]
#        bench/page/run.sh <build folder> compare [runs]
set -euo pipefail
build=$(readlink -f "${1:?build folder}")
shift
here=$(dirname "$(readlink -f "$0")")
if [ "${1:-}" = compare ]; then
  runs=${2:-3}
  n=$(nproc --all)
  pinned=${CV_BENCH_PINNED_CPUS:-$((n - 2)),$((n - 1))}
  wide=$(taskset -cp $$ | sed 's/.*: //')
  figures=$(mktemp)
  damage=$(mktemp)
  trap 'rm -f "$figures" "$damage"' EXIT
  for run in $(seq "$runs"); do
    for cpus in "$pinned" "$wide"; do
      for mode in flood lists; do
        args=()
        [ "$mode" = lists ] && args=(lists)
        # A failed run is told and left out of the figures.
        out=$(taskset -c "$cpus" "$0" "$build" "${args[@]}") || echo "== $mode on CPUs $cpus failed in run $run" >&2
        echo "$out" | sed -n "s/^figure /$cpus $run /p" >>"$figures"
        echo "$out" | sed -n "s/^damage /$cpus $run /p" >>"$damage"
      done
    done
    echo "run $run of $runs done" >&2
  done
  # Lines: cpus run key frames long longest.
  node -e '
    const rows = require("fs").readFileSync(process.argv[1], "utf8").trim().split("\n").map((l) => l.split(" "));
    console.log("frames over 50 ms per run (long/frames, longest ms) and the median long share of the runs");
    for (const cpus of process.argv.slice(2, 4))
      for (const key of ["logs-window", "log-tab", "cards"]) {
        const mine = rows.filter((r) => r[0] === cpus && r[2] === key).map(([, , , f, l, w]) => ({ f: +f, l: +l, w }));
        const shares = mine.map((r) => (r.f ? r.l / r.f : 0)).sort((a, b) => a - b);
        const h = shares.length / 2;
        const median = shares.length % 2 ? shares[Math.floor(h)] : (shares[h - 1] + shares[h]) / 2;
        console.log(`CPUs ${cpus.padEnd(5)} ${key.padEnd(12)} ${mine.map((r) => `${r.l}/${r.f} (${r.w})`).join("  ")}   median ${(100 * median).toFixed(1)} %`);
      }
    // Lines: cpus run key frames updates pixels largest.
    const damage = require("fs").readFileSync(process.argv[4], "utf8").trim().split("\n").filter(Boolean).map((l) => l.split(" "));
    if (damage.length) console.log("pixels repainted on the screen per frame, per run");
    for (const cpus of process.argv.slice(2, 4))
      for (const key of ["logs-window", "log-tab", "cards"]) {
        const mine = damage.filter((r) => r[0] === cpus && r[2] === key);
        if (mine.length) console.log(`CPUs ${cpus.padEnd(5)} ${key.padEnd(12)} ${mine.map((r) => Math.round(r[5] / Math.max(1, r[3]))).join("  ")}`);
      }' "$figures" "$pinned" "$wide" "$damage"
  exit 0
fi
. "$here/../common/private-x.sh"
# The screen's repainted area is counted beside the frames where the compiler and the X damage
# library are at hand; the figures say so where they are not.
if cc -O1 -o "$work/damage" "$here/damage.c" -lX11 -lXdamage 2>/dev/null; then
  export CV_BENCH_DAMAGE_OUT="$work/damage.out"
  "$work/damage" >"$CV_BENCH_DAMAGE_OUT" &
  export CV_BENCH_DAMAGE_PID=$!
else
  echo "note: the repainted area is not counted (damage.c did not build)"
fi
# The flood comes from the stand-in game; a release build has no test targets, so it is built here.
if [ -z "${CV_E2E_STANDIN_JAR:-}" ]; then
  javac --release 8 -nowarn -d "$work/standin" "$here/../../tests/standin/Game.java"
  jar --create --file "$work/standin.jar" -C "$work/standin" .
  export CV_E2E_STANDIN_JAR="$work/standin.jar"
fi
# The memory bench forces JavaScript collections through a web-process extension of its own.
if [ "${1:-}" = memory ]; then
  mkdir -p "$work/extensions"
  if cc -O1 -shared -fPIC -o "$work/extensions/libcvcollect.so" "$here/collect.c" \
    $(pkg-config --cflags --libs webkit2gtk-web-extension-4.1) 2>/dev/null; then
    export CV_AUTOMATION_WEB_EXTENSIONS="$work/extensions"
  fi
fi
script=flood.mjs
if [ "${1:-}" = lists ] || [ "${1:-}" = memory ] || [ "${1:-}" = waits ]; then
  script=$1.mjs
  shift
fi
timeout 600 dbus-run-session -- node "$here/$script" "$build/src/app/corvane-client" "$@" \
  2> >(grep -v -E 'dbus-daemon|portal|pipewire|pw.conf' >&2)
