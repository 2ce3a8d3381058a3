#!/usr/bin/env bash
# The cached 1 s note against the plain process (bench/plain_note.c: reads the same sample, writes the same
# 88 KB): loops of 100 runs of each, alternating, the whole loop pinned to one processor, and the ratio of
# their times per round and its median.
# Usage: bench/cached_note_ratio.sh [build folder] [rounds] [processor]
set -euo pipefail
build=${1:-build}
rounds=${2:-10}
cpu=${3:-$(($(nproc) - 1))}
runs=100
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/demo/make_demo_voice" "$work/voice.wav" 220 44100 1 1.5
note() {
  "$build/morvane" "$work/voice.wav" "$work/note.wav" A4 100 "B30" 0 1000 80 0 100 0 '!120' 'AA#120#' >/dev/null
}
note  # analyses the sample and stores its list; the timed runs read it
"$build/bench/plain_note" "$work/voice.wav" "$work/plain.wav"

# One loop of $runs runs of the given kind on processor $cpu; prints its time per run [ns].
loop() {
  taskset -c "$cpu" bash -c '
    kind=$1 build=$2 work=$3 runs=$4
    start=$(date +%s%N)
    for ((i = 0; i < runs; ++i)); do
      if [ "$kind" = note ]; then
        "$build/morvane" "$work/voice.wav" "$work/note.wav" A4 100 "B30" 0 1000 80 0 100 0 "!120" "AA#120#" >/dev/null
      else
        "$build/bench/plain_note" "$work/voice.wav" "$work/plain.wav"
      fi
    done
    end=$(date +%s%N)
    echo $(((end - start) / runs))' loop "$1" "$build" "$work" "$runs"
}

for ((r = 0; r < rounds; ++r)); do
  noteTime=$(loop note)
  plainTime=$(loop plain)
  awk -v n="$noteTime" -v p="$plainTime" -v r="$r" \
    'BEGIN { printf "round %d: note %.3f ms, plain %.3f ms, ratio %.2f\n", r, n / 1e6, p / 1e6, n / p }'
  echo "$noteTime $plainTime" >>"$work/times"
done
awk '{ note[NR] = $1; plain[NR] = $2; ratio[NR] = $1 / $2 }
  function median(a, n,   i, j, t) {
    for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return (n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  END { n = NR; printf "median of %d rounds (%d runs each, processor %s): note %.3f ms, plain %.3f ms, ratio %.2f\n",
          n, '"$runs"', "'"$cpu"'", median(note, n) / 1e6, median(plain, n) / 1e6, median(ratio, n) }' "$work/times"
