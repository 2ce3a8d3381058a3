#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/frequency_list.h"
#include "common/parallel.h"
#include "dsp/fft.h"
#include "synthesis/formant_filter_parts.h"
#include "synthesis/note_timing.h"
#include "synthesis/target_curve.h"

// The state of one call of the formant filter (applyFormantFilter), shared by the filter's source files:
// the block loop (formant_filter.cpp), the correction curves (formant_filter_curves.cpp) and the voice and
// breath blocks through the transforms (formant_filter_blocks.cpp), and the note's end
// (formant_filter_end.cpp). Only they include it.

namespace filter_run {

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

inline int floorDivide(int value, int divisor) {
  const int quotient = value / divisor;
  return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

// trunc(x) as an int, x limited to +-POSITION_LIMIT first (not a number counts as 0).
inline int truncatePosition(double x) {
  if (!(x > -POSITION_LIMIT)) {
    return std::isnan(x) ? 0 : static_cast<int>(-POSITION_LIMIT);
  }
  return static_cast<int>(std::min(x, POSITION_LIMIT));
}

// The offsets [first, last) of values i < count whose positions start + i lie inside [0, length).
inline void insideRange(int start, int count, int length, int& first, int& last) {
  const long long low = -static_cast<long long>(start);
  const long long high = static_cast<long long>(length) - start;
  first = static_cast<int>(std::max(0LL, std::min(low, static_cast<long long>(count))));
  last = static_cast<int>(
      std::max(static_cast<long long>(first), std::min(high, static_cast<long long>(count))));
}

// Entry index of a list of `entries` values, clamped to the entries that exist.
inline int clampEntry(int index, int entries) {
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

// Input position [input frames] of output sample outputSample and the note frames of a curve there.
inline int inputPosition(const FilterRun& run, int outputSample, TargetFrames& frames) {
  const NoteTiming& timing = *run.timing;
  if (!run.stretched || outputSample < timing.fixedOutputSamples) {
    frames = TargetFrames{};
    return truncatePosition(static_cast<double>(outputSample) + timing.offsetFrames);
  }
  frames = run.stretchedFrames;
  return truncatePosition((outputSample - timing.fixedOutputSamples) * run.inputPerOutput +
                          timing.fixedInputFrames + timing.offsetFrames);
}

inline double sourceFrequencyAt(const FrequencyList& list, int entry) {
  const int entries = static_cast<int>(list.frequencies.size());
  if (entries == 0) {
    return list.average;
  }
  const double entryHz = list.frequencies[clampEntry(entry, entries)];
  return entryHz > UNVOICED_HZ ? entryHz : list.average;
}

inline double targetFrequencyAt(const FilterRun& run, int entry, int pastEntry, int step) {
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
inline void waitForNote(const FilterRun& run, long long end) {
  if (run.voiceReady == nullptr) {
    return;
  }
  waitForReady(*run.voiceReady, static_cast<int>(std::min<long long>(end, run.length)));
}

// The 1024 values of buffer (the note's voice or breath) from start on, positions outside [0, run.length)
// read as 0, once they are final (waitForNote): the buffer itself where the frame lies inside it, otherwise
// a copy in scratch.
inline const double* noteFrame(const FilterRun& run, const std::vector<double>& buffer, int start,
                               double* scratch) {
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
inline const double* voiceFrame(const FilterRun& run, int start, double* scratch) {
  const int tailFrameStart = run.lastBlockStart - HALF_SIZE;
  if (start == tailFrameStart || start == run.lastBlockStart) {
    return run.work->tailInput + (start - tailFrameStart);
  }
  return noteFrame(run, *run.voicedInput, start, scratch);
}

// The frames of one curve at input position inputFrame (G) and output sample outputSample, in order:
// frameIndex 0, 1 the source frames from G - 512 and G [input frames]; frameIndex 2 ... 2 + lastNoteFrame the
// note frames from outputSample - 512 + 512 (frameIndex - 2) [output samples]. The frame's first value.
inline int curveFrameStart(int frameIndex, int inputFrame, int outputSample) {
  return frameIndex < 2 ? inputFrame - HALF_SIZE + HALF_SIZE * frameIndex
                        : outputSample - HALF_SIZE + HALF_SIZE * (frameIndex - 2);
}

// The stages that one source file of the filter runs for another.

// A new correction curve for input position inputFrame [input frames] and output sample outputSample,
// from the two source frames there and the note frames of frames: the curve before it becomes
// work.curves.previous, the new one work.curves.current.
void recomputeCorrection(FilterRun& run, int inputFrame, int outputSample, const TargetFrames& frames);

// The waiting samples into the voice buffer.
void flushDelayed(const FilterRun& run);

// The waiting voice block alone, at the end of the note.
void flushVoiceBlock(const FilterRun& run);

// The voice block at output sample blockStart (a multiple of 512), weighted per bin by weights and rescaled
// to its total magnitude. Only the real part of the inverse transform is kept, which is the inverse of the
// weighted spectrum's conjugate-symmetric part X[k] (w[k] + w[1024 - k]) / 2; two such real frames share one
// inverse as real and imaginary part. The spectra of real frames are kept as their bins 0 ... 512. Gain,
// estimated from the measured cost of the transforms: this function's 87 transforms take 7.9 % of the demo
// note's instructions (callgrind_annotate --tree=caller), one per block; a block of its own would take two.
void filterVoiceBlock(const FilterRun& run, int blockStart, const double* weights);

// The voice's weights of a block at inputPhase: the current curve blended with the one before.
void blendCurves(FilterWork& work, int inputPhase);

// The breath block at output sample blockStart, when the breath is filtered. With x on, blocks whose
// crossover came out 0 pass the breath with gain 1, keeping the overlap running.
void processBreathBlock(const FilterRun& run, int blockStart);

// One frame of 1024 values through the filter as a whole: windowed, transformed, every bin k times
// weights[k], transformed back, and the real part times the window into out (1024 values); with rescale also
// times the frame's scale (its total magnitude over its weighted total, 1 when that is 0).
void filterWholeFrame(const FilterRun& run, const double* frame, const double* weights, bool rescale,
                      double* out);

}  // namespace filter_run
