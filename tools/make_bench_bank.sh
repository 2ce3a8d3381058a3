#!/bin/sh
# Writes a generated voicebank for timing morvane-frq:
#   make_bench_bank.sh MAKE_DEMO_VOICE FOLDER COUNT MIN_SECONDS MAX_SECONDS
# COUNT samples in folders of 50 (pitch folders, as multi-pitch banks have), f0 from 100 to 500 Hz and
# lengths from MIN_SECONDS to MAX_SECONDS spread evenly over the samples, a third of them stereo.
set -eu
make_voice=$1 folder=$2 count=$3 low=$4 high=$5
i=0
while [ "$i" -lt "$count" ]; do
  sub="$folder/p$((i / 50))"
  mkdir -p "$sub"
  f0=$((100 + (i * 37) % 400))
  seconds=$(awk -v l="$low" -v h="$high" -v i="$i" -v n="$count" 'BEGIN { printf "%.3f", l + (h - l) * (i % 97) / 96 }')
  "$make_voice" "$sub/s$i.wav" "$f0" 44100 $((1 + (i % 3 == 0))) "$seconds"
  i=$((i + 1))
done
