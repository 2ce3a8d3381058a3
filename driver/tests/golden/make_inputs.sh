#!/usr/bin/env bash
# Makes the golden notes' input samples with the demo generator and their stored frequency lists. Run once;
# the results are committed, so that no platform's math library changes the inputs later.
# Usage: driver/tests/golden/make_inputs.sh BUILD_FOLDER
set -euo pipefail
build=${1:?usage: make_inputs.sh BUILD_FOLDER}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$here/inputs"
cd "$here/inputs"
voice="$build/demo/make_demo_voice"
"$voice" v44.wav 220 44100 1 0.8
"$voice" v22.wav 180 22050 1 1.0
"$voice" v48.wav 300 48000 1 0.8
"$voice" st44.wav 250 44100 2 0.5
"$voice" aiff-source.wav 150 44100 1 0.8
python3 "$here/wave_to_aiff.py" aiff-source.wav v44.aiff
rm aiff-source.wav
# The stored lists: one analysis each, by the program itself.
for sample in v44.wav v22.wav v48.wav st44.wav v44.aiff; do
  "$build/morvane" "$sample" /dev/null/none A4 100 >/dev/null || true
done
ls -l
