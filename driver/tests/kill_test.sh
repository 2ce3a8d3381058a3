#!/usr/bin/env bash
# Runs stopped by a signal at each step of writing their files: the note and the sample's frequency list.
# Whatever the moment, the earlier note stays as it was or the new one is there whole, the list is whole or
# absent, no temporary file stays behind, and the next run renders the note and reads the list.
#
#   kill_test.sh <morvane> <make_demo_voice> <pending_file_tool>
#
# The signals are delivered exactly at chosen system calls with strace's fault injection (no timing), then
# at random moments. SIGKILL cannot be caught: killed between linking the finished file to its temporary
# name and renaming that over the final name (two system calls), the temporary name stays; that case is
# checked to leave one complete file and nothing else. Exit status 0 when every check holds, 1 otherwise,
# 77 (skipped) without a usable strace.
set -u

morvane=$1
make_voice=$2
tool=$3

if ! command -v strace >/dev/null 2>&1; then
  echo "SKIPPED: strace is not installed (apt-get install -y strace)"
  exit 77
fi
if ! strace -f -qq -o /dev/null true 2>/dev/null; then
  echo "SKIPPED: strace cannot trace processes here (ptrace not permitted)"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/morvane_kill_XXXXXX")
small="$work/small"
cleanup() {
  if mountpoint -q "$small" 2>/dev/null; then
    umount "$small"
  fi
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The analysis on one thread: the stops count system calls, and the order of the calls of several threads
# (a sanitizer build's thread start-up writes to pipes) changes from run to run.
export MORVANE_THREADS=1

old_arguments=(A4 100 B30 0 300)
new_arguments=(C4 100 GB30 0 300)   # G: analyse again and store the list, so the run writes both files
next_arguments=(C4 100 B30 0 300)   # the same note, from the stored list

# Reference files from runs nobody stops.
mkdir "$work/reference"
"$make_voice" "$work/reference/voice.wav" 220 44100 1 0.5 >/dev/null || exit 1
"$morvane" "$work/reference/voice.wav" "$work/reference/old.wav" "${old_arguments[@]}" >/dev/null || exit 1
"$morvane" "$work/reference/voice.wav" "$work/reference/new.wav" "${new_arguments[@]}" >/dev/null || exit 1
reference_list="$work/reference/voice_wav.frq"
[ -f "$reference_list" ] || exit 1

run="$work/run"

# A folder with the sample and the earlier note; with_list: the sample's list is stored already.
prepare() {
  rm -rf "$run"
  mkdir "$run"
  cp "$work/reference/voice.wav" "$work/reference/old.wav" "$run/"
  mv "$run/old.wav" "$run/note.wav"
  if [ "$1" = with_list ]; then
    cp "$reference_list" "$run/voice_wav.frq"
  fi
}

# Checks the folder after a stopped run. label names the case; signal is the one sent.
check() {
  local label=$1 signal=$2
  if ! cmp -s "$run/note.wav" "$work/reference/old.wav" && ! cmp -s "$run/note.wav" "$work/reference/new.wav"; then
    fail "$label: the note is neither the earlier one nor the whole new one"
  fi
  if [ -e "$run/voice_wav.frq" ] && ! cmp -s "$run/voice_wav.frq" "$reference_list"; then
    fail "$label: the list is not whole"
  fi
  local name
  for name in $(ls -A "$run"); do
    case "$name" in
      voice.wav | note.wav | voice_wav.frq) ;;
      .mv*.tmp)
        if [ "$signal" = KILL ] && { cmp -s "$run/$name" "$work/reference/new.wav" ||
          cmp -s "$run/$name" "$reference_list"; }; then
          rm -f "$run/$name"  # the uncatchable window between the link and the rename
        else
          fail "$label: temporary file $name left behind"
        fi
        ;;
      *) fail "$label: unexpected file $name left behind" ;;
    esac
  done
  # The next run renders the note (storing the list when the stopped run had not), and the one after it
  # reads the list instead of storing it again.
  if ! "$morvane" "$run/voice.wav" "$run/note.wav" "${next_arguments[@]}" >/dev/null 2>&1 ||
    ! cmp -s "$run/note.wav" "$work/reference/new.wav"; then
    fail "$label: the next run did not render the note"
  fi
  local stored
  stored=$(stat -c %i "$run/voice_wav.frq" 2>/dev/null)
  "$morvane" "$run/voice.wav" "$run/again.wav" "${next_arguments[@]}" >/dev/null 2>&1
  if [ -z "$stored" ] || [ "$(stat -c %i "$run/voice_wav.frq")" != "$stored" ]; then
    fail "$label: the list was not stored by the next run or not read by the one after"
  fi
  rm -f "$run/again.wav"
}

