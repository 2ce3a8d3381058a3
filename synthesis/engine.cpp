#include "synthesis/engine.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "common/console.h"
#include "common/console_texts.h"
#include "dsp/fast_math.h"
#include "dsp/fixed_tables.h"
#include "synthesis/breath.h"
#include "synthesis/engine_lanes.h"
#include "synthesis/engine_parts.h"

#pragma GCC diagnostic ignored "-Wpsabi"  // to the end of the file: see dsp/lanes.h

namespace {

constexpr double PI_LITERAL = 3.14159265358979;       // pi of the crossfade and reader weights
constexpr double BLOCK_ANGLE = 0.012271846303085117;  // pi/256 of the block weight
constexpr double OUTPUT_RATE = 44100.0;               // [Hz]
// Source frequencies are held in [UNVOICED_HZ, MAX_SOURCE_HZ] so that the source period stays bounded;
// entries cleaned against an average of 55 Hz or more already are.
constexpr double MAX_SOURCE_HZ = 1.0e6;

// A phase that left its range by this many periods is reduced with fmod instead of the wrap loops (only a
// time step of many periods per sample gets there).
constexpr double PHASE_REDUCTION_PERIODS = 64.0;

// The fixed inputs of the per-sample loop.
struct EngineInputs {
  const FrequencyList* list = nullptr;
  const TargetFrequencyCurve* curve = nullptr;
  double average = UNVOICED_HZ;  // [Hz], positive
  double sampleRate = 44100.0;   // [Hz], positive
  double rateRatio = 1.0;
  double modulation = 100.0;            // [percent]
  bool modulated = false;               // modulation != 100
  bool sawtooth = false;                // flag W
  int lastCurveEntry = -1;              // last index of the curve, -1 when empty
  int curveStep = 256;                  // >= 1
  double fallbackTarget = UNVOICED_HZ;  // target when the curve is empty [Hz]
};

// The values of the loaded block blockIndex and of the next one, set when the block is entered.
struct BlockValues {
  double sourceHz = UNVOICED_HZ;      // cleaned list entry of the block [Hz]
  double nextSourceHz = UNVOICED_HZ;  // that of the next block [Hz]
  double curveHz = 0.0;               // curve entries when the curve follows the input blocks [Hz]
  double nextCurveHz = 0.0;
  double voicing = 0.0;  // 1.0 where the block's entry as listed is voiced, else 0.0 (flag W)
  double nextVoicing = 0.0;
};

// State carried from one output sample to the next.
struct EngineState {
  double voicedPhase = 0.0;   // phi [input frames], in [0, sourcePeriod]
  int loadedBlockIndex = -1;  // 256-frame input block whose spline is loaded; -1 = none
  BreathState breath;
  BlockValues values;  // of loadedBlockIndex
};

inline double boundedSourceFrequency(double frequency) {
  if (!(frequency >= UNVOICED_HZ)) {
    return UNVOICED_HZ;
  }
  return frequency > MAX_SOURCE_HZ ? MAX_SOURCE_HZ : frequency;
}

double rawEntry(const FrequencyList& list, int index) {
  const int lastEntry = static_cast<int>(list.frequencies.size()) - 1;
  if (lastEntry < 0) {
    return 0.0;
  }
  return list.frequencies[index < lastEntry ? index : lastEntry];
}

double curveEntry(const EngineInputs& inputs, long long index) {
  if (inputs.lastCurveEntry < 0) {
    return inputs.fallbackTarget;
  }
  return inputs.curve->frequencies[index < inputs.lastCurveEntry ? index : inputs.lastCurveEntry];
}

BlockValues blockValues(const EngineInputs& inputs, int blockIndex) {
  BlockValues values;
  values.sourceHz = cleanedFrequency(*inputs.list, blockIndex, inputs.average);
  values.nextSourceHz = cleanedFrequency(*inputs.list, blockIndex + 1, inputs.average);
  values.curveHz = curveEntry(inputs, blockIndex);
  values.nextCurveHz = curveEntry(inputs, blockIndex + 1LL);
  values.voicing = rawEntry(*inputs.list, blockIndex) > UNVOICED_HZ ? 1.0 : 0.0;
  values.nextVoicing = rawEntry(*inputs.list, blockIndex + 1) > UNVOICED_HZ ? 1.0 : 0.0;
  return values;
}

// The per-sample values of one chunk of output samples, all in one loaded block. Each stage of
// renderChunk fills one array for the whole chunk; entries count ... padded - 1 repeat the last sample's.
struct RenderChunk {
  double position[RENDER_CHUNK];        // input position [input frames]
  double timeStep[RENDER_CHUNK];        // [input frames per output sample]
  double blockWeight[RENDER_CHUNK];     // 0 at the block's anchor, rising to 1 a block later
  double targetHz[RENDER_CHUNK];        // target frequency ft [Hz]
  double phaseIncrement[RENDER_CHUNK];  // [input frames]
  double sourcePeriod[RENDER_CHUNK];    // Tp [input frames]
  double voicedPhase[RENDER_CHUNK];     // phi after the sample's update [input frames]
  double breathGain[RENDER_CHUNK];      // breathGain() of the sample
  BreathReaders breath;
};

// The four output values of the samples i ... i + 3 of a chunk of count into destination, leaving out those
// past its end.
LANES_INLINE void storeOutputLanes(double* destination, int i, int count, const Lanes& values) {
  if (i + LANE_COUNT <= count) {
    STORE_LANES(destination + i, values);
    return;
  }
  for (int lane = 0; i + lane < count; ++lane) {
    destination[i + lane] = values[lane];
  }
}

// Entries count ... padded - 1 of values take entry count - 1: the lanes past the chunk's end compute on a
// valid sample and are discarded.
void padChunk(double* values, int count, int padded) {
  for (int i = count; i < padded; ++i) {
    values[i] = values[count - 1];
  }
}

// The stages of renderChunk, each over the whole chunk before the next. padded: count rounded up to whole
// lanes.

// chunk.blockWeight = 0.5 - 0.5 cos(pi (position - anchor) / 256), from the padded positions.
LANES_INLINE void computeBlockWeights(const SplineBlock& loadedBlock, int padded, RenderChunk& chunk) {
  const Lanes anchor = splatLanes(static_cast<double>(loadedBlock.anchor));
  for (int i = 0; i < padded; i += LANE_COUNT) {
    const Lanes angle = ((LOAD_LANES(chunk.position + i) - anchor) * splatLanes(BLOCK_ANGLE));
    STORE_LANES(chunk.blockWeight + i, (splatLanes(0.5) - (splatLanes(0.5) * halfTurnCosineLanes(angle))));
  }
}

// chunk.targetHz of output samples firstSample ... firstSample + count - 1: from the curve by output sample
// (entry and remainder of the sample over the curve step, counted on from firstSample), or between the
// block's two curve entries by block weight.
LANES_INLINE void computeTargets(const EngineInputs& inputs, const BlockValues& values, int firstSample,
                                 int count, int padded, RenderChunk& chunk) {
  if (!inputs.curve->curveByOutput) {
    for (int i = 0; i < padded; i += LANE_COUNT) {
      const Lanes weight = LOAD_LANES(chunk.blockWeight + i);
      STORE_LANES(chunk.targetHz + i, (splatLanes(values.curveHz) +
                                       ((splatLanes(values.nextCurveHz - values.curveHz)) * weight)));
    }
    return;
  }
  // ((curveStep - remainder) curve[entry] + remainder curve[entry + 1]) / curveStep, four samples at a time
  // within each run of one entry.
  const int curveStep = inputs.curveStep;
  const Lanes curveSteps = splatLanes(static_cast<double>(curveStep));
  int entry = firstSample / curveStep;
  int remainder = firstSample % curveStep;  // [output samples] past the entry's first sample
  int i = 0;
  while (i < count) {
    const double entryHz = curveEntry(inputs, entry);
    const double nextEntryHz = curveEntry(inputs, entry + 1LL);
    const int runEnd = curveStep - remainder >= count - i ? count : i + (curveStep - remainder);
    for (; i + LANE_COUNT <= runEnd; i += LANE_COUNT, remainder += LANE_COUNT) {
      const Lanes remainders = (splatLanes(static_cast<double>(remainder)) + Lanes{0.0, 1.0, 2.0, 3.0});
      STORE_LANES(chunk.targetHz + i, ((((curveSteps - remainders) * splatLanes(entryHz)) +
                                        (remainders * splatLanes(nextEntryHz))) /
                                       curveSteps));
    }
    for (; i < runEnd; ++i, ++remainder) {
      chunk.targetHz[i] = (static_cast<double>(curveStep - remainder) * entryHz +
                           static_cast<double>(remainder) * nextEntryHz) /
                          curveStep;
    }
    if (remainder == curveStep) {
      remainder = 0;
      ++entry;
    }
  }
  padChunk(chunk.targetHz, count, padded);
}

// chunk.phaseIncrement and chunk.sourcePeriod from the local source frequency fs (the block's two list
// entries by block weight, bounded as boundedSourceFrequency bounds it), the target and the time step.
LANES_INLINE void computeIncrementsAndPeriods(const EngineInputs& inputs, const BlockValues& values,
                                              int count, int padded, RenderChunk& chunk) {
  padChunk(chunk.timeStep, count, padded);
  const Lanes sourceHz = splatLanes(values.sourceHz);
  const Lanes sourceHzRise = splatLanes(values.nextSourceHz - values.sourceHz);
  const Lanes average = splatLanes(inputs.average);
  const Lanes rateRatio = splatLanes(inputs.rateRatio);
  for (int i = 0; i < padded; i += LANE_COUNT) {
    const Lanes interpolated = (sourceHz + (sourceHzRise * LOAD_LANES(chunk.blockWeight + i)));
    // boundedSourceFrequency: UNVOICED_HZ below it (and for not a number), MAX_SOURCE_HZ above that.
    Lanes localHz =
        selectLanes(laneMask(interpolated >= splatLanes(UNVOICED_HZ)), interpolated, splatLanes(UNVOICED_HZ));
    localHz = selectLanes(laneMask(localHz > splatLanes(MAX_SOURCE_HZ)), splatLanes(MAX_SOURCE_HZ), localHz);
    const Lanes targetHz = LOAD_LANES(chunk.targetHz + i);
    const Lanes timeStep = LOAD_LANES(chunk.timeStep + i);
    Lanes increment = (((targetHz / average) * rateRatio) - timeStep);
    if (inputs.modulated) {
      const Lanes flat = (((targetHz / localHz) * rateRatio) - timeStep);
      increment = ((((increment - flat) * splatLanes(inputs.modulation)) / splatLanes(100.0)) + flat);
    }
    Lanes period = (splatLanes(inputs.sampleRate) / localHz);
    for (;;) {
      const WordLanes low = laneMask(period < splatLanes(MIN_SOURCE_PERIOD));
      if (!anyLaneSet(low)) {
        break;
      }
      period = selectLanes(low, (period + period), period);
    }
    STORE_LANES(chunk.phaseIncrement + i, increment);
    STORE_LANES(chunk.sourcePeriod + i, period);
  }
}

// chunk.voicedPhase: the phase carried on by each increment and wrapped into [0, period]. The one stage
// that runs sample after sample.
LANES_INLINE void advanceVoicedPhases(EngineState& state, int count, int padded, RenderChunk& chunk) {
  double phase = state.voicedPhase;
  for (int i = 0; i < count; ++i) {
    const double period = chunk.sourcePeriod[i];
    phase = phase + chunk.phaseIncrement[i];
    if (!(std::fabs(phase) <= PHASE_REDUCTION_PERIODS * period)) {
      phase = std::fmod(phase, period);
      if (!(phase == phase)) {
        phase = 0.0;
      }
    }
    while (phase > period) {
      phase -= period;
    }
    while (phase < 0.0) {
      phase += period;
    }
    chunk.voicedPhase[i] = phase;
  }
  state.voicedPhase = phase;
  padChunk(chunk.voicedPhase, count, padded);
}

// The voiced output of the chunk into voiced: a sawtooth at the target frequency by voicing (flag W), or
// the crossfade a * lambda + (1 - lambda) * b of the tap at position + phi (a) and the one a period behind
// (b), lambda = 0.5 + 0.5 cos(pi phi / period); at phase 0 (lambda 1) that is a exactly, as b is finite.
template <bool checkedReads>
LANES_INLINE void readVoice(const EngineInputs& inputs, const BlockValues& values, const SplineView& block,
                            int firstSample, int count, int padded, const RenderChunk& chunk,
                            double* voiced) {
  if (inputs.sawtooth) {
    for (int i = 0; i < count; ++i) {
      const double weight = chunk.blockWeight[i];
      const double cycles = static_cast<double>(firstSample + i) * chunk.targetHz[i] / OUTPUT_RATE;
      const double sawPhase = cycles - std::floor(cycles);
      voiced[i] =
          (sawPhase - 0.5) * 32768.0 * (values.voicing + (values.nextVoicing - values.voicing) * weight);
    }
    return;
  }
  for (int i = 0; i < padded; i += LANE_COUNT) {
    const Lanes phases = LOAD_LANES(chunk.voicedPhase + i);
    const Lanes periods = LOAD_LANES(chunk.sourcePeriod + i);
    const Lanes lambda =
        (splatLanes(0.5) +
         (splatLanes(0.5) * halfTurnCosineLanes(((splatLanes(PI_LITERAL) * phases) / periods))));
    const Lanes head = (LOAD_LANES(chunk.position + i) + phases);
    const Lanes ahead = readSplineLanes<checkedReads>(head, block);
    const Lanes behind = readSplineLanes<checkedReads>((head - periods), block);
    storeOutputLanes(voiced, i, count, ((ahead * lambda) + ((splatLanes(1.0) - lambda) * behind)));
  }
}

// chunk.breathGain of output samples firstSample ... firstSample + count - 1: one value for the whole chunk
// unless it lies on the ramp before the end of the fixed part.
LANES_INLINE void computeBreathGains(const BreathState& breath, int firstSample, int count, int padded,
                                     RenderChunk& chunk) {
  if (!onBreathRamp(breath, firstSample, count)) {
    std::fill(chunk.breathGain, chunk.breathGain + padded, breathGain(breath, firstSample));
    return;
  }
  for (int i = 0; i < padded; ++i) {
    chunk.breathGain[i] = breathGain(breath, firstSample + std::min(i, count - 1));
  }
}

// The breath output of the chunk into breath: the comb residual d(x) = S(x) - S(x + period) of the four
// readers, four samples at a time: each reader's u w + (1 - w) v of the tap behind (u = d(position + a - P))
// and the tap ahead (v = d(position + a)), summed in reader order, * 0.125 * gain. Readers at offset 0
// weigh 0, and u * 0 + 1 * v is v exactly (the spline values are finite and never -0): readers standing
// together there read the taps ahead once, which saves 21.4 % of the instructions of the demo note (see
// advanceBreathReaders).
template <bool checkedReads>
LANES_INLINE void readBreath(const SplineView& block, int count, int padded, RenderChunk& chunk,
                             double* breath) {
  if (chunk.breath.together) {
    const Lanes offset = splatLanes(chunk.breath.sharedOffset);
    for (int i = 0; i < padded; i += LANE_COUNT) {
      const Lanes position = LOAD_LANES(chunk.position + i);
      const Lanes periodOn = (position + LOAD_LANES(chunk.sourcePeriod + i));
      const Lanes residual = (readSplineLanes<checkedReads>((position + offset), block) -
                              readSplineLanes<checkedReads>((periodOn + offset), block));
      const Lanes sum = ((((splatLanes(0.0) + residual) + residual) + residual) + residual);
      storeOutputLanes(breath, i, count, ((sum * splatLanes(0.125)) * LOAD_LANES(chunk.breathGain + i)));
    }
    return;
  }
  BreathReaders& readers = chunk.breath;
  for (int i = count; i < padded; ++i) {
    std::copy(readers.phases[count - 1], readers.phases[count - 1] + BREATH_READERS, readers.phases[i]);
    std::copy(readers.weights[count - 1], readers.weights[count - 1] + BREATH_READERS, readers.weights[i]);
  }
  for (int i = 0; i < padded; i += LANE_COUNT) {
    const Lanes position = LOAD_LANES(chunk.position + i);
    const Lanes periodOn = (position + LOAD_LANES(chunk.sourcePeriod + i));
    // Rows of samples into rows of readers.
    Lanes offsets[BREATH_READERS] = {LOAD_LANES(readers.phases[i]), LOAD_LANES(readers.phases[i + 1]),
                                     LOAD_LANES(readers.phases[i + 2]), LOAD_LANES(readers.phases[i + 3])};
    Lanes weights[BREATH_READERS] = {LOAD_LANES(readers.weights[i]), LOAD_LANES(readers.weights[i + 1]),
                                     LOAD_LANES(readers.weights[i + 2]), LOAD_LANES(readers.weights[i + 3])};
    transposeLanes(offsets);
    transposeLanes(weights);
    Lanes sum = splatLanes(0.0);
    for (int k = 0; k < BREATH_READERS; ++k) {
      const Lanes offset = offsets[k];
      const Lanes weight = weights[k];
      const Lanes offsetBehind = (offset - splatLanes(BREATH_WRAP_LENGTHS[k]));
      const Lanes ahead = (readSplineLanes<checkedReads>((position + offset), block) -
                           readSplineLanes<checkedReads>((periodOn + offset), block));
      const Lanes behind = (readSplineLanes<checkedReads>((position + offsetBehind), block) -
                            readSplineLanes<checkedReads>((periodOn + offsetBehind), block));
      sum = (sum + ((behind * weight) + ((splatLanes(1.0) - weight) * ahead)));
    }
    storeOutputLanes(breath, i, count, ((sum * splatLanes(0.125)) * LOAD_LANES(chunk.breathGain + i)));
  }
}

// The voiced and breath output of count output samples firstSample ... firstSample + count - 1, whose
// positions and time steps chunk.position and chunk.timeStep hold, all in the loaded block. Each stage runs
// over the whole chunk before the next, four samples at a time where the samples are independent; only the
// phases carry from one sample to the next. checkedReads: some read may fall outside the block (silence
// there).
template <bool checkedReads>
LANES_INLINE void renderChunk(const EngineInputs& inputs, EngineState& state, const SplineBlock& loadedBlock,
                              int firstSample, int count, RenderChunk& chunk, double* voiced,
                              double* breath) {
  assert(count >= 1 && count <= RENDER_CHUNK);
  const SplineView block = viewSplineBlock(loadedBlock);
  const BlockValues& values = state.values;
  const int padded = (count + LANE_COUNT - 1) / LANE_COUNT * LANE_COUNT;
  padChunk(chunk.position, count, padded);
  computeBlockWeights(loadedBlock, padded, chunk);
  computeTargets(inputs, values, firstSample, count, padded, chunk);
  computeIncrementsAndPeriods(inputs, values, count, padded, chunk);
  advanceVoicedPhases(state, count, padded, chunk);
  advanceBreathReaders(state.breath, chunk.timeStep, count, chunk.breath);
  readVoice<checkedReads>(inputs, values, block, firstSample, count, padded, chunk, voiced);
  computeBreathGains(state.breath, firstSample, count, padded, chunk);
  readBreath<checkedReads>(block, count, padded, chunk, breath);
}

// The parts of the time map, in output order.
enum MapPart { NO_FIXED_PART, NATURAL_SPEED, TRANSITION, STRETCHED };

// position [input frames] and timeStep [input frames per output sample] of output samples firstSample ...
// firstSample + count - 1 (count at most RENDER_CHUNK), as mapOutputTime gives them: runs in one part of the
// time map other than the transition four at a time, the rest one by one.
KERNEL(void, mapChunk, (map, firstSample, count, position, timeStep), const TimeMap& map, int firstSample,
       int count, double* position, double* timeStep) {
  assert(count >= 1 && count <= RENDER_CHUNK);
  const double rateRatio = map.rateRatio;
  const double timeRatio = map.timeRatio;
  const double fixedOutput = map.fixedOutputSamples;
  const Lanes offset = splatLanes(map.offsetFrames);
  const Lanes ramp = Lanes{0.0, 1.0, 2.0, 3.0};
  int i = 0;
  while (i < count) {
    const double sample = static_cast<double>(firstSample + i);
    // The part of sample i and the end of its run.
    const MapPart part = !map.fixedPart ? NO_FIXED_PART
                                        : (sample < fixedOutput - 128.0
                                               ? NATURAL_SPEED
                                               : (sample < fixedOutput + 127.0 ? TRANSITION : STRETCHED));
    int runEnd = i + 1;
    if (part == NO_FIXED_PART || part == STRETCHED) {
      runEnd = count;
    } else {
      while (runEnd < count &&
             (static_cast<double>(firstSample + runEnd) < fixedOutput - 128.0) == (part == NATURAL_SPEED) &&
             (part == NATURAL_SPEED || static_cast<double>(firstSample + runEnd) < fixedOutput + 127.0)) {
        ++runEnd;
      }
    }
    if (part == TRANSITION) {
      for (; i < runEnd; ++i) {
        mapOutputTime(map, firstSample + i, position[i], timeStep[i]);
      }
      continue;
    }
    for (; i + LANE_COUNT <= runEnd; i += LANE_COUNT) {
      const Lanes samples = (splatLanes(static_cast<double>(firstSample + i)) + ramp);
      Lanes positions;
      if (part == NO_FIXED_PART) {
        positions = (((samples / splatLanes(timeRatio)) * splatLanes(rateRatio)) + offset);
      } else if (part == NATURAL_SPEED) {
        positions = ((samples * splatLanes(rateRatio)) + offset);
      } else {
        // The samples past the transition's end, trunc(x - F - 128 + 1): a whole number from 0 to below
        // 2^31 here.
        const Lanes pastTransition = __builtin_convertvector(
            __builtin_convertvector(
                (((samples - splatLanes(fixedOutput)) - splatLanes(128.0)) + splatLanes(1.0)), IndexLanes),
            Lanes);
        positions =
            (((((pastTransition + splatLanes(128.0)) / splatLanes(timeRatio)) + splatLanes(fixedOutput)) -
              splatLanes(1.0)) *
             splatLanes(rateRatio)) +
            offset;
      }
      STORE_LANES(position + i, positions);
      STORE_LANES(timeStep + i, splatLanes(part == NATURAL_SPEED ? rateRatio : rateRatio / timeRatio));
    }
    for (; i < runEnd; ++i) {
      mapOutputTime(map, firstSample + i, position[i], timeStep[i]);
    }
  }
}

// The chunk's reads all inside the block, or some possibly outside it.
KERNEL(void, renderChunkInside, (inputs, state, block, firstSample, count, chunk, voiced, breath),
       const EngineInputs& inputs, EngineState& state, const SplineBlock& block, int firstSample, int count,
       RenderChunk& chunk, double* voiced, double* breath) {
  renderChunk<false>(inputs, state, block, firstSample, count, chunk, voiced, breath);
}

KERNEL(void, renderChunkChecked, (inputs, state, block, firstSample, count, chunk, voiced, breath),
       const EngineInputs& inputs, EngineState& state, const SplineBlock& block, int firstSample, int count,
       RenderChunk& chunk, double* voiced, double* breath) {
  renderChunk<true>(inputs, state, block, firstSample, count, chunk, voiced, breath);
}

// What the samples of one chunk share: their block, and whether all their reads lie inside it.
struct ChunkBounds {
  long long lastFrame = 0;  // the last usable input frame
  int blockIndex = 0;       // 256-frame input block of the chunk's first sample
  double reachBack = 0.0;   // every read of a sample lies in [pos - reachBack, pos + reachAhead)
  double reachAhead = 0.0;
  double firstValid = 0.0;  // the block's valid positions for the unchecked reads [input frames]
  double endValid = 0.0;
  bool inside = false;  // the chunk's reads all fit
};

// The geometry keeps every read inside the block for pos in [anchor, anchor + 256); only before frame 0 can
// the reads behind pos leave it (and reads before frame 0 go the checked way).
inline bool readsFit(double pos, const ChunkBounds& bounds) {
  return pos - bounds.reachBack >= bounds.firstValid && pos + bounds.reachAhead < bounds.endValid;
}

// Whether the engine can render sample position pos [input frames]: in the 32-bit range, its truncation at
// most lastFrame.
inline bool usablePosition(double pos, long long lastFrame) {
  return pos > -2147483648.0 && pos < 2147483648.0 && static_cast<long long>(pos) <= lastFrame;
}

// The 256-frame input block of a usable position (block 0 for every position before frame 256).
inline int blockOfPosition(double pos) {
  const long long frame = static_cast<long long>(pos);
  return frame > 0 ? static_cast<int>(frame / FRAME_STEP) : 0;
}

// Whether sample position pos belongs to the chunk of bounds: a usable position in its block whose reads fit
// as the chunk's do.
inline bool inChunk(double pos, const ChunkBounds& bounds) {
  return usablePosition(pos, bounds.lastFrame) && blockOfPosition(pos) == bounds.blockIndex &&
         readsFit(pos, bounds) == bounds.inside;
}

// The samples 0 ... count - 1 whose positions pos holds, cut before the first that leaves sample 0's chunk:
// their number. Four positions at a time, where the same tests take the form of bounds on pos: the
// truncation is at most lastFrame below lastFrame + 1 (lastFrame not negative), and the block index is b
// from 256 b on (any position below 256 for b = 0) and below 256 (b + 1).
KERNEL(int, chunkLength, (pos, count, bounds), const double* pos, int count, const ChunkBounds& bounds) {
  int i = 1;
  if (bounds.lastFrame >= 0) {
    const double low =
        bounds.blockIndex > 0 ? static_cast<double>(bounds.blockIndex) * FRAME_STEP : -HUGE_VAL;
    const double high = (static_cast<double>(bounds.blockIndex) + 1.0) * FRAME_STEP;
    const Lanes lowest = splatLanes(std::max(low, -2147483648.0));
    const Lanes highest =
        splatLanes(std::min({high, 2147483648.0, static_cast<double>(bounds.lastFrame) + 1.0}));
    const WordLanes fitting = bounds.inside ? WordLanes{~0ULL, ~0ULL, ~0ULL, ~0ULL} : WordLanes{0, 0, 0, 0};
    for (; i + LANE_COUNT <= count; i += LANE_COUNT) {
      const Lanes positions = LOAD_LANES(pos + i);
      const WordLanes fits =
          laneMask((positions - splatLanes(bounds.reachBack)) >= splatLanes(bounds.firstValid)) &
          laneMask((positions + splatLanes(bounds.reachAhead)) < splatLanes(bounds.endValid));
      const WordLanes stays =
          laneMask(positions > lowest) & laneMask(positions < highest) & ~(fits ^ fitting);
      if (!allLanesSet(stays)) {
        break;  // the scalar tests below find the sample
      }
    }
  }
  for (; i < count; ++i) {
    if (!inChunk(pos[i], bounds)) {
      return i;
    }
  }
  return count;
}

// A note whose part after the fixed part moves back over the fixed part's end (a negative finite time
// ratio) or holds at it (+infinity): it plays its whole fixed part, whatever the used stretch.
bool readsFixedPartThrough(const NoteTiming& timing) {
  const double timeRatio = timing.timeRatio;
  return timing.fixedInputFrames > 0.0 &&
         ((timeRatio < 0.0 && std::isfinite(timeRatio)) || timeRatio == HUGE_VAL);
}

}  // namespace

