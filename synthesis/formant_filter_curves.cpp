// The formant filter's correction curves: the summed magnitude spectra of a curve's frames, the smoothed
// envelopes of source and note, and their ratio.

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>

#include "dsp/fast_math.h"
#include "dsp/fixed_tables.h"
#include "dsp/lanes.h"
#include "dsp/spline.h"
#include "synthesis/formant_filter_parts.h"
#include "synthesis/formant_filter_run.h"

#pragma GCC diagnostic ignored "-Wpsabi"  // to the end of the file: see dsp/lanes.h

using namespace filter_run;

namespace {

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

constexpr int SMOOTH_BLOCK = 16;  // bins summed together, their sums in four Lanes registers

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

}  // namespace

namespace filter_run {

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

}  // namespace filter_run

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
