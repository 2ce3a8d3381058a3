#pragma once

#include "synthesis/engine.h"

// The breath component: the one-period comb residual of the input, d(x) = S(x) - S(x + period), read by four
// readers at the input's natural speed (times the breath rate) around the engine's input position. Each
// reader k keeps an offset a_k in [0, BREATH_WRAP_LENGTHS[k]] and crossfades the tap a_k ahead of the
// position with the tap one wrap length behind it, so a wrap of a_k is seamless.

constexpr int BREATH_READERS = 4;

// Wrap lengths of the four readers [input frames, at any sample rate]: 44100 / 55 * 2^(-k/4), a quarter
// octave apart, so the readers wrap at different moments and their crossfade dips do not line up.
constexpr double BREATH_WRAP_LENGTHS[BREATH_READERS] = {801.818181818182, 674.24603477616, 566.971073642305,
                                                        476.763943378364};

// The breath level ramp before the end of the fixed part [output samples]: full level until 2646 samples
// (60 ms) before its end, a linear fall to the breath level Y over 882 samples (20 ms), then that level.
constexpr double BREATH_RAMP_START = 2646.0;
constexpr double BREATH_RAMP_LENGTH = 882.0;

// The readers' state for one run, set by createBreathState before the engine's loop.
struct BreathState {
  double breathPhases[BREATH_READERS] = {0.0, 0.0, 0.0, 0.0};  // a_k [input frames], in [0, wrap length k]
  // The weights 0.5 - 0.5 cos(pi a_k / P_k) of the current offsets (as advanceBreathReaders last gave
  // them), kept while an offset stands still (the time step equals the readers' speed: the fixed part at
  // breath rate 1, or time ratio 1).
  double breathWeights[BREATH_READERS] = {0.0, 0.0, 0.0, 0.0};
  double breathRate = 1.0;          // the readers' speed relative to the input's, 0.316 ... 3.16
  double readerSpeed = 1.0;         // breathRate * rateRatio [input frames per output sample]
  double level = 1.0;               // Y, the breath level after the fixed part, 0 ... 1
  double fixedOutputSamples = 0.0;  // F [output samples]; 0 = no fixed part
};

// The readers' state at the start of a run: offsets 0.
//   level: the breath's level after the fixed part, 0 ... 1
//   rate: the readers' speed relative to the input's [times its natural speed]
//   rateRatio: input sample rate / 44100 [input frames per output sample]
//   fixedOutputSamples: F [output samples]; 0 or less = no fixed part
BreathState createBreathState(double level, double rate, double rateRatio, double fixedOutputSamples);

// The weight of the breath at one output sample.
//   outputSample: >= 0
// Returns the level Y, except before the end of a fixed part longer than 2646 samples, where it is 1.0 until
// F - 2646 and falls linearly to Y at F - 1764.
inline double breathGain(const BreathState& state, int outputSample) {
  const double F = state.fixedOutputSamples;
  const double Y = state.level;
  if (!(F > BREATH_RAMP_START)) {
    return Y;
  }
  const double n = static_cast<double>(outputSample);
  if (n < F - BREATH_RAMP_START) {
    return 1.0;
  }
  if (n < F - (BREATH_RAMP_START - BREATH_RAMP_LENGTH)) {
    const double gain = 1.0 - (1.0 - Y) * (n - F + BREATH_RAMP_START) / BREATH_RAMP_LENGTH;
    if (gain > 1.0) {
      return 1.0;
    }
    return gain < Y ? Y : gain;
  }
  return Y;
}

// Whether breathGain changes from sample to sample somewhere in a run of output samples.
//   first: the first output sample; count: samples from first on
// Returns true when any of them lies on the ramp of breathGain (from F - 2646 up to F - 1764); elsewhere the
// gain is 1.0 before and Y after.
inline bool onBreathRamp(const BreathState& state, int first, int count) {
  const double F = state.fixedOutputSamples;
  if (!(F > BREATH_RAMP_START)) {
    return false;
  }
  const double start = F - BREATH_RAMP_START;
  const double end = F - (BREATH_RAMP_START - BREATH_RAMP_LENGTH);
  const double last = static_cast<double>(first) + (count - 1);
  return !(last < start || static_cast<double>(first) >= end);
}

// The four readers' offsets a_k [input frames] and crossfade weights 0.5 - 0.5 cos(pi a_k / P_k) for each
// output sample i of one chunk (index 0 ... count - 1), at [i][k]. Filled by advanceBreathReaders, except
// when all four stand still through the chunk at one offset with weight 0 (at the start of every note, and
// wherever the time step equals their speed after that): then `together` is set, every reader is at
// sharedOffset with weight 0, and phases and weights are not filled.
struct BreathReaders {
  double phases[RENDER_CHUNK][BREATH_READERS];
  double weights[RENDER_CHUNK][BREATH_READERS];
  bool together = false;
  double sharedOffset = 0.0;  // [input frames]
};

// Advances the readers' offsets over one chunk: for each sample, a_k += readerSpeed - s, wrapped into
// [0, P_k].
//   state: the offsets before the chunk; left holding the last sample's offsets and weights
//   step: count time steps s [input frames per output sample], caller-owned; count: 1 ... RENDER_CHUNK
//   readers: each sample's offsets and weights written (or `together` set, see BreathReaders)
void advanceBreathReaders(BreathState& state, const double* step, int count, BreathReaders& readers);