// Such a note's positions never pass (F - 1) R + O, short of O + fixedInputFrames: natural speed up to the
// transition, whose position grows with 1/T and, at 1/T = 0, ends at F - 1 (where the hold stays); with
// 1/T < 0 the position only falls after it.
long long lastUsableFrame(const NoteTiming& timing, const std::vector<int16_t>& samples, int channels,
                          int marginFrames) {
  const long long stretchEnd = static_cast<long long>(timing.inputFrames) + timing.offsetFrames;
  if (!readsFixedPartThrough(timing) || channels <= 0) {
    return stretchEnd;
  }
  const long long dataFrames = static_cast<long long>(samples.size() / channels) - marginFrames;
  const double fixedEnd = std::ceil(timing.fixedInputFrames) + timing.offsetFrames;
  const long long reach =
      fixedEnd < static_cast<double>(dataFrames) ? static_cast<long long>(fixedEnd) : dataFrames;
  return std::max(stretchEnd, reach);
}

long long lastListEntryAsked(const NoteTiming& timing, const LoadedSample& sample) {
  const long long lastFrame =
      lastUsableFrame(timing, sample.samples, sample.format.channels, sample.format.marginFrames);
  return std::max(0LL, lastFrame / FRAME_STEP) + 3;
}

void buildTimeMap(TimeMap& map, const NoteTiming& timing) {
  map.rateRatio = timing.rateRatio;
  map.timeRatio = timing.timeRatio;
  map.offsetFrames = static_cast<double>(timing.offsetFrames);
  map.fixedPart = timing.fixedInputFrames > 0.0;
  map.fixedOutputSamples = timing.fixedOutputSamples;
  const double inverse = 1.0 / timing.timeRatio;
  map.c1 = (inverse + 1.0 + (inverse - 1.0) / 255.0) * 0.5;
  map.c2 = (inverse - 1.0) * 255.0 * 0.315 * 0.5;
  // sin(k pi / 255) and cos(k pi / 255) (the angle as 0.012319971190548196), generated once
  // (dsp/fixed_tables.h) instead of computed per note (510 calls). Measured gain: callgrind, one cached run
  // of the 1 s note of bench/cached_note_ratio.sh: 0.18 M of its 25.8 M instructions.
  static_assert(TRANSITION_LENGTH == FIXED_TRANSITION_SIZE);
  std::copy(FIXED_TRANSITION_SINE, FIXED_TRANSITION_SINE + TRANSITION_LENGTH, map.sinT);
  std::copy(FIXED_TRANSITION_COSINE, FIXED_TRANSITION_COSINE + TRANSITION_LENGTH, map.cosT);
}

