#include "synthesis/formant_filter.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>
#include <cstdint>
#include <new>

#include "common/console.h"
#include "common/console_texts.h"
#include "dsp/fast_math.h"
#include "dsp/fixed_tables.h"
#include "dsp/lanes.h"
#include "dsp/spline.h"
#include "synthesis/formant_filter_parts.h"

#pragma GCC diagnostic ignored "-Wpsabi"  // to the end of the file: see dsp/lanes.h

namespace {

constexpr double PI = 3.141592653589793;
constexpr int HALF_SIZE = FILTER_SIZE / 2;
constexpr int LIST_STEP = 256;  // input frames per frequency-list and per input-indexed curve entry
constexpr double POSITION_LIMIT =
    1e9;  // |input position| kept below this so that frame arithmetic stays in int

// The current correction curve and the one before its last recomputation, in two arrays that trade places
// at every recomputation (swap()) instead of being copied.
struct CurvePair {
  double arrays[2][FILTER_SIZE];
  double* current = arrays[0];
  double* previous = arrays[1];
  CurvePair() = default;
  CurvePair(const CurvePair&) = delete;  // the pointers point into the record itself
  CurvePair& operator=(const CurvePair&) = delete;
  void swap() {
    std::swap(current, previous);
  }
};

// One voice frame's spectrum (bins 0 ... 512 of a real frame, all 1024 while it is transformed), in arrays
// that records trade with swap() instead of copying bins: where the frame starts, the scale it is rescaled
// by and whether the record holds one go with the record.
struct BlockSpectrum {
  double* re = nullptr;
  double* im = nullptr;
  int start = 0;       // the frame's first output sample
  double scale = 1.0;  // its total magnitude over its weighted total
  bool valid = false;  // holds a frame
  void swap(BlockSpectrum& other) {
    std::swap(re, other.re);
    std::swap(im, other.im);
  }
};

// A magnitude spectrum kept for the next curve, which usually starts with it: the frame is kept by trading
// its array with the record's (keep()), from the frame's first value start on.
struct KeptMagnitudes {
  double* values = nullptr;
  int start = 0;
  bool valid = false;
  void keep(double*& latest, int frameStart) {
    std::swap(latest, values);
    start = frameStart;
    valid = true;
  }
  bool holds(int frameStart) const {
    return valid && start == frameStart;
  }
};

// Everything one call works on besides the two output buffers, allocated once.
struct FilterWork {
  FilterWork() = default;
  FilterWork(const FilterWork&) = delete;  // its records point into its arrays
  FilterWork& operator=(const FilterWork&) = delete;
  FilterTables tables;
  CorrectionWork correction;
  CurvePair curves;
  double sourceSpectrum[FILTER_SIZE + 1];
  double targetSpectrum[FILTER_SIZE];
  double frameA[FILTER_SIZE];
  double frameB[FILTER_SIZE];
  // Six arrays of spectra for the three records of the voice blocks below, which trade them.
  double spectra[6][FILTER_SIZE];
  double weights[FILTER_SIZE];
  double binMagnitude[HALF_SIZE];  // a voice block's magnitudes and weight pairs w[k] + w[1024 - k], k < 512
  double pairWeight[HALF_SIZE];
  // Magnitude spectra: those of the latest pair of frames, and the last source frame (at G) and the last
  // note frame of the latest curve, kept for the next curve.
  double magnitudes[4][FILTER_SIZE];
  double* magnitudeA = magnitudes[0];
  double* magnitudeB = magnitudes[1];
  KeptMagnitudes sourceKept = {magnitudes[2]};
  KeptMagnitudes targetKept = {magnitudes[3]};
  // Voice blocks go through the transforms two at a time: the spectrum of the next block's frame comes with
  // this block's, and a block's weighted spectrum waits for the next one's to share the inverse.
  //   current: the block being filtered, and the scratch of every other transform
  //   next: bins 0 ... 512 of the next block's spectrum (valid: made with this block's)
  //   pending: bins 0 ... 512 of the waiting block's weighted spectrum (all bins while it is transformed)
  BlockSpectrum current = {spectra[0], spectra[1]};
  BlockSpectrum next = {spectra[2], spectra[3]};
  BlockSpectrum pending = {spectra[4], spectra[5]};
  double voiceOverlap[HALF_SIZE];
  double breathOverlap[HALF_SIZE];
  // The filtered voice goes back into the voice buffer, whose unfiltered samples are read from 512 before
  // the latest block start on: the samples of a block that starts there wait here until the next block.
  // This saves a second note-length output buffer (8 bytes per output sample). Measured against writing
  // the voice into a second buffer as the breath is (its allocation and the copy back), demo voice,
  // its list stored: callgrind instructions of the 1 s note 24 742 363 in place / 25 077 329
  // (+1.4 %), of a 16 s note (length 16000) 351 430 453 / 351 752 051 (+0.1 %); paired wall time, medians
  // of 100 / 30 runs, 1 s 5.43 / 5.44 ms, 16 s 31.6 / 34.8 ms (+10 %); minor page faults 365 / 453 and
  // 2 956 / 4 334, peak memory 12.9 / 18.5 MB for the 16 s note.
  double delayed[HALF_SIZE];
  int delayedStart = 0;
  bool delayedValid = false;
  int directLimit = INT_MAX;  // output samples from here on wait in delayed
  // The end of the note, from the last block start on, which the block loop leaves short of. tailInput: the
  // unfiltered voice from 512 before the last block start on, continued past the note by continueNoteEnd
  // (1536 values, 0 before the note's start): the frames of the last block and of the tail.
  double tailInput[3 * HALF_SIZE];
  double tailFrame[FILTER_SIZE];  // a filtered tail frame
  double tailRe[FILTER_SIZE];     // the transform's scratch for the tail frames
  double tailIm[FILTER_SIZE];
};

int floorDivide(int value, int divisor) {
  const int quotient = value / divisor;
  return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

// trunc(x) as an int, x limited to +-POSITION_LIMIT first (not a number counts as 0).
int truncatePosition(double x) {
  if (!(x > -POSITION_LIMIT)) {
    return std::isnan(x) ? 0 : static_cast<int>(-POSITION_LIMIT);
  }
  return static_cast<int>(std::min(x, POSITION_LIMIT));
}

// Kernel reach K = floor(bin), 0 (a single tap) for a bin not above 0 or not a number, at most the spectrum.
int kernelReach(double bin) {
  if (!(bin >= 1.0)) {
    return 0;
  }
  return bin >= MAX_KERNEL_REACH ? MAX_KERNEL_REACH : static_cast<int>(std::floor(bin));
}

// Weights of taps -K ... K at kernel[k + K]; a single tap weighs 1. The cosine is even, so tap -k takes tap
// k's weight.
int buildKernel(double bin, double* kernel) {
  const int reach = kernelReach(bin);
  if (reach == 0) {
    kernel[0] = 1.0;
    return 0;
  }
  for (int k = 0; k <= reach; ++k) {
    kernel[reach + k] = 0.5 * portableCos(k * PI / bin) + 0.5;
    kernel[reach - k] = kernel[reach + k];
  }
  return reach;
}

// buildKernel's result, kept in kernel with builtBin and builtReach: built again only for a bin of other
// bits. Measured gain (callgrind instructions of whole runs of the demo voice without it, for the demo note /
// the demo bend / the demo note lengthened to 3000 ms): 1.1 % / 0.4 % / 0.5 %.
int cachedKernel(double bin, double* kernel, double& builtBin, int& builtReach) {
  if (builtReach < 0 || __builtin_bit_cast(uint64_t, bin) != __builtin_bit_cast(uint64_t, builtBin)) {
    builtReach = buildKernel(bin, kernel);
    builtBin = bin;
  }
  return builtReach;
}

constexpr int LOG_PAD = MAX_KERNEL_REACH;  // entry of bin 0 in CorrectionWork's log arrays
constexpr int SMOOTH_BLOCK = 16;           // bins summed together, their sums in four Lanes registers

// sum[o] for the bins first ... first + 15 of smoothLogSpectrum.
KERNEL(void, smoothBlocks, (logs, kernel, reach, first, end, sum), const double* __restrict logs,
       const double* __restrict kernel, int reach, int first, int end, double* __restrict sum) {
  // Whole blocks of bins inside the spectrum, taps inside the padding.
  assert(reach >= 0 && reach <= MAX_KERNEL_REACH);
  assert(first >= 0 && first <= end && end <= FILTER_SIZE && (end - first) % SMOOTH_BLOCK == 0);
  const int taps = 2 * reach + 1;
  for (int o = first; o < end; o += SMOOTH_BLOCK) {
    Lanes partial0 = Lanes{0.0, 0.0, 0.0, 0.0};
    Lanes partial1 = partial0;
    Lanes partial2 = partial0;
    Lanes partial3 = partial0;
    const double* from = logs + o - reach;
    for (int k = 0; k < taps; ++k) {
      const double weight = kernel[k];
      const Lanes weights = Lanes{weight, weight, weight, weight};
      const double* tapLogs = from + k;  // tap k's log of each of the 16 bins
      partial0 = (partial0 + (weights * LOAD_LANES(tapLogs)));
      partial1 = (partial1 + (weights * LOAD_LANES(tapLogs + 4)));
      partial2 = (partial2 + (weights * LOAD_LANES(tapLogs + 8)));
      partial3 = (partial3 + (weights * LOAD_LANES(tapLogs + 12)));
    }
    STORE_LANES(sum + o, partial0);
    STORE_LANES(sum + o + 4, partial1);
    STORE_LANES(sum + o + 8, partial2);
    STORE_LANES(sum + o + 12, partial3);
  }
}

// sum[o] = sum of kernel[k + reach] logs[o + k] and weight[o] = sum of kernel[k + reach] over the taps
// k = -reach ... reach with o + k inside the spectrum. logs points at bin 0 of a padded array whose reach
// entries on either side are 0: a tap outside adds w * 0 = +0, which leaves every sum as it was, so each bin
// still adds its taps inside in increasing k, starting from 0. Sixteen bins at a time over all taps, their
// sums in registers. For mirrored logs (logs[t] = logs[1024 - t], t = 1 ... 1023) a bin o above 512 whose
// taps all lie inside has the same taps as bin 1024 - o, in reverse order: its sum is taken from there.
// Returns the first bin of that range, whose end is returned in mirrorEnd (both FILTER_SIZE when there is
// none); the weights there and at the mirrors are the same too. Measured gain (callgrind instructions of
// whole runs of the demo voice without it, for the demo note / the demo bend / the demo note lengthened to
// 3000 ms): the mirrored sums 6.0 % / 1.0 % / 2.8 %.
KERNEL(int, smoothLogSpectrum, (logs, kernel, reach, mirrored, sum, weight, mirrorEnd), const double* logs,
       const double* kernel, int reach, bool mirrored, double* sum, double* weight, int& mirrorEnd) {
  const int edgeStart = (FILTER_SIZE - reach) / SMOOTH_BLOCK * SMOOTH_BLOCK;  // blocks from here: edge bins
  const int lowerEnd = (HALF_SIZE + SMOOTH_BLOCK) / SMOOTH_BLOCK * SMOOTH_BLOCK;  // past bin 512
  int mirrorStart = FILTER_SIZE;
  mirrorEnd = FILTER_SIZE;
  if (mirrored && lowerEnd < edgeStart) {
    smoothBlocks(logs, kernel, reach, 0, lowerEnd, sum);
    smoothBlocks(logs, kernel, reach, edgeStart, FILTER_SIZE, sum);
    for (int o = lowerEnd; o < edgeStart; ++o) {
      sum[o] = sum[FILTER_SIZE - o];
    }
    mirrorStart = lowerEnd;
    mirrorEnd = edgeStart;
  } else {
    smoothBlocks(logs, kernel, reach, 0, FILTER_SIZE, sum);
  }
  // Bins whose taps all lie inside share one weight sum; the edge bins add theirs in the same order.
  double full = 0.0;
  for (int k = -reach; k <= reach; ++k) {
    full += kernel[k + reach];
  }
  const int edgeBins = std::min(reach, HALF_SIZE);
  std::fill(weight + edgeBins, weight + FILTER_SIZE - edgeBins, full);
  for (int fromEdge = 0; fromEdge < edgeBins; ++fromEdge) {
    for (int o : {fromEdge, FILTER_SIZE - 1 - fromEdge}) {
      double edge = 0.0;
      for (int k = std::max(-reach, -o); k <= std::min(reach, FILTER_SIZE - 1 - o); ++k) {
        edge += kernel[k + reach];
      }
      weight[o] = edge;
    }
  }
  return mirrorStart;
}

// Zeros in the reach entries on either side of the padded log array's spectrum (logs points at bin 0).
void padLogs(double* logs, int reach) {
  std::fill(logs - reach, logs, 0.0);
  std::fill(logs + FILTER_SIZE, logs + FILTER_SIZE + reach, 0.0);
}

// Whether values[t] == values[1024 - t] for t = 1 ... 511, as the magnitude spectra of real frames are.
LANES_INLINE bool isMirrorSymmetric(const double* values) {
  // Bins 4 j + 1 ... 4 j + 4 against their mirrors 1020 - 4 j ... 1023 - 4 j, reversed (bin 512 against
  // itself on the way); no early exit, so the loop stays branch-free.
  WordLanes differs = WordLanes{0, 0, 0, 0};
  for (int t = 1; t < HALF_SIZE; t += LANE_COUNT) {
    const Lanes low = LOAD_LANES(values + t);
    const Lanes high = LOAD_LANES(values + FILTER_SIZE - t - 3);
    differs |= laneMask(low != __builtin_shufflevector(high, high, 3, 2, 1, 0));
  }
  return !anyLaneSet(differs);
}

// logs[t] = ln(values[t] / count) for t = 0 ... 1023; a mirror-symmetric spectrum takes the upper half's
// logarithms from the lower half (the same arguments give the same values). Returns whether it was so.
// Measured gain (callgrind instructions of whole runs of the demo voice without it, for the demo note / the
// demo bend / the demo note lengthened to 3000 ms): the halved logarithms 6.1 % / 2.0 % / 2.9 % (and 12.1 %
// / 3.0 % / 5.7 % with the mirrored sums of smoothLogSpectrum, which need it).
KERNEL(bool, logOfSpectrum, (values, count, logs), const double* values, double count, double* logs) {
  const bool symmetric = isMirrorSymmetric(values);
  const int computed = symmetric ? HALF_SIZE + 1 : FILTER_SIZE;
  int exponent = 0;
  if (std::frexp(count, &exponent) == 0.5) {
    // Over a power of two the product with its reciprocal is the quotient, bit for bit.
    const double inverse = 1.0 / count;
    for (int t = 0; t < computed; ++t) {
      logs[t] = values[t] * inverse;
    }
  } else {
    for (int t = 0; t < computed; ++t) {
      logs[t] = values[t] / count;
    }
  }
  logarithms(logs, computed, logs);
  if (symmetric) {
    for (int t = HALF_SIZE + 1; t < FILTER_SIZE; ++t) {
      logs[t] = logs[FILTER_SIZE - t];
    }
  }
  return symmetric;
}

// The crossover gain of voice bin bin: 1 below the crossover, v above, their mean at it.
double voiceCrossoverGain(int bin, double crossoverBin, double crossoverGain) {
  if (!(crossoverBin > 0.0) || bin < crossoverBin) {
    return 1.0;
  }
  return bin == crossoverBin ? (crossoverGain + 1.0) * 0.5 : crossoverGain;
}

// The breath side: v below the crossover, 1 above.
double breathCrossoverGain(int bin, double crossoverBin, double crossoverGain) {
  if (bin > crossoverBin) {
    return 1.0;
  }
  return bin == crossoverBin ? (crossoverGain + 1.0) * 0.5 : crossoverGain;
}

// Magnitude spectra |X[k]| / 1024, k = 0 ... 512, of two real frames from one complex transform (frameA in
// the real, frameB in the imaginary part) into magnitudeA and magnitudeB; frameB = nullptr computes frameA's
// alone. The
// magnitudes of bins 513 ... 1023 are those of their mirrors 1024 - k.
KERNEL(void, pairMagnitudes, (plan, tables, frameA, frameB, magnitudeA, magnitudeB, re, im),
       const FftPlan& plan, const FilterTables& tables, const double* frameA, const double* frameB,
       double* __restrict magnitudeA, double* __restrict magnitudeB, double* re, double* im) {
  for (int i = 0; i < FILTER_SIZE; ++i) {
    re[i] = frameA[i] * tables.hannWindow[i];
    im[i] = frameB != nullptr ? frameB[i] * tables.hannWindow[i] : 0.0;
  }
  runFft(plan, 0, re, im);
  // Bin k and its mirror 1024 - k (bin 0 is its own mirror): frameA's spectrum is their conjugate-symmetric
  // half, frameB's the antisymmetric one. Both magnitudes are the same at k and 1024 - k (the sums commute,
  // the differences only change sign), so the upper half is left to the callers' mirroring.
  constexpr double HALF_SCALE = 0.5 / FILTER_SIZE;
  const double* __restrict zRe = re;
  const double* __restrict zIm = im;
  magnitudeA[0] = std::sqrt(4.0 * zRe[0] * zRe[0]) * HALF_SCALE;
  for (int k = 1; k <= HALF_SIZE; ++k) {
    const double aRe = zRe[k] + zRe[FILTER_SIZE - k];
    const double aIm = zIm[k] - zIm[FILTER_SIZE - k];
    magnitudeA[k] = std::sqrt(aRe * aRe + aIm * aIm) * HALF_SCALE;
  }
  if (frameB == nullptr) {
    return;
  }
  magnitudeB[0] = std::sqrt(4.0 * zIm[0] * zIm[0]) * HALF_SCALE;
  for (int k = 1; k <= HALF_SIZE; ++k) {
    const double bRe = zIm[k] + zIm[FILTER_SIZE - k];
    const double bIm = zRe[k] - zRe[FILTER_SIZE - k];
    magnitudeB[k] = std::sqrt(bRe * bRe + bIm * bIm) * HALF_SCALE;
  }
}

// Bins 0 ... 512 of a magnitude spectrum added to sum.
void addSpectrum(double* __restrict sum, const double* __restrict magnitude) {
  for (int k = 0; k <= HALF_SIZE; ++k) {
    sum[k] = sum[k] + magnitude[k];
  }
}

// The offsets [first, last) of values i < count whose positions start + i lie inside [0, length).
void insideRange(int start, int count, int length, int& first, int& last) {
  const long long low = -static_cast<long long>(start);
  const long long high = static_cast<long long>(length) - start;
  first = static_cast<int>(std::max(0LL, std::min(low, static_cast<long long>(count))));
  last = static_cast<int>(
      std::max(static_cast<long long>(first), std::min(high, static_cast<long long>(count))));
}

// Entry index of a list of `entries` values, clamped to the entries that exist.
int clampEntry(int index, int entries) {
  return std::max(0, std::min(index, entries - 1));
}

// The note's fixed quantities and the running state of one call.
struct FilterRun {
  const NoteTiming* timing = nullptr;
  const std::vector<int16_t>* samples = nullptr;
  int channels = 1;
  const FrequencyList* frequencyList = nullptr;
  const TargetFrequencyCurve* targetCurve = nullptr;
  FormantFilterSettings settings;
  CrossoverOptions crossover;  // bin is replaced per curve when harmonics is on
  int length = 0;              // output samples
  const std::vector<double>* voicedInput = nullptr;
  const ReadyCount* voiceReady = nullptr;  // see applyFormantFilter; nullptr: all final
  int highestEntry = -1;                   // the highest frequency-list entry read so far, -1 before any
  const std::vector<double>* breathInput = nullptr;
  double* voiceOutput = nullptr;   // the voice buffer, filtered in place
  double* breathOutput = nullptr;  // only with an active crossover or x
  bool stretched = false;          // the note has output samples past the fixed part
  double inputPerOutput = 0.0;     // W [input frames per output sample] in the stretched part
  TargetFrames stretchedFrames;    // the note frames of a curve there
  int lastBlockStart = 0;          // the last output block start below length: the tail runs from here
  int tailPrepareBlock = 0;        // the output block start at which the tail's input is made
  // One past the last note sample that the latest curve's note frames cover (0 when it had none).
  long long curveNoteEnd = 0;
  int lastInputBlock = -1;
  int lastOutputBlock = -1;
  FftPlan plan;
  FilterWork* work = nullptr;
};

void setUpTimeMap(FilterRun& run) {
  const NoteTiming& timing = *run.timing;
  const double stretchedOutput = run.length - timing.fixedOutputSamples;
  run.stretched = stretchedOutput > 0.0;
  if (!run.stretched) {
    return;
  }
  run.inputPerOutput = (timing.inputFrames - timing.fixedInputFrames) / stretchedOutput;
  run.stretchedFrames = stretchedTargetFrames(run.inputPerOutput, run.length);
}

// Input position [input frames] of output sample outputSample and the note frames of a curve there.
int inputPosition(const FilterRun& run, int outputSample, TargetFrames& frames) {
  const NoteTiming& timing = *run.timing;
  if (!run.stretched || outputSample < timing.fixedOutputSamples) {
    frames = TargetFrames{};
    return truncatePosition(static_cast<double>(outputSample) + timing.offsetFrames);
  }
  frames = run.stretchedFrames;
  return truncatePosition((outputSample - timing.fixedOutputSamples) * run.inputPerOutput +
                          timing.fixedInputFrames + timing.offsetFrames);
}

double sourceFrequencyAt(const FrequencyList& list, int entry) {
  const int entries = static_cast<int>(list.frequencies.size());
  if (entries == 0) {
    return list.average;
  }
  const double entryHz = list.frequencies[clampEntry(entry, entries)];
  return entryHz > UNVOICED_HZ ? entryHz : list.average;
}

double targetFrequencyAt(const FilterRun& run, int entry, int pastEntry, int step) {
  const std::vector<double>& curve = run.targetCurve->frequencies;
  const int entries = static_cast<int>(curve.size());
  if (entries == 0) {
    return run.timing->targetFrequency;
  }
  const double entryHz = curve[clampEntry(entry, entries)];
  const double nextEntryHz = curve[clampEntry(entry + 1, entries)];
  return ((step - pastEntry) * entryHz + pastEntry * nextEntryHz) / step;
}

// Waits, where the note is still being rendered on another thread, until its first end samples (held to the
// note) are final: every read of the voice or breath buffer comes after this for its last sample.
void waitForNote(const FilterRun& run, long long end) {
  if (run.voiceReady == nullptr) {
    return;
  }
  waitForReady(*run.voiceReady, static_cast<int>(std::min<long long>(end, run.length)));
}

// The 1024 values of buffer (the note's voice or breath) from start on, positions outside [0, run.length)
// read as 0, once they are final (waitForNote): the buffer itself where the frame lies inside it, otherwise
// a copy in scratch.
const double* noteFrame(const FilterRun& run, const std::vector<double>& buffer, int start, double* scratch) {
  waitForNote(run, static_cast<long long>(start) + FILTER_SIZE);
  int first = 0;
  int last = 0;
  insideRange(start, FILTER_SIZE, run.length, first, last);
  if (first == 0 && last == FILTER_SIZE) {
    return buffer.data() + start;
  }
  std::fill(scratch, scratch + first, 0.0);
  std::copy(buffer.data() + (start + first), buffer.data() + (start + last), scratch + first);
  std::fill(scratch + last, scratch + FILTER_SIZE, 0.0);
  return scratch;
}

// The voice frame of 1024 values from start on for the blocks: the note's (noteFrame), except for the two
// frames that reach past its end, the last block's and the tail's, which are read from the note continued
// (work.tailInput, made at run.tailPrepareBlock, before either is read).
const double* voiceFrame(const FilterRun& run, int start, double* scratch) {
  const int tailFrameStart = run.lastBlockStart - HALF_SIZE;
  if (start == tailFrameStart || start == run.lastBlockStart) {
    return run.work->tailInput + (start - tailFrameStart);
  }
  return noteFrame(run, *run.voicedInput, start, scratch);
}

// The frames of one curve at input position inputFrame (G) and output sample outputSample, in order:
// frameIndex 0, 1 the source frames from G - 512 and G [input frames]; frameIndex 2 ... 2 + lastNoteFrame the
// note frames from outputSample - 512 + 512 (frameIndex - 2) [output samples]. The frame's first value.
int curveFrameStart(int frameIndex, int inputFrame, int outputSample) {
  return frameIndex < 2 ? inputFrame - HALF_SIZE + HALF_SIZE * frameIndex
                        : outputSample - HALF_SIZE + HALF_SIZE * (frameIndex - 2);
}

// Curve frame frameIndex's 1024 values, converted into scratch or read from the note.
const double* loadFrame(const FilterRun& run, int frameIndex, int inputFrame, int outputSample,
                        double* scratch) {
  if (frameIndex < 2) {
    convertSamples(scratch, *run.samples, run.channels, curveFrameStart(frameIndex, inputFrame, outputSample),
                   FILTER_SIZE);
    return scratch;
  }
  return noteFrame(run, *run.voicedInput, curveFrameStart(frameIndex, inputFrame, outputSample), scratch);
}

// Adds curve frame frameIndex's magnitude spectrum (one of work's pair) to its sum and keeps it when the
// next curve may start with it.
KERNEL(void, finishFrame, (run, frameIndex, inputFrame, outputSample, lastNoteFrame, magnitude),
       FilterRun& run, int frameIndex, int inputFrame, int outputSample, int lastNoteFrame,
       double*& magnitude) {
  FilterWork& work = *run.work;
  addSpectrum(frameIndex < 2 ? work.sourceSpectrum : work.targetSpectrum, magnitude);
  if (frameIndex == 1) {
    work.sourceKept.keep(magnitude, curveFrameStart(frameIndex, inputFrame, outputSample));
  } else if (frameIndex == 2 + lastNoteFrame) {
    work.targetKept.keep(magnitude, curveFrameStart(frameIndex, inputFrame, outputSample));
  }
}

// S = the sum of the two source frames' magnitude spectra, T = that of the note frames 0 ... lastNoteFrame,
// each added in frame order. A frame kept from the previous curve is reused; the others are transformed two
// at a time. Bins 0 ... 512 are summed and the rest mirrored from them: every frame's magnitudes are
// mirror-symmetric, so bin k's sum adds the same values in the same order as bin 1024 - k's.
// Measured gain (callgrind instructions of whole runs of the demo voice without it, for the demo note / the
// demo bend / the demo note lengthened to 3000 ms): the paired transforms 8.5 % / 5.5 % / 7.6 %, the frames
// kept from the previous curve 10.6 % / 6.8 % / 4.6 %.
KERNEL(void, sumFrameSpectra, (run, inputFrame, outputSample, lastNoteFrame), FilterRun& run, int inputFrame,
       int outputSample, int lastNoteFrame) {
  FilterWork& work = *run.work;
  std::fill(work.sourceSpectrum, work.sourceSpectrum + HALF_SIZE + 1, 0.0);
  std::fill(work.targetSpectrum, work.targetSpectrum + HALF_SIZE + 1, 0.0);
  work.sourceSpectrum[FILTER_SIZE] = 0.0;
  const bool sourceKept = work.sourceKept.holds(curveFrameStart(0, inputFrame, outputSample));
  const bool targetKept =
      lastNoteFrame >= 0 && work.targetKept.holds(curveFrameStart(2, inputFrame, outputSample));
  if (sourceKept) {
    addSpectrum(work.sourceSpectrum, work.sourceKept.values);
  }
  if (targetKept) {
    addSpectrum(work.targetSpectrum, work.targetKept.values);
  }
  int unpairedIndex = -1;
  const double* unpairedFrame = nullptr;
  for (int frameIndex = 0; frameIndex <= 2 + lastNoteFrame; ++frameIndex) {
    if ((frameIndex == 0 && sourceKept) || (frameIndex == 2 && targetKept)) {
      continue;
    }
    if (unpairedIndex < 0) {
      unpairedIndex = frameIndex;
      unpairedFrame = loadFrame(run, frameIndex, inputFrame, outputSample, work.frameA);
      continue;
    }
    const double* frame = loadFrame(run, frameIndex, inputFrame, outputSample, work.frameB);
    pairMagnitudes(run.plan, work.tables, unpairedFrame, frame, work.magnitudeA, work.magnitudeB,
                   work.current.re, work.current.im);
    finishFrame(run, unpairedIndex, inputFrame, outputSample, lastNoteFrame, work.magnitudeA);
    finishFrame(run, frameIndex, inputFrame, outputSample, lastNoteFrame, work.magnitudeB);
    unpairedIndex = -1;
  }
  if (unpairedIndex >= 0) {
    pairMagnitudes(run.plan, work.tables, unpairedFrame, nullptr, work.magnitudeA, work.magnitudeB,
                   work.current.re, work.current.im);
    finishFrame(run, unpairedIndex, inputFrame, outputSample, lastNoteFrame, work.magnitudeA);
  }
  for (int k = HALF_SIZE + 1; k < FILTER_SIZE; ++k) {
    work.sourceSpectrum[k] = work.sourceSpectrum[FILTER_SIZE - k];
    work.targetSpectrum[k] = work.targetSpectrum[FILTER_SIZE - k];
  }
}

void recomputeCorrection(FilterRun& run, int inputFrame, int outputSample, const TargetFrames& frames) {
  FilterWork& work = *run.work;
  const int listEntry = floorDivide(inputFrame, LIST_STEP);
  const int pastEntry = inputFrame - listEntry * LIST_STEP;
  const double entryHz = sourceFrequencyAt(*run.frequencyList, listEntry);
  const double nextEntryHz = sourceFrequencyAt(*run.frequencyList, listEntry + 1);
  run.highestEntry = std::max(run.highestEntry, listEntry + 1);
  const double sourceBin = ((LIST_STEP - pastEntry) * entryHz + pastEntry * nextEntryHz) / LIST_STEP /
                           run.settings.gen * HZ_TO_BIN;

  double targetHz = 0.0;
  if (run.targetCurve->curveByOutput) {
    const int curveStep = run.targetCurve->curveStep >= 1 ? run.targetCurve->curveStep : LIST_STEP;
    targetHz = targetFrequencyAt(run, outputSample / curveStep, outputSample % curveStep, curveStep);
  } else {
    targetHz = targetFrequencyAt(run, listEntry, pastEntry, LIST_STEP);
  }
  const double targetBin = targetHz * HZ_TO_BIN;
  if (run.crossover.harmonics > 0.0) {
    run.crossover.bin = std::floor(targetBin * run.crossover.harmonics);
  }

  work.curves.swap();

  sumFrameSpectra(run, inputFrame, outputSample, frames.lastFrame);
  run.curveNoteEnd =
      frames.lastFrame >= 0
          ? static_cast<long long>(curveFrameStart(2 + frames.lastFrame, inputFrame, outputSample)) +
                FILTER_SIZE
          : 0;

  CorrectionInputs inputs;
  inputs.sourceSpectrum = work.sourceSpectrum;
  inputs.sourceCount = 2;
  inputs.targetSpectrum = work.targetSpectrum;
  inputs.targetCount = frames.count;
  inputs.sourceBin = sourceBin;
  inputs.targetBin = targetBin;
  inputs.gen = run.settings.gen;
  inputs.fce = run.settings.fce;
  inputs.factor = run.settings.factor;
  inputs.crossoverBin = run.crossover.bin;
  inputs.crossoverGain = run.crossover.gain;
  computeCorrectionCurve(inputs, work.correction, work.curves.current);
}

// One breath block at output sample blockStart (a multiple of 512): the frame from blockStart - 512,
// weighted per bin by weights (unscaled), overlap-added into output samples blockStart - 512 ...
// blockStart - 1 (those inside [0, length)); the frame's second half goes to overlap.
KERNEL(void, filterBlock, (run, input, blockStart, weights, overlap, output), const FilterRun& run,
       const std::vector<double>& input, int blockStart, const double* weights, double* overlap,
       double* output) {
  FilterWork& work = *run.work;
  const FilterTables& tables = work.tables;
  const int frameStart = blockStart - HALF_SIZE;
  const double* frame = noteFrame(run, input, frameStart, work.frameA);
  double* re = work.current.re;
  double* im = work.current.im;
  for (int i = 0; i < FILTER_SIZE; ++i) {
    re[i] = frame[i] * tables.sineWindow[i];
    im[i] = 0.0;
  }
  runFft(run.plan, 0, re, im);
  for (int k = 0; k < FILTER_SIZE; ++k) {
    re[k] *= weights[k];
    im[k] *= weights[k];
  }
  runFft(run.plan, 1, re, im);
  for (int i = 0; i < FILTER_SIZE; ++i) {
    re[i] = tables.sineWindow[i] * re[i];
  }
  for (int i = 0; i < HALF_SIZE; ++i) {
    const long long position = static_cast<long long>(frameStart) + i;
    if (position >= 0 && position < run.length) {
      output[position] = overlap[i] + re[i];
    }
    overlap[i] = re[HALF_SIZE + i];
  }
}

// Overlap-adds one inverse-transformed voice frame (frame[i] times scale and the synthesis window) from
// output sample frameStart on, into the voice buffer, or into the waiting samples for a frame from
// work.directLimit on.
KERNEL(void, overlapAddVoice, (run, frameStart, frame, scale), const FilterRun& run, int frameStart,
       const double* frame, double scale) {
  FilterWork& work = *run.work;
  const double* window = work.tables.sineWindow;
  int first = 0;
  int last = 0;
  insideRange(frameStart, HALF_SIZE, run.length, first, last);
  double* __restrict overlap = work.voiceOverlap;
  if (frameStart >= work.directLimit) {
    double* __restrict delayed = work.delayed;
    for (int i = first; i < last; ++i) {
      delayed[i] = overlap[i] + scale * window[i] * frame[i];
    }
    work.delayedStart = frameStart;
    work.delayedValid = true;
  } else {
    double* __restrict output = run.voiceOutput;
    for (int i = first; i < last; ++i) {
      output[frameStart + i] = overlap[i] + scale * window[i] * frame[i];
    }
  }
  for (int i = 0; i < HALF_SIZE; ++i) {
    overlap[i] = scale * window[HALF_SIZE + i] * frame[HALF_SIZE + i];
  }
}

// The full spectrum of a real frame from its bins 0 ... 512: the upper half is their complex conjugate.
KERNEL(void, mirrorConjugate, (re, im), double* re, double* im) {
  for (int k = 1; k < HALF_SIZE; ++k) {
    re[FILTER_SIZE - k] = re[k];
    im[FILTER_SIZE - k] = -im[k];
  }
}

// The waiting samples into the voice buffer.
void flushDelayed(const FilterRun& run) {
  FilterWork& work = *run.work;
  if (!work.delayedValid) {
    return;
  }
  int first = 0;
  int last = 0;
  insideRange(work.delayedStart, HALF_SIZE, run.length, first, last);
  std::copy(work.delayed + first, work.delayed + last, run.voiceOutput + work.delayedStart + first);
  work.delayedValid = false;
}

// The waiting voice block alone, at the end of the note.
void flushVoiceBlock(const FilterRun& run) {
  FilterWork& work = *run.work;
  BlockSpectrum& pending = work.pending;
  if (!pending.valid) {
    return;
  }
  mirrorConjugate(pending.re, pending.im);
  runFft(run.plan, 1, pending.re, pending.im);
  overlapAddVoice(run, pending.start, pending.re, pending.scale);
  pending.valid = false;
}

// The stages of filterVoiceBlock.

// The spectra of the voice frames from frameStart (into work.current) and from frameStart + 512 (into
// work.next, kept for the next block), bins 0 ... 512 of each, from one transform: this frame
// in the real part, the next block's in the imaginary part, then the two spectra split (bin k's mirror lies
// above 512, or is k itself, so the lower half is split in place).
LANES_INLINE void transformFramePair(const FilterRun& run, int frameStart) {
  FilterWork& work = *run.work;
  const FilterTables& tables = work.tables;
  double* re = work.current.re;
  double* im = work.current.im;
  const double* __restrict frame = voiceFrame(run, frameStart, work.frameA);
  const double* __restrict nextFrame = voiceFrame(run, frameStart + HALF_SIZE, work.frameB);
  for (int i = 0; i < FILTER_SIZE; ++i) {
    re[i] = frame[i] * tables.sineWindow[i];
    im[i] = nextFrame[i] * tables.sineWindow[i];
  }
  runFft(run.plan, 0, re, im);
  double* __restrict nextRe = work.next.re;
  double* __restrict nextIm = work.next.im;
  for (const int k : {0, HALF_SIZE}) {  // their own mirrors
    const double zRe = re[k];
    const double zIm = im[k];
    re[k] = 0.5 * (zRe + zRe);
    im[k] = 0.5 * (zIm - zIm);
    nextRe[k] = 0.5 * (zIm + zIm);
    nextIm[k] = 0.5 * (zRe - zRe);
  }
  // Bins 1 ... 511 and their mirrors 1023 ... 513, which are only read: four bins at a time, the mirrors of
  // bins k ... k + 3 read backwards from 1021 - k, then the last three one by one.
  const Lanes half = splatLanes(0.5);
  int k = 1;
  for (; k + LANE_COUNT <= HALF_SIZE; k += LANE_COUNT) {
    const Lanes zRe = LOAD_LANES(re + k);
    const Lanes zIm = LOAD_LANES(im + k);
    const Lanes mirrorRe = loadReversedLanes(re + FILTER_SIZE - k - 3);
    const Lanes mirrorIm = loadReversedLanes(im + FILTER_SIZE - k - 3);
    STORE_LANES(re + k, (half * (zRe + mirrorRe)));
    STORE_LANES(im + k, (half * (zIm - mirrorIm)));
    STORE_LANES(nextRe + k, (half * (zIm + mirrorIm)));
    STORE_LANES(nextIm + k, (half * (mirrorRe - zRe)));
  }
  for (; k < HALF_SIZE; ++k) {
    const double zRe = re[k];
    const double zIm = im[k];
    const double mirrorRe = re[FILTER_SIZE - k];
    const double mirrorIm = im[FILTER_SIZE - k];
    re[k] = 0.5 * (zRe + mirrorRe);
    im[k] = 0.5 * (zIm - mirrorIm);
    nextRe[k] = 0.5 * (zIm + mirrorIm);
    nextIm[k] = 0.5 * (mirrorRe - zRe);
  }
  work.next.start = frameStart + HALF_SIZE;
  work.next.valid = true;
}

// The block's scale, its total magnitude over its weighted total (1 when that is 0), from bins 0 ... 512 of
// its spectrum in work.current; leaves the pairs' weights w[k] + w[1024 - k] in work.pairWeight. Bin k
// and its mirror have the same magnitude: both sums take each of bins 1 ... 511 for the two. The magnitudes
// and the pairs' weights four bins at a time, then the sums in bin order.
LANES_INLINE double blockScale(FilterWork& work, const double* weights) {
  const double* re = work.current.re;
  const double* im = work.current.im;
  double* __restrict magnitudes = work.binMagnitude;
  double* __restrict pairWeights = work.pairWeight;
  const double* __restrict upperWeights = weights + HALF_SIZE;  // upperWeights[HALF_SIZE - k]: bin k's mirror
  for (int k = 1; k < HALF_SIZE; ++k) {
    magnitudes[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]);
    pairWeights[k] = weights[k] + upperWeights[HALF_SIZE - k];
  }
  double magnitudeSum = 0.0;
  double weightedSum = 0.0;
  for (int k = 1; k < HALF_SIZE; ++k) {
    magnitudeSum += magnitudes[k];
    weightedSum += magnitudes[k] * pairWeights[k];
  }
  const double magnitude0 = std::sqrt(re[0] * re[0] + im[0] * im[0]);
  const double magnitude512 = std::sqrt(re[HALF_SIZE] * re[HALF_SIZE] + im[HALF_SIZE] * im[HALF_SIZE]);
  magnitudeSum = (magnitudeSum + magnitudeSum) + (magnitude0 + magnitude512);
  weightedSum = weightedSum + (magnitude0 * weights[0] + magnitude512 * weights[HALF_SIZE]);
  return weightedSum != 0.0 ? magnitudeSum / weightedSum : 1.0;
}

// Bins 0 ... 512 of work.current times the conjugate-symmetric part of the weights, (w[k] + w[1024 - k])
// / 2, the pairs' sums from blockScale.
LANES_INLINE void weightSpectrum(FilterWork& work, const double* weights) {
  double* re = work.current.re;
  double* im = work.current.im;
  for (const int k : {0, HALF_SIZE}) {
    const double weight = 0.5 * (weights[k] + weights[k]);
    re[k] *= weight;
    im[k] *= weight;
  }
  for (int k = 1; k < HALF_SIZE; ++k) {
    const double weight = 0.5 * work.pairWeight[k];
    re[k] *= weight;
    im[k] *= weight;
  }
}

// The waiting block's weighted spectrum P and this block's Y (work.current; frame from frameStart) as
// P + i Y over all bins, from their lower halves (the upper halves are their conjugates), through one
// inverse transform: its real part is the waiting frame, its imaginary part this one; both are overlap-added.
LANES_INLINE void inverseBlockPair(const FilterRun& run, int frameStart, double scale) {
  FilterWork& work = *run.work;
  const double* re = work.current.re;
  const double* im = work.current.im;
  double* zRe = work.pending.re;
  double* zIm = work.pending.im;
  for (const int k : {0, HALF_SIZE}) {
    const double pRe = zRe[k];
    const double pIm = zIm[k];
    zRe[k] = pRe - im[k];
    zIm[k] = pIm + re[k];
  }
  // Bins 1 ... 511 four at a time, their mirrors written backwards from 1021 - k; then the last three.
  int k = 1;
  for (; k + LANE_COUNT <= HALF_SIZE; k += LANE_COUNT) {
    const Lanes pRe = LOAD_LANES(zRe + k);
    const Lanes pIm = LOAD_LANES(zIm + k);
    const Lanes yRe = LOAD_LANES(re + k);
    const Lanes yIm = LOAD_LANES(im + k);
    STORE_LANES(zRe + k, (pRe - yIm));
    STORE_LANES(zIm + k, (pIm + yRe));
    storeReversedLanes(zRe + FILTER_SIZE - k - 3, (pRe + yIm));
    storeReversedLanes(zIm + FILTER_SIZE - k - 3, (yRe - pIm));
  }
  for (; k < HALF_SIZE; ++k) {
    const double pRe = zRe[k];
    const double pIm = zIm[k];
    zRe[k] = pRe - im[k];
    zIm[k] = pIm + re[k];
    zRe[FILTER_SIZE - k] = pRe + im[k];
    zIm[FILTER_SIZE - k] = re[k] - pIm;
  }
  runFft(run.plan, 1, zRe, zIm);
  overlapAddVoice(run, work.pending.start, zRe, work.pending.scale);
  overlapAddVoice(run, frameStart, zIm, scale);
  work.pending.valid = false;
}

// The voice block at output sample blockStart (a multiple of 512), weighted per bin by weights and rescaled
// to its total magnitude. Only the real part of the inverse transform is kept, which is the inverse of the
// weighted spectrum's conjugate-symmetric part X[k] (w[k] + w[1024 - k]) / 2; two such real frames share one
// inverse as real and imaginary part. The spectra of real frames are kept as their bins 0 ... 512. Gain,
// estimated from the measured cost of the transforms: this function's 87 transforms take 7.9 % of the demo
// note's instructions (callgrind_annotate --tree=caller), one per block; a block of its own would take two.
KERNEL(void, filterVoiceBlock, (run, blockStart, weights), const FilterRun& run, int blockStart,
       const double* weights) {
  FilterWork& work = *run.work;
  const int frameStart = blockStart - HALF_SIZE;
  if (work.next.valid && work.next.start == frameStart) {
    work.current.swap(work.next);
    work.next.valid = false;
  } else {
    transformFramePair(run, frameStart);
  }
  const double scale = blockScale(work, weights);
  weightSpectrum(work, weights);
  if (!work.pending.valid) {
    work.pending.swap(work.current);
    work.pending.scale = scale;
    work.pending.start = frameStart;
    work.pending.valid = true;
    return;
  }
  inverseBlockPair(run, frameStart, scale);
}

// The voice's weights of a block at inputPhase: the current curve blended with the one before.
KERNEL(void, blendCurves, (work, inputPhase), FilterWork& work, int inputPhase) {
  const double currentShare = work.tables.crossfade[inputPhase];
  for (int k = 0; k < FILTER_SIZE; ++k) {
    work.weights[k] = currentShare * work.curves.current[k] + (1.0 - currentShare) * work.curves.previous[k];
  }
}

// The breath block at output sample blockStart, when the breath is filtered. With x on, blocks whose
// crossover came out 0 pass the breath with gain 1, keeping the overlap running.
void processBreathBlock(const FilterRun& run, int blockStart) {
  if (run.breathOutput == nullptr) {
    return;
  }
  FilterWork& work = *run.work;
  const double crossoverBin = run.crossover.bin;
  for (int k = 0; k < FILTER_SIZE; ++k) {
    work.weights[k] = crossoverBin > 0.0 ? breathCrossoverGain(k, crossoverBin, run.crossover.gain) : 1.0;
  }
  filterBlock(run, *run.breathInput, blockStart, work.weights, work.breathOverlap, run.breathOutput);
}

// One frame of 1024 values through the filter as a whole: windowed, transformed, every bin k times
// weights[k], transformed back, and the real part times the window into out (1024 values); with rescale also
// times the frame's scale (its total magnitude over its weighted total, 1 when that is 0).
void filterWholeFrame(const FilterRun& run, const double* frame, const double* weights, bool rescale,
                      double* out) {
  FilterWork& work = *run.work;
  const double* window = work.tables.sineWindow;
  double* re = work.tailRe;
  double* im = work.tailIm;
  for (int i = 0; i < FILTER_SIZE; ++i) {
    re[i] = frame[i] * window[i];
    im[i] = 0.0;
  }
  runFft(run.plan, 0, re, im);
  double magnitudeSum = 0.0;
  double weightedSum = 0.0;
  for (int k = 0; k < FILTER_SIZE; ++k) {
    const double magnitude = std::sqrt(re[k] * re[k] + im[k] * im[k]);
    magnitudeSum += magnitude;
    weightedSum += magnitude * weights[k];
    re[k] *= weights[k];
    im[k] *= weights[k];
  }
  runFft(run.plan, 1, re, im);
  const double scale = (rescale && weightedSum != 0.0) ? magnitudeSum / weightedSum : 1.0;
  for (int i = 0; i < FILTER_SIZE; ++i) {
    out[i] = scale * window[i] * re[i];
  }
}

// The note's period at its end [output samples]: that of the target frequency at its last sample, 0 for none.
double noteEndPeriod(const FilterRun& run) {
  const int lastSample = run.length - 1;
  double targetHz = 0.0;
  if (run.targetCurve->curveByOutput) {
    const int curveStep = run.targetCurve->curveStep >= 1 ? run.targetCurve->curveStep : LIST_STEP;
    targetHz = targetFrequencyAt(run, lastSample / curveStep, lastSample % curveStep, curveStep);
  } else {
    TargetFrames frames;
    const int inputFrame = inputPosition(run, lastSample, frames);
    const int listEntry = floorDivide(inputFrame, LIST_STEP);
    targetHz = targetFrequencyAt(run, listEntry, inputFrame - listEntry * LIST_STEP, LIST_STEP);
  }
  return targetHz > 0.0 ? OUTPUT_RATE / targetHz : 0.0;
}

// The tail's input: the unfiltered voice from the last block start - 512 to the note's end, continued past
// it by continueNoteEnd from the note's last NOTE_END_HISTORY samples, instead of the zeros the blocks read
// there, whose step the filter's largest gains turn into a buzz and whose spectrum sets the block's scale.
// Made at run.tailPrepareBlock, while all those samples are still unfiltered in the buffer (from 1024
// before that block start on, before its waiting samples are written).
void prepareTail(const FilterRun& run) {
  FilterWork& work = *run.work;
  constexpr int TAIL_VALUES = 3 * HALF_SIZE;
  const int frameStart = run.lastBlockStart - HALF_SIZE;
  int first = 0;
  int last = 0;
  insideRange(frameStart, TAIL_VALUES, run.length, first, last);
  waitForNote(run, run.length);
  const double* note = run.voicedInput->data();
  double* input = work.tailInput;
  std::fill(input, input + first, 0.0);
  std::copy(note + (frameStart + first), note + (frameStart + last), input + first);
  const int history = std::min(run.length, NOTE_END_HISTORY);
  continueNoteEnd(note + (run.length - history), history, noteEndPeriod(run), last - first, input + last,
                  TAIL_VALUES - last);
}

// The block start at which prepareTail runs for a note of length output samples whose last block starts at
// lastBlockStart: the last one whose unfiltered samples reach back over the history, and no later than the
// block before the last, whose pair of transforms reads the last block's frame.
int tailPreparationBlock(int length, int lastBlockStart) {
  const int latest = std::max(lastBlockStart - FILTER_HOP, 0);
  const int reach = length - NOTE_END_HISTORY + FILTER_SIZE;  // block starts up to here see the history
  return reach <= 0 ? 0 : std::min(reach / FILTER_HOP * FILTER_HOP, latest);
}

KERNEL(void, processOutputBlock, (run, blockStart, inputPhase), FilterRun& run, int blockStart,
       int inputPhase) {
  FilterWork& work = *run.work;
  if (blockStart == run.tailPrepareBlock) {
    prepareTail(run);
  }
  // Every later read of the unfiltered voice lies at blockStart - 512 or later.
  flushDelayed(run);
  work.directLimit = blockStart - HALF_SIZE;
  blendCurves(work, inputPhase);
  filterVoiceBlock(run, blockStart, work.weights);
  processBreathBlock(run, blockStart);
}

// The first output sample past the fixed part of the time map (0 without one, at most the note's length).
int fixedPartEnd(const FilterRun& run) {
  const double fixedSamples = run.timing->fixedOutputSamples;
  if (!run.stretched) {
    return run.length;
  }
  if (!(fixedSamples > 0.0)) {
    return 0;
  }
  return fixedSamples >= run.length ? run.length : static_cast<int>(std::ceil(fixedSamples));
}

int inputBlockAt(const FilterRun& run, int outputSample) {
  TargetFrames frames;
  return floorDivide(inputPosition(run, outputSample, frames), FILTER_HOP);
}

// The first output sample after outputSample and before end whose input block differs from
// outputSample's, or end when there is none. Within one part of the time map (outputSample and end - 1 in
// the same part) the input position never turns
// back, so neither does its block: the first change is found by bisection.
int nextInputBlockChange(const FilterRun& run, int outputSample, int end) {
  const int inputBlock = inputBlockAt(run, outputSample);
  if (end <= outputSample + 1 || inputBlockAt(run, end - 1) == inputBlock) {
    return end;
  }
  int inSameBlock = outputSample;  // in outputSample's inputBlock
  int inOtherBlock = end - 1;      // in another one
  while (inOtherBlock - inSameBlock > 1) {
    const int middle = inSameBlock + (inOtherBlock - inSameBlock) / 2;
    if (inputBlockAt(run, middle) == inputBlock) {
      inSameBlock = middle;
    } else {
      inOtherBlock = middle;
    }
  }
  return inOtherBlock;
}

// Whether the latest curve's note frames all end inside the note, short of its end, where the note steps
// into what follows (the last sample, lowered by the smoothing before the filter, then the tail's
// continuation): such a curve's largest gains, in bins where the note had next to nothing, would meet that
// step's broad spectrum in the frames that hold the end. Every curve of a note whose input position moves
// reaches at least one span on, past the next change of input block; the curve of a note whose position
// stands still (nothing stretchable, held to the end) or creeps without reaching another block after its
// fixed part was taken a long way before the end.
bool curveShortOfEnd(const FilterRun& run) {
  return run.curveNoteEnd > 0 && run.curveNoteEnd <= run.length;
}

// One step of the block loop at output sample outputSample.
void filterStep(FilterRun& run, int outputSample) {
  TargetFrames frames;
  const int inputFrame = inputPosition(run, outputSample, frames);
  const int inputBlock = floorDivide(inputFrame, FILTER_HOP);
  const int inputPhase = inputFrame - inputBlock * FILTER_HOP;
  const int outputBlock = outputSample / FILTER_HOP;
  if (outputBlock != run.lastOutputBlock) {
    consolePrintf(TEXT_FILTER_PROGRESS, inputBlock, outputBlock);
  }
  if (inputBlock != run.lastInputBlock) {
    recomputeCorrection(run, inputFrame, outputSample, frames);
  } else if (outputBlock != run.lastOutputBlock && outputSample == run.lastBlockStart &&
             curveShortOfEnd(run)) {
    // The last block, which holds the end, takes a curve from the note around it: its two frames, as in the
    // fixed part (the frames of a creeping position's span would lie almost all past the note).
    recomputeCorrection(run, inputFrame, outputSample, TargetFrames{});
  }
  if (outputBlock != run.lastOutputBlock) {
    processOutputBlock(run, outputSample, inputPhase);
  }
  run.lastOutputBlock = outputBlock;
  run.lastInputBlock = inputBlock;
}

// The samples from the last block start to the end, which the loop leaves. Their frame is one block further,
// at the next multiple of 512 with the last sample's position and curves, taken from the tail's input; it is
// overlap-added to the last block's second half, whose frame holds the same continuation. The breath goes
// through its block there as through every other. Ends the block loop: the waiting voice samples are written.
void finishTail(FilterRun& run) {
  FilterWork& work = *run.work;
  const int tailBlockStart = run.lastBlockStart + HALF_SIZE;
  const int lastSample = run.length - 1;
  TargetFrames frames;
  const int inputFrame = inputPosition(run, lastSample, frames);
  const int inputBlock = floorDivide(inputFrame, FILTER_HOP);
  if (inputBlock != run.lastInputBlock) {
    recomputeCorrection(run, inputFrame, lastSample, frames);
  }
  blendCurves(work, inputFrame - inputBlock * FILTER_HOP);
  filterWholeFrame(run, work.tailInput + HALF_SIZE, work.weights, true, work.tailFrame);
  processBreathBlock(run, tailBlockStart);
  run.lastOutputBlock = tailBlockStart / FILTER_HOP;
  run.lastInputBlock = inputBlock;
  // Every read of the unfiltered voice is done; the last block's second half is in voiceOverlap after this.
  flushDelayed(run);
  work.directLimit = INT_MAX;
  flushVoiceBlock(run);
  for (int i = 0; i < run.length - run.lastBlockStart; ++i) {
    run.voiceOutput[run.lastBlockStart + i] = work.voiceOverlap[i] + work.tailFrame[i];
  }
  limitNoteEnd(run.voiceOutput, run.length);
}

}  // namespace

