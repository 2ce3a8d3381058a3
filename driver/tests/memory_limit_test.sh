#!/usr/bin/env bash
# Notes of a 30 s sample under limits on the address space (ulimit -v), on 8 analysis threads and on one:
# every run either gives the note of a run without a limit, byte for byte, with the same standard output and
# nothing on standard error, or ends with status 255 (-1), the one line saying that memory ran out and no
# note. No run is ended by a signal, and besides the sample only its whole list may stay. The limits of the
# first report (400 MB and 60 MB with 8 threads, where a thread without memory used to end the process) give
# the note: threads that cannot get their memory leave their share to the others.
#
#   memory_limit_test.sh <morvane> <make_demo_voice>
#
# Exit status 0 when every check holds, 1 otherwise.
set -u

morvane=$1
make_voice=$2
out_of_memory="morvane: not enough memory for this note; nothing written"

work=$(mktemp -d "${TMPDIR:-/tmp}/morvane_memory_XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

"$make_voice" "$work/voice.wav" 220 44100 1 30 >/dev/null || { echo "make_demo_voice failed"; exit 1; }
MORVANE_THREADS=1 "$morvane" "$work/voice.wav" "$work/note.wav" A4 100 >"$work/reference.out" 2>"$work/reference.err"
[ $? -eq 0 ] || { echo "the run without a limit failed"; exit 1; }
mv "$work/note.wav" "$work/reference.wav"
mv "$work/voice_wav.frq" "$work/reference.frq"

for threads in 8 1; do
  for limit in 400000 200000 100000 60000 40000 30000 20000 10000; do
    what="$threads threads, ulimit -v $limit"
    rm -f "$work/note.wav" "$work/voice_wav.frq"
    (ulimit -v "$limit" && MORVANE_THREADS=$threads exec "$morvane" "$work/voice.wav" "$work/note.wav" A4 100) \
      >"$work/run.out" 2>"$work/run.err"
    status=$?
    if [ $status -eq 0 ]; then
      cmp -s "$work/note.wav" "$work/reference.wav" || fail "$what: the note differs"
      cmp -s "$work/run.out" "$work/reference.out" || fail "$what: standard output differs"
      [ -s "$work/run.err" ] && fail "$what: standard error holds $(head -c 200 "$work/run.err")"
    elif [ $status -eq 255 ]; then
      [ "$(cat "$work/run.err")" = "$out_of_memory" ] || fail "$what: standard error holds $(head -c 200 "$work/run.err")"
      [ -e "$work/note.wav" ] && fail "$what: a note is left after -1"
    else
      fail "$what: ended with status $status"
    fi
    if [ -e "$work/voice_wav.frq" ] && ! cmp -s "$work/voice_wav.frq" "$work/reference.frq"; then
      fail "$what: a list other than the whole one is left"
    fi
    for name in $(ls -A "$work"); do
      case "$name" in
        voice.wav | voice_wav.frq | note.wav | reference.* | run.out | run.err) ;;
        *) fail "$what: $name is left" ;;
      esac
    done
    if [ "$threads" = 8 ] && { [ "$limit" = 400000 ] || [ "$limit" = 60000 ]; } && [ $status -ne 0 ]; then
      fail "$what: no note where the other threads can do the share of those without memory"
    fi
    echo "$what: status $status"
  done
done

if [ $failures -gt 0 ]; then
  echo "$failures checks failed"
  exit 1
fi
echo "every run gave the note or ended with -1 and one line"
