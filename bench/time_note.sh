#!/usr/bin/env bash
# Whole-process time of a typical note: a 1 s output from a cached frequency list, run many times.
# Usage: bench/time_note.sh [build folder] [runs] [replace | new]
#   replace (the default) writes the same note on every run; new gives each run a name of its own, so no run
#   pays for replacing an earlier note (on some file systems that waits for the old blocks to be released).
set -euo pipefail
build=${1:-build}
runs=${2:-200}
mode=${3:-replace}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/demo/make_demo_voice" "$work/voice.wav" 220 44100 1 1.5
note() {
  local name=note
  [ "$mode" = new ] && name=note-$1
  "$build/morvane" "$work/voice.wav" "$work/$name.wav" A4 100 "B30" 0 1000 80 0 100 0 '!120' 'AA#120#' >/dev/null
}
# The first run analyses the sample and stores its list; the timed runs read the stored list.
note first
start=$(date +%s%N)
for ((i = 0; i < runs; ++i)); do
  note "$i"
done
end=$(date +%s%N)
awk -v ns=$((end - start)) -v runs="$runs" -v mode="$mode" 'BEGIN { printf "cached 1 s note: %.2f ms per run (%d runs, %s)\n", ns / runs / 1e6, runs, mode }'