TargetFrames stretchedTargetFrames(double inputPerOutput, int length) {
  TargetFrames frames;
  if (inputPerOutput == 0.0 || !std::isfinite(inputPerOutput)) {
    return frames;
  }
  const double span = std::trunc(FILTER_HOP / inputPerOutput + 0.5);
  const double last = std::trunc((2.0 * span + HALF_SIZE) / FILTER_SIZE);
  frames.count = std::max(last + 1.0, 0.0);
  // Frame j starts at e - 512 + 512 j with e >= 0, so every frame after this one starts past the note.
  const double lastInside = std::floor(static_cast<double>(std::max(length, 0)) / FILTER_HOP) + 1.0;
  frames.lastFrame = static_cast<int>(std::max(std::min(last, lastInside), -1.0));
  return frames;
}

int noteTailStart(int length) {
  return length > 0 ? (length - 1) / FILTER_HOP * FILTER_HOP : 0;
}

namespace {

// The plain mirror of values about the end (and again about the start), the slope at the join made the
// note's own by a bump: for a note too short to repeat or without a period.
void mirrorNoteEnd(const double* values, int count, double* continuation, int length) {
  if (length <= 0) {
    return;
  }
  if (count <= 0) {
    std::fill(continuation, continuation + length, 0.0);
    return;
  }
  // The mirror about the end, count values long, then the mirror of that about the start, and so on.
  const long long period = 2LL * count;
  for (int j = 0; j < length; ++j) {
    const long long inPeriod = j % period;
    continuation[j] = inPeriod < count ? values[count - 1 - inPeriod] : values[inPeriod - count];
  }
  if (count < 3) {
    return;
  }
  // The note's slope half a sample past its last value, from the slopes of its last two pairs.
  const double* end = values + count;
  const double slope = 1.5 * (end[-1] - end[-2]) - 0.5 * (end[-2] - end[-3]);
  for (int j = 0; j < std::min(length, NOTE_END_BUMP_REACH); ++j) {
    const double t = (j + 0.5) / NOTE_END_BUMP_WIDTH;
    continuation[j] += 2.0 * slope * NOTE_END_BUMP_WIDTH * t * portableExp(-t * t);
  }
}

// How alike the note's last window values are to those lag before them, for comparing lags: their
// correlation over the root of the earlier values' energy (the normalised correlation times the root of
// the last values' energy, the same at every lag); 0 where the earlier values are all 0.
double endLikeness(const double* values, int count, int lag, int window) {
  const double* end = values + count - window;
  const double* earlier = end - lag;
  double product = 0.0;
  double earlierEnergy = 0.0;
  for (int i = 0; i < window; ++i) {
    product += end[i] * earlier[i];
    earlierEnergy += earlier[i] * earlier[i];
  }
  return earlierEnergy > 0.0 ? product / std::sqrt(earlierEnergy) : 0.0;
}

// The squared difference between the note's last window values and those lag before them.
double endDifference(const double* values, int count, int lag, int window) {
  const double* end = values + count - window;
  const double* earlier = end - lag;
  double sum = 0.0;
  for (int i = 0; i < window; ++i) {
    const double difference = end[i] - earlier[i];
    sum += difference * difference;
  }
  return sum;
}

// The note's period at its end [samples, fractional]: the lag in [lowest, highest] at which its last window
// values are most alike (largest normalised correlation; the shortest of equals), refined between whole
// lags by the parabola through the squared differences there and at its neighbours (near the period they
// grow with the square of the lag's distance from it), taken over whole lags of values, at least window, so
// that a wave of that period gives its neighbours equal differences. Needs values[count - 2 highest -
// window - 1] on.
double periodAtEnd(const double* values, int count, int lowest, int highest, int window) {
  // Every step-th lag first, then those around the best of them: a period of many samples (a low note,
  // whose likeness changes slowly with the lag) costs about as many lags as a short one. Measured gain,
  // with the last values' energy taken out of the lags' loop (callgrind instructions of a whole cached 1 s
  // run of the demo voice at A1, the same note): 27.80 M without, 25.45 M with; at the demo note's A4 the
  // steps are 1.
  const int step = 1 + lowest / NOTE_END_LAG_STEPS;
  int best = lowest;
  double bestLikeness = -HUGE_VAL;
  auto consider = [&](int lag) {
    const double likeness = endLikeness(values, count, lag, window);
    if (likeness > bestLikeness) {
      bestLikeness = likeness;
      best = lag;
    }
  };
  for (int lag = lowest; lag <= highest; lag += step) {
    consider(lag);
  }
  const int coarseBest = best;
  for (int lag = std::max(coarseBest - step + 1, lowest); lag <= std::min(coarseBest + step - 1, highest);
       ++lag) {
    if (lag != coarseBest) {
      consider(lag);
    }
  }
  const int wholeLags = best * ((window + best - 1) / best);
  const double before = endDifference(values, count, best - 1, wholeLags);
  const double at = endDifference(values, count, best, wholeLags);
  const double after = endDifference(values, count, best + 1, wholeLags);
  const double curvature = before - 2.0 * at + after;
  const double shift = curvature > 0.0 ? 0.5 * (before - after) / curvature : 0.0;
  return best + std::max(-0.5, std::min(shift, 0.5));
}

// values at the fractional position [samples] by the cubic through its four nearest values (Catmull-Rom),
// values[position - 1 ... position + 2] read; a whole position gives its value.
double valueAt(const double* values, double position) {
  const double whole = std::floor(position);
  const int i = static_cast<int>(whole);
  const double f = position - whole;
  const double v0 = values[i - 1];
  const double v1 = values[i];
  const double v2 = values[i + 1];
  const double v3 = values[i + 2];
  return v1 +
         0.5 * f * (v2 - v0 + f * (2.0 * v0 - 5.0 * v1 + 4.0 * v2 - v3 + f * (3.0 * (v1 - v2) + v3 - v0)));
}

}  // namespace

