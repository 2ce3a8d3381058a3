#include "synthesis/breath.h"

#include <algorithm>

#include "dsp/fast_math.h"
#include "synthesis/engine_lanes.h"

BreathState createBreathState(double level, double rate, double rateRatio, double fixedOutputSamples) {
  BreathState state;
  state.breathRate = rate;
  state.readerSpeed = state.breathRate * rateRatio;
  state.level = level;
  state.fixedOutputSamples = fixedOutputSamples > 0.0 ? fixedOutputSamples : 0.0;
  return state;
}

namespace {

constexpr double READER_PI = 3.14159265358979;  // pi of the reader weights
// A weight is computed directly at least every this many samples; in between its cosine is rotated on.
constexpr int WEIGHT_RESEED = 16;

// The offset a + increment (the sum given, [input frames]) back in [0, wrap]; an offset already there stays
// as it is.
double wrapOffset(double offset, double wrap) {
  if (!(offset >= -64.0 * wrap && offset <= 64.0 * wrap)) {
    // Only a step of many wrap lengths per sample (a near-zero time ratio) lands here.
    offset = std::fmod(offset, wrap);
    if (!(offset == offset)) {
      offset = 0.0;
    }
  }
  while (offset < 0.0) {
    offset += wrap;
  }
  while (offset > wrap) {
    offset -= wrap;
  }
  return offset;
}

// cos and sin of the four readers' angles pi a_k / P_k for the offsets a_k [input frames] (any finite or
// infinite values).
LANES_INLINE void readerAngles(const Lanes& offsets, Lanes& cosine, Lanes& sine) {
  const Lanes angle = ((splatLanes(READER_PI) * offsets) / LOAD_LANES(BREATH_WRAP_LENGTHS));
  cosine = halfTurnCosineLanes(angle);
  sine = halfTurnCosineLanes(((angle - splatLanes(1.5707963267948966)) - splatLanes(6.123233995736766e-17)));
}

}  // namespace