double cleanedFrequency(const FrequencyList& list, int index, double average) {
  const int lastEntry = static_cast<int>(list.frequencies.size()) - 1;
  if (lastEntry < 0) {
    return average;
  }
  const double f = list.frequencies[index < lastEntry ? index : lastEntry];
  return (f > UNVOICED_HZ && f <= 3.0 * average) ? f : average;
}

double engineAverage(const FrequencyList& list) {
  const double average = list.average;
  return (average > 0.0 && std::isfinite(average)) ? average : UNVOICED_HZ;
}

BlockGeometry chooseBlockGeometry(uint32_t sampleRate, const FrequencyList& list, int lastBlock) {
  const double average = engineAverage(list);
  double lowest = MAX_SOURCE_HZ;
  for (int i = 0; i <= lastBlock + 1; ++i) {
    lowest = std::min(lowest, boundedSourceFrequency(cleanedFrequency(list, i, average)));
    if (i >= static_cast<int>(list.frequencies.size())) {
      break;  // every later index reads the last entry
    }
  }
  BlockGeometry geometry;
  // sampleRate / fs for fs >= lowest, or a doubled period below 2 * MIN_SOURCE_PERIOD.
  geometry.longestPeriod = std::max(static_cast<double>(sampleRate) / lowest, 2.0 * MIN_SOURCE_PERIOD);
  // Reads reach from pos - max(Tp, P0) to pos + Tp + P0, with pos in [anchor, anchor + 256).
  const double back = std::max(geometry.longestPeriod, BREATH_WRAP_LENGTHS[0]);
  const double ahead = FRAME_STEP + geometry.longestPeriod + BREATH_WRAP_LENGTHS[0];
  // Valid positions end 1663 frames after the anchor (the last knot starts no segment); one frame is kept
  // in hand for the rounding of the reach.
  const int defaultAhead = BLOCK_LENGTH - BLOCK_LEAD - 1;
  if (back + 1.0 <= BLOCK_LEAD && ahead + 1.0 <= defaultAhead) {
    return geometry;
  }
  geometry.lead = std::max(BLOCK_LEAD, static_cast<int>(std::ceil(back)) + 2);
  geometry.length = geometry.lead + std::max(defaultAhead, static_cast<int>(std::ceil(ahead)) + 2) + 1;
  return geometry;
}

