#include "analysis/scale_table.h"

#include <cmath>
#include <cstdio>

#include "common/number_text.h"
#include "dsp/fast_math.h"
#include "dsp/fixed_tables.h"

namespace {

// ln(2) / 120: one tenth of a semitone on the natural-log scale.
double gridStep() {
  return LOG_OF_TWO / 120.0;
}

// Semitone of a note letter counted from C, or -1 for a character that is no note letter.
int letterSemitone(char letter) {
  switch (letter) {
    case 'C':
      return 0;
    case 'D':
      return 2;
    case 'E':
      return 4;
    case 'F':
      return 5;
    case 'G':
      return 7;
    case 'A':
      return 9;
    case 'B':
      return 11;
    default:
      return -1;
  }
}

}  // namespace

void buildScaleTable(ScaleTable& table, int sampleRate, int lengthLimit) {
  const double rate = sampleRate < 1 ? 1.0 : static_cast<double>(sampleRate);
  const int limit = lengthLimit < 1 ? 1 : lengthLimit;
  // portableExp(i * LOG_OF_TWO / 120) * 55.0, generated once (dsp/fixed_tables.h) instead of computed per run
  // (901 calls). Measured gain: callgrind, one cached run of the 1 s note of bench/cached_note_ratio.sh:
  // 0.22 M of its 25.8 M instructions.
  static_assert(SCALE_SIZE == FIXED_PITCH_GRID_SIZE);
  for (int i = 0; i < SCALE_SIZE; ++i) {
    table.frequency[i] = FIXED_PITCH_GRID[i];
  }
  const double scale = 2048.0 / std::sqrt(rate / 55.0);
  for (int i = 0; i < SCALE_SIZE; ++i) {
    int length = static_cast<int>(std::sqrt(rate / table.frequency[i]) * scale);
    if (length > limit) {
      length = limit;
    }
    table.windowLength[i] = length < 1 ? 1 : length;
  }
}

int nearestScaleIndex(const ScaleTable& table, double f) {
  int best = 0;
  double d = std::fabs(f - table.frequency[0]);
  for (int i = 1; i < SCALE_SIZE; ++i) {
    const double e = std::fabs(f - table.frequency[i]);
    // Frequencies rise with i, so once the distance grows no later entry can be nearer.
    if (e > d) {
      return best;
    }
    d = e;
    best = i;
  }
  return 0;
}

double parseNoteName(const ScaleTable& table, const char* text, int noteShift) {
  if (text == nullptr) {
    return 0.0;
  }
  int semitone = letterSemitone(text[0]);
  if (semitone < 0) {
    return 0.0;
  }
  const char* octaveText = text + 1;
  if (text[1] == '#') {
    semitone += 1;
    octaveText = text + 2;
  } else if (text[1] == 'b') {
    // C flat becomes -1 and keeps its written octave, so Cb4 gets the same index as B3, 260.
    semitone -= 1;
    octaveText = text + 2;
  }
  if (*octaveText == '\0') {
    return 0.0;
  }
  int octave = 0;
  if (!readInt(octaveText, octave)) {
    return 0.0;
  }
  // 64-bit: a saturated octave of +-2^31 must not overflow.
  const long long index = (semitone + 12LL * octave - 21) * 10 + noteShift;
  // A1 has index 0 because 9 + 12 = 21; C4 gives (0 + 48 - 21) * 10 = 270.
  if (index > SCALE_SIZE - 1) {
    return 0.0;
  }
  if (index >= 0) {
    return table.frequency[index];
  }
  return portableExp(gridStep() * static_cast<double>(index)) * 55.0;
}

void formatNoteName(const ScaleTable& table, double f, char* text) {
  static const char NAMES[] = "C C#D D#E F F#G G#A A#B ";
  // Counts tenths from C1, which lies 90 below entry 0. The 4 added next rounds to the nearest
  // semitone, leaving -4 to +5 tenths: entry 26 gives r = 120, hence C2 -0.4.
  const int k = nearestScaleIndex(table, f) + 90;
  const int r = k + 4;
  const int position = 2 * ((r / 10) % 12);
  char name[3] = {NAMES[position], NAMES[position + 1], '\0'};
  if (name[1] == ' ') {
    name[1] = '\0';
  }
  const int tenths = (r % 10) - 4;
  const int octave = r / 120 + 1;
  if (tenths == 0) {
    std::snprintf(text, NOTE_NAME_SIZE, "%s%d", name, octave);
  } else {
    std::snprintf(text, NOTE_NAME_SIZE, "%s%d %+0.1f", name, octave, tenths * 0.1);
  }
}
