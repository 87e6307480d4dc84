#!/bin/sh
# Runs every multiplayer benchmark built in <build-dir> (a release build with CV_BUILD_BENCH=ON).
# Usage: bench/multiplayer/run.sh <build-dir>
set -eu
build=${1:?usage: run.sh <build-dir>}
dir="$build/bench/multiplayer"
found=0
for b in "$dir"/bench_*; do
  [ -x "$b" ] || continue
  found=1
  echo "== $(basename "$b")"
  "$b"
done
if [ "$found" = 0 ]; then
  echo "no multiplayer benchmarks in $dir (configure with -DCV_BUILD_BENCH=ON and build them)" >&2
  exit 1
fi