void limitNoteEnd(double* voice, int length) {
  const int endStart = length - FILTER_HOP;  // the end held: the last FILTER_HOP samples
  if (endStart < NOTE_END_SHORTEST_BODY) {
    return;
  }
  double bodyPeak = 0.0;
  for (int i = std::max(endStart - NOTE_END_BODY, 0); i < endStart; ++i) {
    bodyPeak = std::max(bodyPeak, std::fabs(voice[i]));
  }
  const double limit = NOTE_END_PEAK_LIMIT * bodyPeak;
  bool over = false;
  for (int i = endStart; i < length; ++i) {
    over = over || std::fabs(voice[i]) > limit;
  }
  if (!over || !(limit > 0.0)) {
    return;
  }
  // need: the gain that brings a sample to the limit, 1 before the end; held: the least need within reach;
  // the gain: a raised-cosine weighted mean of held within reach, at most each need within reach. It is 1
  // up to twice the reach before the end and turns down smoothly from there. Entry k of need and held
  // stands for sample origin + k.
  constexpr int REACH = NOTE_END_LIMIT_REACH;
  constexpr int COUNT = FILTER_HOP + 4 * REACH;
  const int origin = length - COUNT;
  double need[COUNT];
  double held[COUNT];
  for (int k = 0; k < COUNT; ++k) {
    const double magnitude = origin + k < endStart ? 0.0 : std::fabs(voice[origin + k]);
    need[k] = magnitude > limit ? limit / magnitude : 1.0;
  }
  for (int k = 0; k < COUNT; ++k) {
    double least = 1.0;
    for (int j = std::max(k - REACH, 0); j <= std::min(k + REACH, COUNT - 1); ++j) {
      least = std::min(least, need[j]);
    }
    held[k] = least;
  }
  double weight[2 * REACH + 1];
  for (int j = -REACH; j <= REACH; ++j) {
    weight[j + REACH] = 0.5 + 0.5 * portableCos(j * PI / (REACH + 1));
  }
  for (int k = 2 * REACH; k < COUNT; ++k) {
    double sum = 0.0;
    double weightSum = 0.0;
    for (int j = k - REACH; j <= std::min(k + REACH, COUNT - 1); ++j) {
      sum += weight[j - k + REACH] * held[j];
      weightSum += weight[j - k + REACH];
    }
    voice[origin + k] *= sum / weightSum;
  }
}

