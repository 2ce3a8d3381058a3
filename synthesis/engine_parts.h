#pragma once

#include <cstdint>
#include <vector>

#include "analysis/frequency_list.h"
#include "dsp/spline.h"
#include "synthesis/engine.h"
#include "synthesis/note_timing.h"

// The parts of the engine (synthesis/engine.h) that its tests reach on their own: the time map, the cleaned
// list entries, the spline block geometry and the end of the usable input. transformVoice and
// lastListEntryAsked are what the driver calls.

constexpr int TRANSITION_LENGTH = 255;  // output samples of the speed transition at the end of the fixed part
// Shorter source periods are doubled until they reach it [input frames].
constexpr double MIN_SOURCE_PERIOD = 50.0;

// The time map of one run: output sample -> input position, with the fixed part at natural speed, the rest
// stretched by the time ratio and a raised-cosine speed transition of 255 samples between them.
struct TimeMap {
  double rateRatio = 1.0;               // R [input frames per output sample at natural speed], > 0
  double timeRatio = 1.0;               // T, > 0; with a fixed part also < 0 or +infinity
  double offsetFrames = 0.0;            // O [input frames]
  bool fixedPart = false;               // fixedInputFrames > 0
  double fixedOutputSamples = 0.0;      // F [output samples]
  double c1 = 1.0;                      // (1/T + 1 + (1/T - 1) / 255) * 0.5
  double c2 = 0.0;                      // (1/T - 1) * 255 * 0.315 * 0.5
  double sinT[TRANSITION_LENGTH] = {};  // sin(k * pi/255)
  double cosT[TRANSITION_LENGTH] = {};  // cos(k * pi/255)
};

// Fills map for one run.
//   timing: rateRatio, timeRatio, offsetFrames, fixedInputFrames, fixedOutputSamples are read
// The caller checks that rateRatio is positive and finite, and timeRatio too, or, with a fixed part,
// negative and finite (after the fixed part the position moves back at R / T) or +infinity (it holds at
// (F - 1) R + O).
void buildTimeMap(TimeMap& map, const NoteTiming& timing);

// Where output sample n reads the input.
//   n: output sample, >= 0
//   pos: set to the input position [absolute input frames]
//   step: set to the time step [input frames per output sample]
inline void mapOutputTime(const TimeMap& map, int n, double& pos, double& step) {
  const double R = map.rateRatio;
  const double T = map.timeRatio;
  const double x = static_cast<double>(n);
  if (!map.fixedPart) {
    pos = x / T * R + map.offsetFrames;
    step = R / T;
    return;
  }
  const double F = map.fixedOutputSamples;
  if (x < F - 128.0) {
    pos = x * R + map.offsetFrames;
    step = R;
  } else if (x < F + 127.0) {
    const double l = x - F + 128.0;
    const int L = l < 0.0 ? 0 : (l >= TRANSITION_LENGTH - 1 ? TRANSITION_LENGTH - 1 : static_cast<int>(l));
    pos = (F - 128.0 + L * map.c1 - map.c2 * map.sinT[L]) * R + map.offsetFrames;
    step = (1.0 / T + 1.0 + (1.0 - 1.0 / T) * map.cosT[L]) * 0.5 * R;
  } else {
    const double L = static_cast<double>(static_cast<long long>(x - F - 128.0 + 1.0));  // trunc
    pos = ((L + 128.0) / T + F - 1.0) * R + map.offsetFrames;
    step = R / T;
  }
}

// The frequency the engine uses for one list entry.
//   index: list entry (256 input frames each); past the last entry the last one is read
//   average: [Hz]
// Returns the entry [Hz] when above UNVOICED_HZ and not above 3 * average, else average; an empty list
// gives average.
double cleanedFrequency(const FrequencyList& list, int index, double average);

// The average the engine works with.
// Returns list.average [Hz], or UNVOICED_HZ when that is not a positive finite number.
double engineAverage(const FrequencyList& list);

// The spline block geometry for one run.
//   sampleRate: of the sample [Hz]; list: the frequency list
//   lastBlock: the 256-frame block of the last usable input frame [list entries, >= 0]
// Returns BLOCK_LENGTH / BLOCK_LEAD whenever every read of the voiced and breath taps fits it, otherwise a
// longer block whose lead and tail cover the longest source period the run can meet (from the sample rate
// and the cleaned list entries up to lastBlock + 1) plus the longest breath wrap length.
struct BlockGeometry {
  int length = BLOCK_LENGTH;   // knots [input frames]
  int lead = BLOCK_LEAD;       // knots before the anchor [input frames]
  double longestPeriod = 0.0;  // bound of the source period [input frames]
};
BlockGeometry chooseBlockGeometry(uint32_t sampleRate, const FrequencyList& list, int lastBlock);

// The last input frame a note may render at: the end of the used stretch; for a note that reads its fixed
// part through, the end of the fixed part where that lies further on, as far as the loaded data reaches.
//   samples, channels, marginFrames: as transformVoice's (samples with marginFrames of margin)
// Returns [absolute input frames].
long long lastUsableFrame(const NoteTiming& timing, const std::vector<int16_t>& samples, int channels,
                          int marginFrames);