// The weights need cos(pi a_k / P_k) for every sample. Where a_k moves by the same increment from one sample
// to the next, the angle moves by the same pi * increment / P_k, and the cosine and sine are rotated on by it
// (four multiplications) instead of evaluated afresh. They are evaluated directly every WEIGHT_RESEED
// samples, after a wrap and wherever the increment differs from the chunk's first, which bounds the
// rotation's drift: the rounding of each rotation (about 4e-16) and of each addition to a_k, which the
// rotation does not see (at most half a unit in the last place of 802 frames, 5.7e-14, times pi / 476.8 in
// angle), stay below 8e-16 per sample, so within the 15 rotations of a seed the cosine keeps within 1.2e-14
// and the weight within 6e-15 of their direct values. Measured gain (callgrind instructions of whole runs of
// the demo voice without it, for the demo note / the demo bend / the demo note lengthened to 3000 ms): the
// rotation (WEIGHT_RESEED 1 against 16) 0.0 % / 8.1 % / 11.4 %; readers standing together read once (see the
// engine's readBreath) 21.4 % / 0.1 % / 0.7 %.
KERNEL(void, advanceBreathReaders, (state, step, count, readers), BreathState& state, const double* step,
       int count, BreathReaders& readers) {
  // The increments four at a time, each group also tested for a moving reader.
  double increment[RENDER_CHUNK];
  const Lanes speed = splatLanes(state.readerSpeed);
  WordLanes moving = WordLanes{0, 0, 0, 0};
  int grouped = 0;
  for (; grouped + LANE_COUNT <= count; grouped += LANE_COUNT) {
    const Lanes values = (speed - LOAD_LANES(step + grouped));
    STORE_LANES(increment + grouped, values);
    moving |= __builtin_bit_cast(WordLanes, values != splatLanes(0.0));
  }
  bool standing = !anyLaneSet(moving);
  for (int i = grouped; i < count; ++i) {
    increment[i] = state.readerSpeed - step[i];
    standing = standing && increment[i] == 0.0;
  }
  readers.together = false;
  if (standing) {
    // a + 0 is a, already in its range: the readers stand still and keep their weights.
    const double* offsets = state.breathPhases;
    const double* weights = state.breathWeights;
    if (offsets[1] == offsets[0] && offsets[2] == offsets[0] && offsets[3] == offsets[0] &&
        weights[0] == 0.0 && weights[1] == 0.0 && weights[2] == 0.0 && weights[3] == 0.0) {
      readers.together = true;
      readers.sharedOffset = offsets[0];
      return;
    }
    for (int i = 0; i < count; ++i) {
      STORE_LANES(readers.phases[i], LOAD_LANES(offsets));
      STORE_LANES(readers.weights[i], LOAD_LANES(weights));
    }
    return;
  }
  // The four readers side by side in the lanes of one vector; a wrap is rare (|increment| is small against
  // the wrap lengths) and handled by itself.
  const Lanes wraps = LOAD_LANES(BREATH_WRAP_LENGTHS);
  const Lanes start = LOAD_LANES(state.breathPhases);
  Lanes offsets = start;
  WordLanes moved = WordLanes{0, 0, 0, 0};
  bool wrapsAt[RENDER_CHUNK];  // some offset of sample i was wrapped (so it is not the previous one +
                               // increment)
  for (int i = 0; i < count; ++i) {
    offsets = (offsets + splatLanes(increment[i]));
    const WordLanes inside = __builtin_bit_cast(WordLanes, offsets >= splatLanes(0.0)) &
                             __builtin_bit_cast(WordLanes, offsets <= wraps);
    wrapsAt[i] = !allLanesSet(inside);
    if (wrapsAt[i]) {
      double wrapped[BREATH_READERS];
      for (int k = 0; k < BREATH_READERS; ++k) {
        wrapped[k] = wrapOffset(offsets[k], BREATH_WRAP_LENGTHS[k]);
      }
      offsets = LOAD_LANES(wrapped);
    }
    moved |= __builtin_bit_cast(WordLanes, offsets != start);
    STORE_LANES(readers.phases[i], offsets);
  }
  STORE_LANES(state.breathPhases, offsets);
  // A reader standing still (the time step equals the readers' speed) keeps its weight.
  const Lanes kept = LOAD_LANES(state.breathWeights);
  if (!anyLaneSet(moved)) {
    for (int i = 0; i < count; ++i) {
      STORE_LANES(readers.weights[i], kept);
    }
    return;
  }
  const double steadyIncrement = increment[0];
  Lanes turnCosine, turnSine;
  readerAngles(splatLanes(steadyIncrement), turnCosine, turnSine);
  Lanes weight = kept;
  for (int seed = 0; seed < count; seed += WEIGHT_RESEED) {
    const int seedEnd = std::min(seed + WEIGHT_RESEED, count);
    Lanes cosine, sine;
    readerAngles(LOAD_LANES(readers.phases[seed]), cosine, sine);
    weight = selectLanes(moved, (splatLanes(0.5) - (splatLanes(0.5) * cosine)), kept);
    STORE_LANES(readers.weights[seed], weight);
    for (int i = seed + 1; i < seedEnd; ++i) {
      if (increment[i] == steadyIncrement && !wrapsAt[i]) {
        const Lanes rotatedCosine = ((cosine * turnCosine) - (sine * turnSine));
        sine = ((sine * turnCosine) + (cosine * turnSine));
        cosine = rotatedCosine;
      } else {
        readerAngles(LOAD_LANES(readers.phases[i]), cosine, sine);  // a wrap, or a change of the increment
      }
      weight = selectLanes(moved, (splatLanes(0.5) - (splatLanes(0.5) * cosine)), kept);
      STORE_LANES(readers.weights[i], weight);
    }
  }
  STORE_LANES(state.breathWeights, weight);
}