void continueNoteEnd(const double* values, int count, double period, int blend, double* continuation,
                     int length) {
  if (length <= 0) {
    return;
  }
  const bool known = period >= NOTE_END_SHORTEST_PERIOD && period <= NOTE_END_LONGEST_PERIOD;
  const int lowest = known ? static_cast<int>(period * NOTE_END_LAG_LOW) : 0;
  const int highest = known ? static_cast<int>(period * NOTE_END_LAG_HIGH) + 1 : 0;
  const int window = known ? std::max(static_cast<int>(period + 0.5), NOTE_END_SHORTEST_WINDOW) : 0;
  if (!known || count < window + 2 * highest + 1) {
    mirrorNoteEnd(values, count, continuation, length);
    return;
  }
  // One period made from the note's last two (the later ending three values short of the end: the cubic
  // reads one past its position), read at the fractional period, which keeps the harmonics in phase where
  // a whole number of values would let them drift: at phase p of the period lag, the later period's value
  // faded by smootherstep(p / lag) into the earlier one's, so that the period's end (the earlier period's
  // end) runs into its start (the later period's start) as the note ran, without a step or a kink.
  const double lag = periodAtEnd(values, count, lowest, highest, window);
  const double earlierStart = count - 3 - 2.0 * lag;
  auto repeated = [&](double phase) {
    const double t = phase / lag;
    const double fade = t * t * t * (10.0 + t * (6.0 * t - 15.0));
    return (1.0 - fade) * valueAt(values, earlierStart + lag + phase) +
           fade * valueAt(values, earlierStart + phase);
  };
  // Position count + j lies 3 + j past the later period's start: its phase.
  auto phaseOf = [&](int j) {
    const double phase = std::fmod(3.0 + j, lag);
    return phase < 0.0 ? phase + lag : phase;
  };
  for (int j = 0; j < length; ++j) {
    continuation[j] = repeated(phaseOf(j));
  }
  // The note's last values fade into the repetition the same way, over up to blend values.
  const int faded = std::min({blend, NOTE_END_BLEND, count});
  double end[NOTE_END_BLEND];
  for (int i = 0; i < faded; ++i) {
    const double t = (i + 1.0) / (faded + 1.0);
    const double fade = t * t * t * (10.0 + t * (6.0 * t - 15.0));
    const int position = count - faded + i;
    end[i] = (1.0 - fade) * values[position] + fade * repeated(phaseOf(i - faded));
  }
  std::copy(end, end + faded, continuation - faded);
}

