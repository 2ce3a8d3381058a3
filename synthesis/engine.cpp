#include "synthesis/engine.h"

#include <algorithm>
#include <cmath>

#include "common/console.h"
#include "common/console_texts.h"
#include "dsp/fast_math.h"
#include "synthesis/engine_lanes.h"

namespace {

constexpr double PI_LITERAL = 3.14159265358979;            // pi of the crossfade and reader weights
constexpr double BLOCK_ANGLE = 0.012271846303085117;       // pi/256 of the block weight
constexpr double TRANSITION_ANGLE = 0.012319971190548196;  // pi/255 of the transition tables
constexpr double OUTPUT_RATE = 44100.0;                    // [Hz]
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
  double f0 = UNVOICED_HZ;  // cleaned list entries [Hz]
  double f1 = UNVOICED_HZ;
  double c0 = 0.0;  // curve entries when the curve follows the input blocks [Hz]
  double c1 = 0.0;
  double e0 = 0.0;  // voicing of the entries as listed (flag W)
  double e1 = 0.0;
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

double curveEntry(const EngineInputs& in, long long index) {
  if (in.lastCurveEntry < 0) {
    return in.fallbackTarget;
  }
  return in.curve->frequencies[index < in.lastCurveEntry ? index : in.lastCurveEntry];
}

BlockValues blockValues(const EngineInputs& in, int blockIndex) {
  BlockValues values;
  values.f0 = cleanedFrequency(*in.list, blockIndex, in.average);
  values.f1 = cleanedFrequency(*in.list, blockIndex + 1, in.average);
  values.c0 = curveEntry(in, blockIndex);
  values.c1 = curveEntry(in, blockIndex + 1LL);
  values.e0 = rawEntry(*in.list, blockIndex) > UNVOICED_HZ ? 1.0 : 0.0;
  values.e1 = rawEntry(*in.list, blockIndex + 1) > UNVOICED_HZ ? 1.0 : 0.0;
  return values;
}

// The per-sample values of one chunk of output samples, all in one loaded block.
struct RenderChunk {
  double pos[RENDER_CHUNK];        // input position [input frames]
  double step[RENDER_CHUNK];       // time step s [input frames per output sample]
  double weight[RENDER_CHUNK];     // block weight w
  double target[RENDER_CHUNK];     // ft [Hz]
  double increment[RENDER_CHUNK];  // phase increment inc [input frames]
  double period[RENDER_CHUNK];     // source period Tp [input frames]
  double phase[RENDER_CHUNK];      // phi after the sample's update [input frames]
  double gain[RENDER_CHUNK];       // breath gain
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

// Steps 4 to 12 of count output samples first ... first + count - 1, whose positions and steps chunk.pos and
// chunk.step hold, all in the loaded block. Each step runs over the whole chunk before the next, four samples
// at a time where they are independent; only the phases carry from one sample to the next. checkedReads:
// some read may fall outside the block (silence there).
template <bool checkedReads>
LANES_INLINE void renderChunk(const EngineInputs& in, EngineState& state, const SplineBlock& loadedBlock,
                              int first, int count, RenderChunk& chunk, double* voiced, double* breath) {
  const SplineView block = viewSplineBlock(loadedBlock);
  const BlockValues& values = state.values;
  const int padded = (count + LANE_COUNT - 1) / LANE_COUNT * LANE_COUNT;
  padChunk(chunk.pos, count, padded);
  const Lanes anchor = splatLanes(static_cast<double>(loadedBlock.anchor));
  for (int i = 0; i < padded; i += LANE_COUNT) {
    const Lanes angle = ((LOAD_LANES(chunk.pos + i) - anchor) * splatLanes(BLOCK_ANGLE));
    STORE_LANES(chunk.weight + i, (splatLanes(0.5) - (splatLanes(0.5) * halfTurnCosineLanes(angle))));
  }

  // The target ft: from the curve by output position (entry q and remainder r of output sample first + i
  // over the curve step, counted on), or between the block's two curve entries.
  if (in.curve->curveByOutput) {
    // ((curveStep - r) curve[q] + r curve[q + 1]) / curveStep, four samples at a time within each run of one
    // q.
    const int step = in.curveStep;
    const Lanes steps = splatLanes(static_cast<double>(step));
    int q = first / step;
    int r = first % step;
    int i = 0;
    while (i < count) {
      const double entry = curveEntry(in, q);
      const double nextEntry = curveEntry(in, q + 1LL);
      const int end = step - r >= count - i ? count : i + (step - r);
      for (; i + LANE_COUNT <= end; i += LANE_COUNT, r += LANE_COUNT) {
        const Lanes rs = (splatLanes(static_cast<double>(r)) + Lanes{0.0, 1.0, 2.0, 3.0});
        STORE_LANES(chunk.target + i,
                    ((((steps - rs) * splatLanes(entry)) + (rs * splatLanes(nextEntry))) / steps));
      }
      for (; i < end; ++i, ++r) {
        chunk.target[i] = (static_cast<double>(step - r) * entry + static_cast<double>(r) * nextEntry) / step;
      }
      if (r == step) {
        r = 0;
        ++q;
      }
    }
    padChunk(chunk.target, count, padded);
  } else {
    for (int i = 0; i < padded; i += LANE_COUNT) {
      const Lanes w = LOAD_LANES(chunk.weight + i);
      STORE_LANES(chunk.target + i, (splatLanes(values.c0) + ((splatLanes(values.c1 - values.c0)) * w)));
    }
  }
  padChunk(chunk.step, count, padded);
  // The local source frequency fs, the phase increment and the source period, four samples at a time.
  const Lanes f0 = splatLanes(values.f0);
  const Lanes f1MinusF0 = splatLanes(values.f1 - values.f0);
  const Lanes average = splatLanes(in.average);
  const Lanes rateRatio = splatLanes(in.rateRatio);
  for (int i = 0; i < padded; i += LANE_COUNT) {
    const Lanes interpolated = (f0 + (f1MinusF0 * LOAD_LANES(chunk.weight + i)));
    // boundedSourceFrequency: UNVOICED_HZ below it (and for not a number), MAX_SOURCE_HZ above that.
    Lanes fs = selectLanes(__builtin_bit_cast(WordLanes, interpolated >= splatLanes(UNVOICED_HZ)),
                           interpolated, splatLanes(UNVOICED_HZ));
    fs = selectLanes(__builtin_bit_cast(WordLanes, fs > splatLanes(MAX_SOURCE_HZ)), splatLanes(MAX_SOURCE_HZ),
                     fs);
    const Lanes ft = LOAD_LANES(chunk.target + i);
    const Lanes step = LOAD_LANES(chunk.step + i);
    Lanes inc = (((ft / average) * rateRatio) - step);
    if (in.modulated) {
      const Lanes flat = (((ft / fs) * rateRatio) - step);
      inc = ((((inc - flat) * splatLanes(in.modulation)) / splatLanes(100.0)) + flat);
    }
    Lanes period = (splatLanes(in.sampleRate) / fs);
    for (;;) {
      const WordLanes low = __builtin_bit_cast(WordLanes, period < splatLanes(MIN_SOURCE_PERIOD));
      if (!anyLaneSet(low)) {
        break;
      }
      period = selectLanes(low, (period + period), period);
    }
    STORE_LANES(chunk.increment + i, inc);
    STORE_LANES(chunk.period + i, period);
  }

  double phase = state.voicedPhase;
  for (int i = 0; i < count; ++i) {
    const double period = chunk.period[i];
    phase = phase + chunk.increment[i];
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
    chunk.phase[i] = phase;
  }
  state.voicedPhase = phase;
  padChunk(chunk.phase, count, padded);

  advanceBreathReaders(state.breath, chunk.step, count, chunk.breath);

  if (in.sawtooth) {
    for (int i = 0; i < count; ++i) {
      const double w = chunk.weight[i];
      const double x = static_cast<double>(first + i) * chunk.target[i] / OUTPUT_RATE;
      const double sawPhase = x - std::floor(x);
      voiced[i] = (sawPhase - 0.5) * 32768.0 * (values.e0 + (values.e1 - values.e0) * w);
    }
  } else {
    // a * lambda + (1 - lambda) * b of the tap at pos + phi (a) and the one a period behind (b); at phase 0
    // (lambda 1) that is a exactly, as b is finite.
    for (int i = 0; i < padded; i += LANE_COUNT) {
      const Lanes phases = LOAD_LANES(chunk.phase + i);
      const Lanes periods = LOAD_LANES(chunk.period + i);
      const Lanes lambda =
          (splatLanes(0.5) +
           (splatLanes(0.5) * halfTurnCosineLanes(((splatLanes(PI_LITERAL) * phases) / periods))));
      const Lanes head = (LOAD_LANES(chunk.pos + i) + phases);
      const Lanes a = readSplineLanes<checkedReads>(head, block);
      const Lanes b = readSplineLanes<checkedReads>((head - periods), block);
      storeOutputLanes(voiced, i, count, ((a * lambda) + ((splatLanes(1.0) - lambda) * b)));
    }
  }

  // The breath gain is the same for the whole chunk unless it lies on the ramp before the end of the fixed
  // part.
  if (!onBreathRamp(state.breath, first, count)) {
    std::fill(chunk.gain, chunk.gain + padded, breathGain(state.breath, first));
  } else {
    for (int i = 0; i < padded; ++i) {
      chunk.gain[i] = breathGain(state.breath, first + std::min(i, count - 1));
    }
  }
  // The comb residual d(x) = S(x) - S(x + period) of the four readers, four samples at a time: each reader's
  // u w + (1 - w) v of the tap behind (u = d(pos + a - P)) and the tap ahead (v = d(pos + a)), summed in
  // reader order, * 0.125 * gain. Readers at offset 0 weigh 0, and u * 0 + 1 * v is v exactly (the spline
  // values are finite and never -0): readers standing together there read the taps ahead once.
  if (chunk.breath.together) {
    const Lanes offset = splatLanes(chunk.breath.sharedOffset);
    for (int i = 0; i < padded; i += LANE_COUNT) {
      const Lanes pos = LOAD_LANES(chunk.pos + i);
      const Lanes there = (pos + LOAD_LANES(chunk.period + i));
      const Lanes d = (readSplineLanes<checkedReads>((pos + offset), block) -
                       readSplineLanes<checkedReads>((there + offset), block));
      const Lanes sum = ((((splatLanes(0.0) + d) + d) + d) + d);
      storeOutputLanes(breath, i, count, ((sum * splatLanes(0.125)) * LOAD_LANES(chunk.gain + i)));
    }
  } else {
    BreathReaders& readers = chunk.breath;
    for (int i = count; i < padded; ++i) {
      std::copy(readers.phases[count - 1], readers.phases[count - 1] + BREATH_READERS, readers.phases[i]);
      std::copy(readers.weights[count - 1], readers.weights[count - 1] + BREATH_READERS, readers.weights[i]);
    }
    for (int i = 0; i < padded; i += LANE_COUNT) {
      const Lanes pos = LOAD_LANES(chunk.pos + i);
      const Lanes there = (pos + LOAD_LANES(chunk.period + i));
      // Rows of samples into rows of readers.
      Lanes offsets[BREATH_READERS] = {LOAD_LANES(readers.phases[i]), LOAD_LANES(readers.phases[i + 1]),
                                       LOAD_LANES(readers.phases[i + 2]), LOAD_LANES(readers.phases[i + 3])};
      Lanes weights[BREATH_READERS] = {LOAD_LANES(readers.weights[i]), LOAD_LANES(readers.weights[i + 1]),
                                       LOAD_LANES(readers.weights[i + 2]),
                                       LOAD_LANES(readers.weights[i + 3])};
      transposeLanes(offsets);
      transposeLanes(weights);
      Lanes sum = splatLanes(0.0);
      for (int k = 0; k < BREATH_READERS; ++k) {
        const Lanes a = offsets[k];
        const Lanes w = weights[k];
        const Lanes behind = (a - splatLanes(BREATH_WRAP_LENGTHS[k]));
        const Lanes v = (readSplineLanes<checkedReads>((pos + a), block) -
                         readSplineLanes<checkedReads>((there + a), block));
        const Lanes u = (readSplineLanes<checkedReads>((pos + behind), block) -
                         readSplineLanes<checkedReads>((there + behind), block));
        sum = (sum + ((u * w) + ((splatLanes(1.0) - w) * v)));
      }
      storeOutputLanes(breath, i, count, ((sum * splatLanes(0.125)) * LOAD_LANES(chunk.gain + i)));
    }
  }
}

// pos [input frames] and step [input frames per output sample] of output samples n ... n + count - 1 (count
// at most RENDER_CHUNK), as mapOutputTime gives them: runs in one part of the time map other than the
// transition four at a time, the rest one by one.
KERNEL_TARGETS void mapChunk(const TimeMap& map, int n, int count, double* pos, double* step) {
  const double R = map.rateRatio;
  const double T = map.timeRatio;
  const double F = map.fixedOutputSamples;
  const Lanes offset = splatLanes(map.offsetFrames);
  const Lanes ramp = Lanes{0.0, 1.0, 2.0, 3.0};
  int i = 0;
  while (i < count) {
    const double x = static_cast<double>(n + i);
    // The part of sample i and the end of its run: 0 no fixed part, 1 natural speed, 2 the transition,
    // 3 stretched after it.
    const int part = !map.fixedPart ? 0 : (x < F - 128.0 ? 1 : (x < F + 127.0 ? 2 : 3));
    int end = i + 1;
    if (part == 0 || part == 3) {
      end = count;
    } else {
      while (end < count && (static_cast<double>(n + end) < F - 128.0) == (part == 1) &&
             (part == 1 || static_cast<double>(n + end) < F + 127.0)) {
        ++end;
      }
    }
    if (part == 2) {
      for (; i < end; ++i) {
        mapOutputTime(map, n + i, pos[i], step[i]);
      }
      continue;
    }
    for (; i + LANE_COUNT <= end; i += LANE_COUNT) {
      const Lanes xs = (splatLanes(static_cast<double>(n + i)) + ramp);
      Lanes p;
      if (part == 0) {
        p = (((xs / splatLanes(T)) * splatLanes(R)) + offset);
      } else if (part == 1) {
        p = ((xs * splatLanes(R)) + offset);
      } else {
        // trunc(x - F - 128 + 1), a whole number from 0 to below 2^31 here.
        const Lanes l = __builtin_convertvector(
            __builtin_convertvector((((xs - splatLanes(F)) - splatLanes(128.0)) + splatLanes(1.0)),
                                    IndexLanes),
            Lanes);
        p = (((((l + splatLanes(128.0)) / splatLanes(T)) + splatLanes(F)) - splatLanes(1.0)) *
             splatLanes(R)) +
            offset;
      }
      STORE_LANES(pos + i, p);
      STORE_LANES(step + i, splatLanes(part == 1 ? R : R / T));
    }
    for (; i < end; ++i) {
      mapOutputTime(map, n + i, pos[i], step[i]);
    }
  }
}

// The chunk's reads all inside the block, or some possibly outside it.
KERNEL_TARGETS void renderChunkInside(const EngineInputs& in, EngineState& state, const SplineBlock& block,
                                      int first, int count, RenderChunk& chunk, double* voiced,
                                      double* breath) {
  renderChunk<false>(in, state, block, first, count, chunk, voiced, breath);
}

KERNEL_TARGETS void renderChunkChecked(const EngineInputs& in, EngineState& state, const SplineBlock& block,
                                       int first, int count, RenderChunk& chunk, double* voiced,
                                       double* breath) {
  renderChunk<true>(in, state, block, first, count, chunk, voiced, breath);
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
  const long long K = static_cast<long long>(pos);
  return K > 0 ? static_cast<int>(K / FRAME_STEP) : 0;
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
KERNEL_TARGETS int chunkLength(const double* pos, int count, const ChunkBounds& bounds) {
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
      const Lanes p = LOAD_LANES(pos + i);
      const WordLanes fits =
          __builtin_bit_cast(WordLanes, (p - splatLanes(bounds.reachBack)) >= splatLanes(bounds.firstValid)) &
          __builtin_bit_cast(WordLanes, (p + splatLanes(bounds.reachAhead)) < splatLanes(bounds.endValid));
      const WordLanes stays = __builtin_bit_cast(WordLanes, p > lowest) &
                              __builtin_bit_cast(WordLanes, p < highest) & ~(fits ^ fitting);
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
  const double T = timing.timeRatio;
  return timing.fixedInputFrames > 0.0 && ((T < 0.0 && std::isfinite(T)) || T == HUGE_VAL);
}

// The last input frame the note may render at: the end of the used stretch; for a note that reads its fixed
// part through, the end of the fixed part where that lies further on, as far as the loaded data reaches.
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

}  // namespace

void buildTimeMap(TimeMap& map, const NoteTiming& timing) {
  map.rateRatio = timing.rateRatio;
  map.timeRatio = timing.timeRatio;
  map.offsetFrames = static_cast<double>(timing.offsetFrames);
  map.fixedPart = timing.fixedInputFrames > 0.0;
  map.fixedOutputSamples = timing.fixedOutputSamples;
  const double inverse = 1.0 / timing.timeRatio;
  map.c1 = (inverse + 1.0 + (inverse - 1.0) / 255.0) * 0.5;
  map.c2 = (inverse - 1.0) * 255.0 * 0.315 * 0.5;
  for (int k = 0; k < TRANSITION_LENGTH; ++k) {
    map.sinT[k] = portableSin(k * TRANSITION_ANGLE);
    map.cosT[k] = portableCos(k * TRANSITION_ANGLE);
  }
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

EngineSettings engineSettingsOf(const VoiceFlags& flags) {
  EngineSettings settings;
  settings.sawtooth = flags.sawtooth;
  settings.readAheadMs = flags.ahead.value;
  settings.breathLevel = flags.breathLevel;
  settings.gender = flags.gender;
  return settings;
}

void transformVoice(const NoteTiming& timing, const EngineSettings& settings,
                    const std::vector<int16_t>& samples, const SampleFormat& format,
                    const FrequencyList& frequencyList, const TargetFrequencyCurve& targetCurve,
                    SplineBlock& block, std::vector<double>& voicedBuffer,
                    std::vector<double>& breathBuffer) {
  consoleLine(TEXT_ENGINE_START);
  const int outputLength =
      std::max(0, std::min<int>(timing.outputLength,
                                static_cast<int>(std::min(voicedBuffer.size(), breathBuffer.size()))));
  const long long lastFrame = lastUsableFrame(timing, samples, format.channels, format.marginFrames);
  const int lastBlock = static_cast<int>(std::clamp<long long>(lastFrame / FRAME_STEP, 0, 1 << 23));
  const BlockGeometry geometry = chooseBlockGeometry(format.sampleRate, frequencyList, lastBlock);
  createSplineBlock(block, geometry.length, geometry.lead);

  const bool playable =
      ((timing.timeRatio > 0.0 && std::isfinite(timing.timeRatio)) || readsFixedPartThrough(timing)) &&
      timing.rateRatio > 0.0 && std::isfinite(timing.rateRatio) && format.sampleRate > 0 &&
      format.channels > 0;
  if (!playable) {
    std::fill(voicedBuffer.begin(), voicedBuffer.end(), 0.0);
    std::fill(breathBuffer.begin(), breathBuffer.end(), 0.0);
    return;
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
  state.breath = createBreathState(settings.breathLevel, settings.gender, timing.rateRatio,
                                   map.fixedPart ? timing.fixedOutputSamples : 0.0);

  // Every read of a sample lies in [pos - reachBack, pos + reachAhead).
  const double reachBack = std::max(geometry.longestPeriod, BREATH_WRAP_LENGTHS[0]) + 1.0;
  const double reachAhead = geometry.longestPeriod + BREATH_WRAP_LENGTHS[0] + 1.0;
  RenderChunk chunk;
  int n = 0;
  while (n < outputLength) {
    // A chunk: consecutive samples in one block, all with reads inside it or all possibly outside.
    const int mapped = std::min(RENDER_CHUNK, outputLength - n);
    mapChunk(map, n, mapped, chunk.pos, chunk.step);
    const double pos = chunk.pos[0];
    if (!usablePosition(pos, lastFrame)) {
      break;  // the end of the usable input
    }
    const int blockIndex = blockOfPosition(pos);
    if (blockIndex != state.loadedBlockIndex) {
      consolePrintf(TEXT_ENGINE_PROGRESS, blockIndex, n / 256);
      advanceSplineBlock(block, samples, format.channels, blockIndex * FRAME_STEP);
      state.loadedBlockIndex = blockIndex;
      state.values = blockValues(in, blockIndex);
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
    const int count = chunkLength(chunk.pos, mapped, bounds);
    const bool inside = bounds.inside;
    if (inside) {
      renderChunkInside(in, state, block, n, count, chunk, voicedBuffer.data() + n, breathBuffer.data() + n);
    } else {
      renderChunkChecked(in, state, block, n, count, chunk, voicedBuffer.data() + n, breathBuffer.data() + n);
    }
    n += count;
  }
  // Silence after the end of the usable input.
  std::fill(voicedBuffer.begin() + n, voicedBuffer.end(), 0.0);
  std::fill(breathBuffer.begin() + n, breathBuffer.end(), 0.0);
}
