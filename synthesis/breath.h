#pragma once

#include <cmath>

#include "dsp/fast_math.h"
#include "dsp/lanes.h"
#include "dsp/spline.h"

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

// The sine series of halfTurnCosineLanes.
//   a: four angles [radians], pi/4 < a <= 3 pi/4
// Returns cos(a) = sin(pi/2 - a).
LANES_INLINE Lanes halfTurnSineSide(const Lanes& a) {
  const Lanes b = ((splatLanes(1.5707963267948966) - a) + splatLanes(6.123233995736766e-17));
  const Lanes z = (b * b);
  Lanes p = splatLanes(2.8114572543455206e-15);
  p = ((p * z) - splatLanes(7.647163731819816e-13));
  p = ((p * z) + splatLanes(1.6059043836821613e-10));
  p = ((p * z) - splatLanes(2.505210838544172e-08));
  p = ((p * z) + splatLanes(2.7557319223985893e-06));
  p = ((p * z) - splatLanes(0.0001984126984126984));
  p = ((p * z) + splatLanes(0.008333333333333333));
  p = ((p * z) - splatLanes(0.16666666666666666));
  return (b + (b * (z * p)));
}

// The cosine series of halfTurnCosineLanes.
//   a: four angles [radians], a <= pi/4, or a > 3 pi/4 in the lanes of farSide
// Returns cos(a), computed as -cos(pi - a) where farSide.
LANES_INLINE Lanes halfTurnCosineSide(const Lanes& a, const WordLanes& farSide) {
  const Lanes c =
      selectLanes(farSide, ((splatLanes(3.1415926535897931) - a) + splatLanes(1.2246467991473532e-16)), a);
  const Lanes sign = selectLanes(farSide, splatLanes(-1.0), splatLanes(1.0));
  const Lanes y = (c * c);
  Lanes q = splatLanes(4.779477332387385e-14);
  q = ((q * y) - splatLanes(1.1470745597729725e-11));
  q = ((q * y) + splatLanes(2.08767569878681e-09));
  q = ((q * y) - splatLanes(2.755731922398589e-07));
  q = ((q * y) + splatLanes(2.48015873015873e-05));
  q = ((q * y) - splatLanes(0.001388888888888889));
  q = ((q * y) + splatLanes(0.041666666666666664));
  q = ((q * y) - splatLanes(0.5));
  return (sign * (splatLanes(1.0) + (y * q)));
}

// cos(x) of the four values x.
//   x: [radians], any value (not a number included)
// Returns within 2^-53 of std::cos(x) for |x| <= 3.2, plain std::cos elsewhere. The raised-cosine weights of
// the engine and of the breath readers use it: their arguments lie in [-pi, pi], and a weight
// 0.5 -+ 0.5 cos differs from the one std::cos gives by at most one unit in the last place of 0.5.
// |x| is folded to at most pi/4 (the subtractions are exact; the low parts of pi/2 and pi restore the rest),
// then the Taylor series of cos to degree 16 or of sin to degree 17, whose truncation is below 5e-17 there,
// each lane taking the one its value calls for. The weights' arguments move slowly from sample to sample, so
// the four lanes mostly call for the same series: only that one is computed then.
LANES_INLINE Lanes halfTurnCosineLanes(const Lanes& x) {
  const Lanes a = absLanes(x);
  const WordLanes sineSide = __builtin_bit_cast(WordLanes, a > splatLanes(0.78539816339744828)) &
                             __builtin_bit_cast(WordLanes, a <= splatLanes(2.3561944901923448));
  const WordLanes farSide = __builtin_bit_cast(WordLanes, a > splatLanes(2.3561944901923448));
  Lanes result;
  if (!anyLaneSet(sineSide)) {
    result = halfTurnCosineSide(a, farSide);
  } else if (allLanesSet(sineSide)) {
    result = halfTurnSineSide(a);
  } else {
    result = selectLanes(sineSide, halfTurnSineSide(a), halfTurnCosineSide(a, farSide));
  }
  const WordLanes inRange = __builtin_bit_cast(WordLanes, a <= splatLanes(3.2));
  if (!allLanesSet(inRange)) {
    for (int i = 0; i < 4; ++i) {
      if (inRange[i] == 0) {
        result[i] = portableCos(x[i]);
      }
    }
  }
  return result;
}

// halfTurnCosineLanes of one value.
inline double halfTurnCosine(double x) {
  return halfTurnCosineLanes(splatLanes(x))[0];
}

// Output samples the engine renders per pass: each stage runs over a chunk of them before the next, so that
// the samples' independent work overlaps instead of waiting on one sample's chain of operations.
constexpr int RENDER_CHUNK = 64;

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