void printFormantFilterSettings(const FormantFilterSettings& settings) {
  consolePrintf(TEXT_FILTER_SETTINGS, settings.factor * LOW_BAND_DISPLAY_HZ, settings.factor, settings.gen,
                settings.fce);
}

void buildFilterTables(FilterTables& tables) {
  // The windows are copied from the generated tables, not computed (2 176 sines and cosines). Measured gain:
  // callgrind, one cached run of the 1 s note of bench/cached_note_ratio.sh: 0.79 M of its 25.8 M
  // instructions.
  static_assert(FILTER_SIZE == FIXED_WINDOW_SIZE && FILTER_HOP >= FIXED_CROSSFADE_RISE);
  for (int i = 0; i < FILTER_SIZE; ++i) {
    tables.analysisCosine[i] = FIXED_ANALYSIS_COSINE[i];
    tables.hannWindow[i] = 0.5 - 0.5 * tables.analysisCosine[i];
    tables.sineWindow[i] = FIXED_SINE_WINDOW[i];
  }
  for (int i = 0; i < FILTER_HOP; ++i) {
    tables.crossfade[i] = i < FIXED_CROSSFADE_RISE ? FIXED_CROSSFADE[i] : 1.0;
  }
}

void magnitudeSpectrum(const FftPlan& plan, const double* analysisCosine, double* frame, double* work) {
  for (int i = 0; i < FILTER_SIZE; ++i) {
    frame[i] *= 0.5 - 0.5 * analysisCosine[i];
    work[i] = 0.0;
  }
  runFft(plan, 0, frame, work);
  for (int k = 0; k < FILTER_SIZE; ++k) {
    frame[k] = std::sqrt(frame[k] * frame[k] + work[k] * work[k]) / FILTER_SIZE;
  }
}