# Ordinals (1, 2, ...) of the calls to syscall in a run of the command; for write only those to files
# (descriptor 3 and up), not to standard output or error.
ordinals() {
  local syscall=$1
  shift
  strace -f -qq -y -o "$work/trace" -e trace="$syscall" "$@" >/dev/null 2>&1
  awk -v name="$syscall" '
    index($0, name "(") { n++; if (name != "write" || $0 !~ /write\([012]</) print n }
  ' "$work/trace"
}

# Runs the command with signal delivered at call number when of syscall; fails when the command was not
# ended by that signal (the stop did not happen, or the signal was not passed on).
stop() {
  local syscall=$1 signal=$2 when=$3
  shift 3
  (strace -f -qq -o /dev/null -e trace="$syscall" -e inject="$syscall:signal=$signal:when=$when" \
    "$@" >/dev/null 2>&1) 2>/dev/null
  local status=$?
  local expected=$((128 + $(kill -l "$signal")))
  [ "$status" = "$expected" ] || fail "SIG$signal at $syscall #$when of $(basename "$1"): exit status $status, not $expected"
}

signals=(KILL TERM INT HUP PIPE)

# ---- Signals at each write, link and rename of a whole run, with and without a stored list.
for state in without_list with_list; do
  for syscall in write linkat renameat; do
    prepare "$state"
    points=$(ordinals "$syscall" "$morvane" "$run/voice.wav" "$run/note.wav" "${new_arguments[@]}")
    [ -n "$points" ] || fail "$state: the run makes no $syscall call to stop it at"
    for when in $points; do
      for signal in "${signals[@]}"; do
        prepare "$state"
        stop "$syscall" "$signal" "$when" "$morvane" "$run/voice.wav" "$run/note.wav" "${new_arguments[@]}"
        check "$state, SIG$signal at $syscall #$when" "$signal"
      done
    done
  done
done

# ---- The named temporary file, used where the system has no unnamed files: the catchable signals at
# every write and at the rename remove it.
"$tool" named - 20000 >"$work/reference/tool.bin"
printf 'earlier' >"$work/reference/tool_old.bin"
for syscall in write renameat; do
  rm -rf "$run" && mkdir "$run" && cp "$work/reference/tool_old.bin" "$run/file.bin"
  points=$(ordinals "$syscall" "$tool" named "$run/file.bin" 20000)
  [ -n "$points" ] || fail "named: no $syscall call to stop it at"
  for when in $points; do
    for signal in TERM INT HUP PIPE; do
      rm -rf "$run" && mkdir "$run" && cp "$work/reference/tool_old.bin" "$run/file.bin"
      stop "$syscall" "$signal" "$when" "$tool" named "$run/file.bin" 20000
      if ! cmp -s "$run/file.bin" "$work/reference/tool_old.bin" && ! cmp -s "$run/file.bin" "$work/reference/tool.bin"; then
        fail "named, SIG$signal at $syscall #$when: the file is neither the earlier one nor the whole new one"
      fi
      [ "$(ls -A "$run")" = file.bin ] || fail "named, SIG$signal at $syscall #$when: left $(ls -A "$run" | tr '\n' ' ')"
    done
  done
done
# An unnamed file killed while it is written has no name at all.
rm -rf "$run" && mkdir "$run" && cp "$work/reference/tool_old.bin" "$run/file.bin"
for when in $(ordinals write "$tool" unnamed "$run/file.bin" 20000); do
  rm -rf "$run" && mkdir "$run" && cp "$work/reference/tool_old.bin" "$run/file.bin"
  stop write KILL "$when" "$tool" unnamed "$run/file.bin" 20000
  [ "$(ls -A "$run")" = file.bin ] || fail "unnamed, SIGKILL at write #$when: left $(ls -A "$run" | tr '\n' ' ')"
  cmp -s "$run/file.bin" "$work/reference/tool_old.bin" || fail "unnamed, SIGKILL at write #$when: file changed"
done

# ---- Random moments: the same checks whenever the signal lands.
for round in $(seq 1 40); do
  if [ $((RANDOM % 2)) = 0 ]; then state=with_list; else state=without_list; fi
  signal=${signals[$((RANDOM % 4))]}  # KILL TERM INT HUP
  prepare "$state"
  "$morvane" "$run/voice.wav" "$run/note.wav" "${new_arguments[@]}" >/dev/null 2>&1 &
  victim=$!
  sleep "0.00$((RANDOM % 10))"
  kill -s "$signal" "$victim" 2>/dev/null
  wait "$victim" 2>/dev/null
  check "random round $round, $state, SIG$signal" "$signal"
done

# ---- A full disk: a small tmpfs where this machine lets us mount one (driver_tests covers /dev/full and
# a file size limit everywhere).
mkdir "$small"
if mount -t tmpfs -o size=40k tmpfs "$small" 2>/dev/null; then
  cp "$work/reference/old.wav" "$small/note.wav"  # 26 KiB of 40: the new note does not fit beside it
  "$morvane" "$work/reference/voice.wav" "$small/note.wav" "${next_arguments[@]}" >/dev/null 2>"$work/errors"
  status=$?
  [ "$status" = 255 ] || fail "full tmpfs: exit status $status"
  grep -q "No space left on device" "$work/errors" || fail "full tmpfs: no reason on stderr: $(cat "$work/errors")"
  [ "$(wc -l <"$work/errors")" = 1 ] || fail "full tmpfs: not one line on stderr"
  cmp -s "$small/note.wav" "$work/reference/old.wav" || fail "full tmpfs: the earlier note changed"
  [ "$(ls -A "$small")" = note.wav ] || fail "full tmpfs: left $(ls -A "$small" | tr '\n' ' ')"
  umount "$small"
else
  echo "note: no tmpfs can be mounted here; the full disk is tested with /dev/full in driver_tests"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks held"
