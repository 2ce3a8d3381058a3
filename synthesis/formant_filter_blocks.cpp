// The formant filter's voice and breath blocks through the short-time transform, and their overlap-add
// into the note.

#include <algorithm>
#include <cmath>

#include "dsp/fft.h"
#include "dsp/lanes.h"
#include "synthesis/formant_filter_run.h"

#pragma GCC diagnostic ignored "-Wpsabi"  // to the end of the file: see dsp/lanes.h

using namespace filter_run;

namespace {

// The breath side: v below the crossover, 1 above.
double breathCrossoverGain(int bin, double crossoverBin, double crossoverGain) {
  if (bin > crossoverBin) {
    return 1.0;
  }
  return bin == crossoverBin ? (crossoverGain + 1.0) * 0.5 : crossoverGain;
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

}  // namespace

namespace filter_run {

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

}  // namespace filter_run

namespace {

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

}  // namespace

namespace filter_run {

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

KERNEL(void, blendCurves, (work, inputPhase), FilterWork& work, int inputPhase) {
  const double currentShare = work.tables.crossfade[inputPhase];
  for (int k = 0; k < FILTER_SIZE; ++k) {
    work.weights[k] = currentShare * work.curves.current[k] + (1.0 - currentShare) * work.curves.previous[k];
  }
}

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

}  // namespace filter_run
