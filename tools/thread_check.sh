#!/usr/bin/env bash
# First notes of fresh samples on 4 and 8 analysis threads, run by a ThreadSanitizer build of morvane: the
# stages share frames among the threads, and the note is rendered while the other threads refine the rest
# of the list, its formant filter following its engine on a thread of its own. Any report of the sanitizer fails, and so does a note, console or list that differs from the
# one-thread run of the release build.
# Usage: tools/thread_check.sh SANITIZER_BUILD RELEASE_BUILD
set -euo pipefail
checked=$1
release=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TSAN_OPTIONS="halt_on_error=1 exitcode=66"
# The sanitizer's memory layout needs the address space without randomisation.
run_checked() {
  setarch "$(uname -m)" -R "$checked/morvane" "$@"
}

"$release/demo/make_demo_voice" "$work/voice.wav" 220 44100 1 3 >/dev/null
"$release/demo/make_demo_voice" "$work/low.wav" 70 44100 1 2 >/dev/null
notes=(
  "voice.wav|A4 100 B30 0 1000 80 0 100 0 !120 AA#120#"
  "voice.wav|C4 100 g-10 500 1500 80 -200"
  "voice.wav|E4 150 '' 2500 400"
  "low.wav|A2 100 '' 0 1200"
  "voice.wav|F4 120 u200v6B70h30 0 2000 120 0"
)
status=0
for entry in "${notes[@]}"; do
  sample=${entry%%|*}
  eval "arguments=(${entry#*|})"
  for threads in 4 8; do
    rm -f "$work"/*.frq
    MORVANE_THREADS=1 "$release/morvane" "$work/$sample" "$work/one.wav" "${arguments[@]}" >"$work/one.out"
    cp "$work/${sample%.wav}_wav.frq" "$work/one.list"
    rm -f "$work"/*.frq
    if ! MORVANE_THREADS=$threads run_checked "$work/$sample" "$work/one.wav.tmp" "${arguments[@]}" \
      >"$work/many.out" 2>"$work/many.err"; then
      echo "thread check: $sample ${arguments[*]} on $threads threads failed:" >&2
      cat "$work/many.err" >&2
      status=1
      continue
    fi
    sed "s|one.wav.tmp|one.wav|" "$work/many.out" >"$work/many.cmp"
    if ! cmp -s "$work/one.out" "$work/many.cmp" || ! cmp -s "$work/one.wav" "$work/one.wav.tmp" ||
      ! cmp -s "$work/one.list" "$work/${sample%.wav}_wav.frq"; then
      echo "thread check: $sample ${arguments[*]} on $threads threads differs from one thread" >&2
      status=1
    fi
  done
done
[ $status -eq 0 ] && echo "thread check: ${#notes[@]} notes on 4 and 8 threads, no report, as on one thread"
exit $status
