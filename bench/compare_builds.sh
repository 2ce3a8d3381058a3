#!/usr/bin/env bash
# Compares two builds run for run, for machines whose speed drifts from minute to minute: the benchmarks (or
# the whole process on a typical cached note) of both builds alternate, and each figure's fastest and median
# run are shown side by side.
# Usage: bench/compare_builds.sh OLD_BUILD NEW_BUILD [rounds] [benchmark filter | note]
#   e.g. bench/compare_builds.sh ../old/build build 5 'TransformVoice/seconds:1/'
#        bench/compare_builds.sh ../old/build build 100 note
set -euo pipefail
old=$1
new=$2
rounds=${3:-5}
filter=${4:-TransformVoice/seconds:1/}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ "$filter" = note ]; then
  "$new/demo/make_demo_voice" "$work/voice.wav" 220 44100 1 1.5
  note() {
    "$1/morvane" "$work/voice.wav" "$work/note.wav" A4 100 "B30" 0 1000 80 0 100 0 '!120' 'AA#120#' >/dev/null
  }
  note "$new"  # analyses the sample and stores its list; the timed runs read it
  for ((r = 0; r < rounds; ++r)); do
    for build in "$old" "$new"; do
      start=$(date +%s%N)
      note "$build"
      end=$(date +%s%N)
      echo "note $build $(((end - start) / 1000))"
    done
  done >"$work/times"
  unit="us per note"
else
  for ((r = 0; r < rounds; ++r)); do
    for build in "$old" "$new"; do
      "$build/bench/morvane_bench" --benchmark_filter="$filter" --benchmark_repetitions=3 2>/dev/null |
        awk -v b="$build" '/^BM_/ && !/_(mean|median|stddev|cv) / {print $1, b, $2}'
    done
  done >"$work/times"
  unit="benchmark time units"
fi

sort -k1,1 -k2,2 -k3,3n "$work/times" | awk -v unit="$unit" '
  { key = $1 " " $2; values[key, ++count[key]] = $3 }
  END {
    for (key in count) {
      n = count[key]
      median = (n % 2) ? values[key, (n + 1) / 2] : (values[key, n / 2] + values[key, n / 2 + 1]) / 2
      printf "%-48s fastest %10.3f  median %10.3f  (%d runs, %s)\n", key, values[key, 1], median, n, unit
    }
  }' | sort