namespace {

// The exponents of the bins first ... end - 1 over in place of their sums (the source's times fce), and
// their differences.
void exponents(double fce, int first, int end, CorrectionWork& work) {
  double* __restrict source = work.sourceSum;
  double* __restrict target = work.targetSum;
  const double* __restrict sourceWeight = work.sourceWeight;
  const double* __restrict targetWeight = work.targetWeight;
  double* __restrict difference = work.exponentDifference;
  for (int o = first; o < end; ++o) {
    source[o] = fce * source[o] / sourceWeight[o];
    target[o] = target[o] / targetWeight[o];
    difference[o] = source[o] - target[o];
  }
}

}  // namespace

KERNEL(void, computeCorrectionCurve, (inputs, work, correctionCurve), const CorrectionInputs& inputs,
       CorrectionWork& work, double* correctionCurve) {
  const double gen = (inputs.gen > 0.0 && std::isfinite(inputs.gen)) ? inputs.gen : 1.0;
  const double* sourceSpectrum = inputs.sourceSpectrum;
  double* sourceLog = work.sourceLog + LOG_PAD;
  double* targetLog = work.targetLog + LOG_PAD;
  // Logarithms once per bin: the frequency-warped source and the target, each over its frame count. Without
  // warping (gen 1) the interpolation reads S[t] exactly.
  bool sourceMirrored = false;
  if (gen == 1.0) {
    sourceMirrored = logOfSpectrum(sourceSpectrum, inputs.sourceCount, sourceLog);
  } else {
    for (int t = 0; t < FILTER_SIZE; ++t) {
      const double warpedBin =
          t < HALF_SIZE ? std::min(t * gen, static_cast<double>(HALF_SIZE))
                        : std::max(FILTER_SIZE - (FILTER_SIZE - t) * gen, static_cast<double>(HALF_SIZE));
      const int lowerBin = std::min(static_cast<int>(std::floor(warpedBin)), FILTER_SIZE - 1);
      const double fraction = warpedBin - lowerBin;
      sourceLog[t] = ((1.0 - fraction) * sourceSpectrum[lowerBin] + fraction * sourceSpectrum[lowerBin + 1]) /
                     inputs.sourceCount;
    }
    logarithms(sourceLog, FILTER_SIZE, sourceLog);
  }
  const bool targetMirrored = logOfSpectrum(inputs.targetSpectrum, inputs.targetCount, targetLog);
  const int sourceReach =
      cachedKernel(inputs.sourceBin, work.sourceKernel, work.sourceKernelBin, work.sourceKernelReach);
  const int targetReach =
      cachedKernel(inputs.targetBin, work.targetKernel, work.targetKernelBin, work.targetKernelReach);
  padLogs(sourceLog, sourceReach);
  padLogs(targetLog, targetReach);
  int sourceMirrorEnd = FILTER_SIZE;
  int targetMirrorEnd = FILTER_SIZE;
  const int sourceMirrorStart = smoothLogSpectrum(sourceLog, work.sourceKernel, sourceReach, sourceMirrored,
                                                  work.sourceSum, work.sourceWeight, sourceMirrorEnd);
  const int targetMirrorStart = smoothLogSpectrum(targetLog, work.targetKernel, targetReach, targetMirrored,
                                                  work.targetSum, work.targetWeight, targetMirrorEnd);
  // The exponents per bin (over in place of the sums), and the exponentials of their differences. Where both
  // envelopes took their sums and weights from the mirror bins, so do the exponents and exponentials.
  const int mirrorStart = std::max(sourceMirrorStart, targetMirrorStart);
  const int mirrorEnd = std::max(mirrorStart, std::min(sourceMirrorEnd, targetMirrorEnd));
  exponents(inputs.fce, 0, mirrorStart, work);
  exponents(inputs.fce, mirrorEnd, FILTER_SIZE, work);
  exponentials(work.exponentDifference, mirrorStart, correctionCurve);
  exponentials(work.exponentDifference + mirrorEnd, FILTER_SIZE - mirrorEnd, correctionCurve + mirrorEnd);
  for (int o = mirrorStart; o < mirrorEnd; ++o) {
    work.sourceSum[o] = work.sourceSum[FILTER_SIZE - o];
    work.targetSum[o] = work.targetSum[FILTER_SIZE - o];
    work.exponentDifference[o] = work.exponentDifference[FILTER_SIZE - o];
    correctionCurve[o] = correctionCurve[FILTER_SIZE - o];
  }
  // The ratio where both envelopes are finite and normal: the quotient times the crossover gain, which is 1
  // below the crossover (for every bin without one).
  const double crossoverBin = inputs.crossoverBin;
  const int unitGainBins =
      crossoverBin > 0.0
          ? static_cast<int>(std::min(std::ceil(crossoverBin), static_cast<double>(FILTER_SIZE)))
          : FILTER_SIZE;
  for (int o = unitGainBins; o < FILTER_SIZE; ++o) {
    correctionCurve[o] *= voiceCrossoverGain(o, crossoverBin, inputs.crossoverGain);
  }
  // The other bins from the two envelopes; 1.0 (left so by the limits below) where the target'sourceSpectrum
  // is 0 or not a number.
  const Lanes limit = splatLanes(FAST_EXP_LIMIT);
  for (int o = 0; o < FILTER_SIZE; ++o) {
    if (o % LANE_COUNT == 0) {
      // Four bins at a time past those that need nothing (not a number fails the tests).
      const Lanes source = absLanes(LOAD_LANES(work.sourceSum + o));
      const Lanes target = absLanes(LOAD_LANES(work.targetSum + o));
      const WordLanes fine = laneMask(source < limit) & laneMask(target < limit);
      if (allLanesSet(fine)) {
        o += LANE_COUNT - 1;
        continue;
      }
    }
    const double sourceExponent = work.sourceSum[o];
    const double targetExponent = work.targetSum[o];
    if (sourceExponent > -FAST_EXP_LIMIT && sourceExponent < FAST_EXP_LIMIT &&
        targetExponent > -FAST_EXP_LIMIT && targetExponent < FAST_EXP_LIMIT) {
      continue;
    }
    const double sourceEnvelope =
        portableExp(sourceExponent) * voiceCrossoverGain(o, crossoverBin, inputs.crossoverGain);
    const double targetEnvelope = portableExp(targetExponent);
    const bool undefined = targetEnvelope == 0.0 || std::isnan(targetEnvelope);
    correctionCurve[o] = undefined ? 1.0 : sourceEnvelope / targetEnvelope;
  }
  const int factor = std::max(inputs.factor, -1);  // below -1 caps no bin either
  for (int o = 0; o <= std::min(factor, FILTER_SIZE - 1); ++o) {
    correctionCurve[o] = std::min(correctionCurve[o], 1.0);
  }
  for (int o = std::max(FILTER_SIZE - 1 - factor, 0); o < FILTER_SIZE; ++o) {
    correctionCurve[o] = std::min(correctionCurve[o], 1.0);
  }
  // Negative or not a number gives 0, and at most MAX_CORRECTION.
  for (int o = 0; o < FILTER_SIZE; ++o) {
    const double ratio = correctionCurve[o] >= 0.0 ? correctionCurve[o] : 0.0;
    correctionCurve[o] = std::min(ratio, MAX_CORRECTION);
  }
}

