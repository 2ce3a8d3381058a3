#!/usr/bin/env bash
# Whole-process times of two morvane programs run for run (alternating, so the machine's drift falls on
# both alike): the cached 1 s note (its frequency list stored) or the first note of a fresh sample on one
# analysis thread (the list removed before every run). Prints each side's fastest and median run and the
# ratio of the medians and of the sums, new / old.
# Usage: [OLD_ENV='K=V ...'] [NEW_ENV='K=V ...'] bench/paired_notes.sh OLD_BUILD NEW_BUILD [rounds] [cached | first]
#   e.g. bench/paired_notes.sh ../old/build build 200 cached
#        OLD_ENV=MORVANE_KERNELS=baseline bench/paired_notes.sh build build 200 first
#   OLD_ENV, NEW_ENV: environment settings for that side's runs (both sides start through env alike).
set -euo pipefail
old=$1
new=$2
rounds=${3:-100}
mode=${4:-cached}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$new/demo/make_demo_voice" "$work/voice.wav" 220 44100 1 1.5 >/dev/null
note() {  # build, environment settings
  if [ "$mode" = first ]; then
    rm -f "$work/voice_wav.frq"
  fi
  # shellcheck disable=SC2086
  env MORVANE_THREADS=1 $2 "$1/morvane" "$work/voice.wav" "$work/note.wav" A4 100 "B30" 0 1000 80 0 100 0 \
    '!120' 'AA#120#' >/dev/null 2>&1
}
note "$new" "${NEW_ENV:-}"  # stores the list for the cached runs
for ((r = 0; r < rounds; ++r)); do
  for side in old new; do
    if [ $side = old ]; then build=$old settings=${OLD_ENV:-}; else build=$new settings=${NEW_ENV:-}; fi
    start=$(date +%s%N)
    note "$build" "$settings"
    end=$(date +%s%N)
    echo "$side $(((end - start) / 1000))"
  done
done >"$work/times"

sort -k1,1 -k2,2n "$work/times" | awk -v mode="$mode" '
  { values[$1, ++count[$1]] = $2; sum[$1] += $2 }
  END {
    for (side in count) {
      n = count[side]
      median[side] = (n % 2) ? values[side, (n + 1) / 2] : (values[side, n / 2] + values[side, n / 2 + 1]) / 2
      printf "%s %s note: fastest %8.0f us  median %8.0f us  (%d runs)\n", side, mode, values[side, 1], median[side], n
    }
    printf "new / old: %.3f (medians), %.3f (sums)\n", median["new"] / median["old"], sum["new"] / sum["old"]
  }'
