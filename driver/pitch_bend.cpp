#include "driver/pitch_bend.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/console.h"
#include "common/console_texts.h"
#include "common/flags.h"
#include "driver/int_conversion.h"
#include "dsp/fast_math.h"

namespace {

constexpr int BLOCK_STEP = 256;  // curve step of the block and P modes [input frames / output samples]
constexpr double BEAT_FRACTION = 0.625;  // one 96th of a beat at tempo 1 [s]: 60 / 96
constexpr double OUTPUT_RATE = 44100.0;  // [Hz]
constexpr double LN2 = 0.69314718055994530942;

// Output samples per 96th of a beat at the tempo read from text, rounded half up; 256 when the tempo does
// not read or is not above 0, and at least 1 for very fast tempos.
int tempoStep(const char* text) {
  double tempo = 0.0;
  readDouble(text, tempo);
  if (!(tempo > 0.0)) {
    return BLOCK_STEP;
  }
  return std::max(truncateToInt(BEAT_FRACTION / tempo * OUTPUT_RATE + 0.5), 1);
}

// length / step + 1 (step >= 1), held below INT_MAX so that the entry count bendStepCount + 1 is an int.
int stepCountFor(long long length, int step) {
  return std::min(saturateToInt(length / step + 1), INT_MAX - 1);
}

double bentFrequency(double targetFrequency, double cents) {
  return portableExp(LN2 * cents / 1200.0) * targetFrequency;
}

}  // namespace

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') {
    return c - 'A';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 26;
  }
  if (c >= '0' && c <= '9') {
    return c - '0' + 52;
  }
  if (c == '+') {
    return 62;
  }
  if (c == '/') {
    return 63;
  }
  return 0;
}

int decodeBendString(const char* text, int* values, int count) {
  if (text == nullptr) {
    return 0;
  }
  const size_t length = std::strlen(text);
  int filled = 0;
  int last = 0;
  size_t pos = 0;
  while (pos < length) {
    if (text[pos] == '#') {
      ++pos;
      int repeat = 0;
      readInt(text + pos, repeat);
      for (int k = 0; k < repeat && filled < count; ++k) {
        values[filled++] = last;
      }
      const char* close = std::strchr(text + pos, '#');
      pos = (close == nullptr ? length : static_cast<size_t>(close - text)) + 1;
    } else {
      // text[pos + 1] is at most the terminating zero, which reads as 0.
      int value = base64Value(text[pos]) * 64 + base64Value(text[pos + 1]);
      if (value >= 2048) {
        value -= 4096;
      }
      last = value;
      if (filled < count) {
        values[filled++] = value;
      }
      pos += 2;
    }
  }
  return saturateToInt(static_cast<long long>(length));
}

void buildTargetFrequencyCurve(const char* const* bendTexts, int bendCount, double targetFrequency,
                               int inputFrames, int offsetFrames, int outputLength,
                               TargetFrequencyCurve& curve) {
  curve.curveByOutput = false;
  curve.curveStep = BLOCK_STEP;
  curve.bendStepCount =
      stepCountFor(static_cast<long long>(inputFrames) + static_cast<long long>(offsetFrames), BLOCK_STEP);
  bool stringForm = false;
  if (bendCount >= 2) {
    const char* mode = bendTexts[0];
    // A leading "!" means the string form whichever mode the letters P or Q choose.
    stringForm = mode[0] == '!';
    const char* q = std::strchr(mode, 'Q');
    if (std::strchr(mode, 'P') != nullptr) {
      curve.curveByOutput = true;
      curve.bendStepCount = stepCountFor(outputLength, BLOCK_STEP);
      consolePrintf(TEXT_BEND_P_SPLIT, curve.bendStepCount);
    } else if (q != nullptr) {
      curve.curveByOutput = true;
      curve.curveStep = tempoStep(q + 1);
      curve.bendStepCount = stepCountFor(outputLength, curve.curveStep);
      consolePrintf(TEXT_BEND_Q_SPLIT, curve.bendStepCount, curve.curveStep);
    } else if (mode[0] == '!') {
      curve.curveByOutput = true;
      curve.curveStep = tempoStep(mode + 1);
      curve.bendStepCount = stepCountFor(outputLength, curve.curveStep);
    } else {
      consolePrintf(TEXT_BEND_SPLIT, curve.bendStepCount);
    }
  }

  const int entries = curve.bendStepCount + 1;
  curve.frequencies.assign(entries, targetFrequency);
  if (stringForm) {
    std::vector<int> cents(entries, 0);
    decodeBendString(bendTexts[1], cents.data(), entries);
    // Bends hold their value for runs of steps: each run's frequency is computed once.
    for (int k = 0; k < entries; ++k) {
      if (cents[k] == 0) {
        continue;
      }
      curve.frequencies[k] = k > 0 && cents[k] == cents[k - 1] ? curve.frequencies[k - 1]
                                                               : bentFrequency(targetFrequency, cents[k]);
    }
    return;
  }
  for (int k = 0; k < entries && k < bendCount; ++k) {
    double cents = 0.0;
    readDouble(bendTexts[k], cents);
    curve.frequencies[k] = bentFrequency(targetFrequency, std::clamp(cents, -MAX_BEND_CENTS, MAX_BEND_CENTS));
  }
}