bool applyFormantFilter(const NoteTiming& timing, const LoadedSample& sample,
                        const FrequencyList& frequencyList, const TargetFrequencyCurve& targetCurve,
                        const FormantFilterSettings& settings, const CrossoverOptions& crossover,
                        std::vector<double>& voicedBuffer, std::vector<double>& breathBuffer,
                        const ReadyCount* voiceReady, int* highestEntry) {
  FilterRun run;
  run.timing = &timing;
  run.samples = &sample.samples;
  run.channels = sample.format.channels >= 1 ? sample.format.channels : 1;
  run.frequencyList = &frequencyList;
  run.targetCurve = &targetCurve;
  run.settings = settings;
  run.crossover = crossover;
  run.length = std::max(0, std::min({timing.outputLength, static_cast<int>(voicedBuffer.size()),
                                     static_cast<int>(breathBuffer.size())}));
  run.voicedInput = &voicedBuffer;
  run.breathInput = &breathBuffer;
  run.voiceReady = voiceReady;
  consoleLine(TEXT_FILTER_START);

  const bool breathFiltered = run.crossover.harmonics > 0.0 || run.crossover.bin > 0.0;
  if (createFftPlan(run.plan, FILTER_SIZE) != FFT_OK) {
    return false;
  }
  run.work = new (std::nothrow) FilterWork;
  double* breathOutput = nullptr;
  if (breathFiltered) {
    breathOutput = new (std::nothrow) double[run.length > 0 ? run.length : 1];
  }
  if (run.work == nullptr || (breathFiltered && breathOutput == nullptr)) {
    delete run.work;
    delete[] breathOutput;
    releaseFftPlan(run.plan);
    return false;
  }
  run.voiceOutput = voicedBuffer.data();
  run.breathOutput = breathOutput;
  FilterWork& work = *run.work;
  buildFilterTables(work.tables);
  std::fill(work.curves.current, work.curves.current + FILTER_SIZE, 1.0);
  std::fill(work.curves.previous, work.curves.previous + FILTER_SIZE, 1.0);
  std::fill(work.voiceOverlap, work.voiceOverlap + HALF_SIZE, 0.0);
  std::fill(work.breathOverlap, work.breathOverlap + HALF_SIZE, 0.0);
  setUpTimeMap(run);

  // Only the samples that start an output block or enter another input block do anything; the loop goes
  // from one to the next.
  const int fixedEnd = fixedPartEnd(run);
  run.lastBlockStart = noteTailStart(run.length);
  run.tailPrepareBlock = tailPreparationBlock(run.length, run.lastBlockStart);
  for (int outputSample = 0; outputSample < run.length;) {
    filterStep(run, outputSample);
    const int partEnd = outputSample < fixedEnd ? fixedEnd : run.length;
    const int blockEnd = std::min((outputSample / FILTER_HOP + 1) * FILTER_HOP, run.length);
    outputSample = nextInputBlockChange(run, outputSample, std::min(partEnd, blockEnd));
  }
  if (run.length > 0) {
    // The loop completes samples below the last block start; the tail the rest of the note.
    finishTail(run);
  }

  if (run.breathOutput != nullptr && run.crossover.bin > 0.0) {
    waitForNote(run, run.length);  // the engine writes no breath sample after this
    std::copy(run.breathOutput, run.breathOutput + run.length, breathBuffer.begin());
  }
  delete run.work;
  delete[] breathOutput;
  releaseFftPlan(run.plan);
  if (highestEntry != nullptr) {
    *highestEntry = run.highestEntry;
  }
  return true;
}