int transformVoice(const NoteTiming& timing, const EngineSettings& settings, const LoadedSample& sample,
                   const FrequencyList& frequencyList, const TargetFrequencyCurve& targetCurve,
                   SplineBlock& block, std::vector<double>& voicedBuffer, std::vector<double>& breathBuffer,
                   const std::function<void(int rendered)>* progress) {
  const std::vector<int16_t>& samples = sample.samples;
  const SampleFormat& format = sample.format;
  consoleLine(TEXT_ENGINE_START);
  const int outputLength =
      std::max(0, std::min<int>(timing.outputLength,
                                static_cast<int>(std::min(voicedBuffer.size(), breathBuffer.size()))));
  const long long lastFrame = lastUsableFrame(timing, samples, format.channels, format.marginFrames);
  const int lastBlock = static_cast<int>(std::clamp<long long>(lastFrame / FRAME_STEP, 0, 1 << 23));
  const BlockGeometry geometry = chooseBlockGeometry(format.sampleRate, frequencyList, lastBlock);
  // chooseBlockGeometry reads entries 0 ... lastBlock + 1, stopping at the first past the end.
  int highestEntry = std::min(lastBlock + 1, static_cast<int>(frequencyList.frequencies.size()));
  createSplineBlock(block, geometry.length, geometry.lead);

  const bool playable =
      ((timing.timeRatio > 0.0 && std::isfinite(timing.timeRatio)) || readsFixedPartThrough(timing)) &&
      timing.rateRatio > 0.0 && std::isfinite(timing.rateRatio) && format.sampleRate > 0 &&
      format.channels > 0;
  if (!playable) {
    std::fill(voicedBuffer.begin(), voicedBuffer.end(), 0.0);
    std::fill(breathBuffer.begin(), breathBuffer.end(), 0.0);
    if (progress != nullptr) {
      (*progress)(outputLength);
    }
    return highestEntry;
  }

  EngineInputs in;
  in.list = &frequencyList;
  in.curve = &targetCurve;
  in.average = engineAverage(frequencyList);
  in.sampleRate = static_cast<double>(format.sampleRate);
  in.rateRatio = timing.rateRatio;
  in.modulation = timing.modulation;
  in.modulated = timing.modulation != 100.0;
  in.sawtooth = settings.sawtooth;
  in.lastCurveEntry = static_cast<int>(targetCurve.frequencies.size()) - 1;
  in.curveStep = targetCurve.curveStep >= 1 ? targetCurve.curveStep : 1;
  in.fallbackTarget = timing.targetFrequency > 0.0 ? timing.targetFrequency : in.average;

  TimeMap map;
  buildTimeMap(map, timing);

  EngineState state;
  state.voicedPhase = settings.readAheadMs * in.sampleRate * 0.001;
  state.breath = createBreathState(settings.breathLevel, settings.breathRate, timing.rateRatio,
                                   map.fixedPart ? timing.fixedOutputSamples : 0.0);

  // Every read of a sample lies in [pos - reachBack, pos + reachAhead).
  const double reachBack = std::max(geometry.longestPeriod, BREATH_WRAP_LENGTHS[0]) + 1.0;
  const double reachAhead = geometry.longestPeriod + BREATH_WRAP_LENGTHS[0] + 1.0;
  RenderChunk chunk;
  int outputSample = 0;  // the next chunk's first
  while (outputSample < outputLength) {
    // A chunk: consecutive samples in one block, all with reads inside it or all possibly outside.
    const int mapped = std::min(RENDER_CHUNK, outputLength - outputSample);
    mapChunk(map, outputSample, mapped, chunk.position, chunk.timeStep);
    const double pos = chunk.position[0];
    if (!usablePosition(pos, lastFrame)) {
      break;  // the end of the usable input
    }
    const int blockIndex = blockOfPosition(pos);
    if (blockIndex != state.loadedBlockIndex) {
      consolePrintf(TEXT_ENGINE_PROGRESS, blockIndex, outputSample / 256);
      advanceSplineBlock(block, samples, format.channels, blockIndex * FRAME_STEP);
      state.loadedBlockIndex = blockIndex;
      state.values = blockValues(in, blockIndex);
      highestEntry = std::max(highestEntry, blockIndex + 1);
    }
    ChunkBounds bounds;
    bounds.lastFrame = lastFrame;
    bounds.blockIndex = blockIndex;
    bounds.reachBack = reachBack;
    bounds.reachAhead = reachAhead;
    bounds.firstValid = static_cast<double>(block.anchor - block.lead);
    bounds.endValid = bounds.firstValid + (block.length - 1);
    // The unchecked reads take truncation for the floor: they start at frame 0 at the earliest.
    bounds.firstValid = std::max(bounds.firstValid, 0.0);
    bounds.inside = readsFit(pos, bounds);
    const int count = chunkLength(chunk.position, mapped, bounds);
    const bool inside = bounds.inside;
    if (inside) {
      renderChunkInside(in, state, block, outputSample, count, chunk, voicedBuffer.data() + outputSample,
                        breathBuffer.data() + outputSample);
    } else {
      renderChunkChecked(in, state, block, outputSample, count, chunk, voicedBuffer.data() + outputSample,
                         breathBuffer.data() + outputSample);
    }
    outputSample += count;
    if (progress != nullptr) {
      (*progress)(outputSample);
    }
  }
  // Silence after the end of the usable input.
  std::fill(voicedBuffer.begin() + outputSample, voicedBuffer.end(), 0.0);
  std::fill(breathBuffer.begin() + outputSample, breathBuffer.end(), 0.0);
  if (progress != nullptr) {
    (*progress)(outputLength);
  }
  return highestEntry;
}
