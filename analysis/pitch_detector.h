#pragma once

#include <memory>
#include <vector>

#include "analysis/scale_table.h"
#include "common/parallel.h"

// The two measurements the frequency estimation makes on one analysis block (3072 consecutive input samples
// of the first channel, 16-bit units, unscaled; position 1536 is its centre): a coarse pitch from a weighted
// autocorrelation, and a check of it on the ScaleTable grid by a windowed single-frequency transform.

constexpr int ANALYSIS_BLOCK_LENGTH = 3072;  // input samples of one analysis block
constexpr int CORRELATION_LENGTH = 1536;     // N: terms per lag and lags 0 ... N-1 of the autocorrelation
constexpr int CORRELATION_FFT_SIZE = 4096;   // transform size that holds every lag without wrap-around
constexpr int CANDIDATE_CAPACITY = 32;       // entries of the candidate list
constexpr double LOBE_THRESHOLD = 0.2;       // a lobe is where r[lag] > 0.2 r[0]
constexpr double PEAK_THRESHOLD = 0.2;       // checkOnScale: a peak must exceed 0.2 * the range's maximum

// The autocorrelation's lobes: entry 0 is (sample rate, r[0]); entries 1 ... count-1 are lobes in order of
// falling strength.
struct CorrelationCandidates {
  double candidateHz[CANDIDATE_CAPACITY] = {};        // sampleRate / lag, truncated to whole Hz
  double candidateStrength[CANDIDATE_CAPACITY] = {};  // the lobe's largest r value
  int count = 0;                                      // 1 ... 32
};

// The windowed rotation of one grid entry, with h(i) = 0.5 cos(i pi / W) + 0.5 and w = 2 pi frequency /
// sampleRate: windowCos[i-1] = h(i) cos(i w) and windowSin[i-1] = h(i) sin(i w) for the offsets
// i = 1 ... pairs from the block centre (both signs share an entry: h and cos are even, sin odd), and the
// one offset -(pairs + 1) without a partner (-W, or -1536 when the window is longer than the block).
struct GridRotation {
  int pairs = 0;                // min(W, 1536) - 1
  double edgeCos = 0.0;         // h(i) cos(i w) at i = -(pairs + 1)
  double edgeSin = 0.0;         // h(i) sin(i w) at i = -(pairs + 1)
  double* windowCos = nullptr;  // pairs entries, in the table's store
  double* windowSin = nullptr;  // pairs entries, in the table's store
};

// The rotations of every grid entry, shared by a detector and its copies (one per analysis thread). An entry
// is filled when a spectrum first needs it, by whichever detector that is, exactly once: a detector that
// finds it being filled waits for it. The store is taken once at its full size (at most 22 MB); only the
// pages of filled entries are ever touched.
struct GridRotationTable {
  std::vector<GridRotation> entries;  // SCALE_SIZE entries, pairs and pointers set at creation
  std::unique_ptr<double[]> store;    // 2 pairs values per entry
  FillOnceTable states;               // SCALE_SIZE entries
};

// The detector's tables for one sample rate, made once by createPitchDetector and shared by the detector and
// its copies (one per analysis thread): constant once made, except the rotations, which fill as they are
// first needed.
struct DetectorTables {
  std::vector<double> correlationWeight;  // N entries: 0.5 cos(2 pi j / N) + 0.5
  std::vector<double> twiddleRe;          // CORRELATION_FFT_SIZE entries: [h + k] = cos(pi k / h), k < h
  std::vector<double> twiddleIm;          // CORRELATION_FFT_SIZE entries: [h + k] = -sin(pi k / h), k < h
  std::vector<double> splitCos;           // 2048 entries: [reverse11(k)] = cos(2 pi k / 4096)
  std::vector<double> splitSin;           // 2048 entries: [reverse11(k)] = sin(2 pi k / 4096)
  GridRotationTable rotations;
};

// The tables and scratch buffers of the detector for one sample rate, made by createPitchDetector and reused
// for every block of one analysis. A copy made by copyPitchDetector has scratch buffers of its own and shares
// the tables, so copies may run on different threads at once. Caller-owned; refers to the scale it was made
// with, which must outlive it.
struct PitchDetector {
  int sampleRate = 0;                 // [Hz]
  const ScaleTable* scale = nullptr;  // the grid
  std::shared_ptr<DetectorTables> tables;
  std::vector<double> fftRe;           // CORRELATION_FFT_SIZE scratch entries
  std::vector<double> fftIm;           // CORRELATION_FFT_SIZE scratch entries
  std::vector<double> halfRe;          // CORRELATION_FFT_SIZE / 2 scratch entries
  std::vector<double> halfIm;          // CORRELATION_FFT_SIZE / 2 scratch entries
  std::vector<double> correlation;     // N entries: r of the last block
  std::vector<double> spectrum;        // SCALE_SIZE entries: the last grid spectrum
  std::vector<double> foldSum;         // N entries: block[1536 + i] + block[1536 - i] at i - 1
  std::vector<double> foldDifference;  // N entries: block[1536 + i] - block[1536 - i] at i - 1
  std::vector<double> windowScratch;   // 2 N entries
};

// Sizes every buffer of detector and fills its weight and transform tables.
//   scale: the grid, which must outlive detector; sampleRate: [Hz, >= 1]
void createPitchDetector(PitchDetector& detector, const ScaleTable& scale, int sampleRate);

// A detector for another thread: the tables of from, shared, and scratch buffers of its own (sized here, so
// on the thread that calls this).
//   from: made by createPitchDetector (or copied)
void copyPitchDetector(PitchDetector& copy, const PitchDetector& from);

// First estimate of a block.
//   block: ANALYSIS_BLOCK_LENGTH input samples [16-bit units]
//   level: receives r[0] in every case (0.0 for a silent block)
// Returns the chosen candidate's frequency [Hz, whole numbers], or 0.0 when no pitch is found.
// Reference: reference/plain_analysis.h plainDetectFramePitch();
// FrequencyEstimation.FastKernelsMatchOnEveryCorpusFrame holds them together bit for bit, level included.
double detectFramePitch(PitchDetector& detector, const double* block, double& level);

// r[lag] = (sum over j = 0 ... N-1 of x[j] x[j + lag] w[j]) / N / N for lag = 0 ... N-1 (N = 1536), with
// w[j] = 0.5 cos(2 pi j / N) + 0.5.
//   x: ANALYSIS_BLOCK_LENGTH input samples [16-bit units] (x[3071] does not contribute)
//   r: N entries, caller-owned (may be detector.correlation)
// r[0] is summed directly in j order; the other lags come from a 4096-point and a 2048-point transform and
// agree with the direct sums to about 1e-13 of r[0].
// Reference: reference/plain_analysis.h plainWeightedAutocorrelation();
// PitchDetector.AutocorrelationAgreesWithTheDirectSum holds them together (lag 0 bit for bit, the others
// within 1e-12 of r[0]).
void weightedAutocorrelation(PitchDetector& detector, const double* x, double* r);

// Lists the lobes of r[0 ... n-1]: maximal runs of lags >= minLag = max(sampleRate / 1102, 1) with
// r[lag] > 0.2 r[0] that end before lag n-1 (a lobe still open at the end is dropped), at most 31 of them.
//   sampleRate: [Hz]; candidates: filled, entry 0 (sampleRate, r[0]), then the lobes
// Returns candidates.count (1 ... 32).
int listCorrelationPeaks(const double* r, int n, int sampleRate, CorrelationCandidates& candidates);

// Chooses a candidate: the only lobe, the higher of an octave pair, or the lobe whose half and third are
// present among the four strongest.
//   candidateHz [Hz], candidateStrength: n entries each (1 ... 32), as CorrelationCandidates
// Returns the index of the chosen candidate, or 0 for none.
int chooseCandidate(const double* candidateHz, const double* candidateStrength, int n);

// spectrum[a] = sqrt((re^2 + im^2) / W) for grid entries a = lo ... hi-1, the block's raised-cosine windowed
// transform at scale frequency[a] over offsets -W ... W-1 around position 1536 (W = windowLength[a]; offsets
// outside the block are skipped).
//   block: ANALYSIS_BLOCK_LENGTH input samples [16-bit units]
//   lo, hi: grid indices, 1 <= lo < hi <= 901; a range reaching outside 0 ... 900 is cut to it
//   spectrum: SCALE_SIZE entries, caller-owned; entries outside lo ... hi-1 are left alone
// Returns the largest value written (0.0 if none is positive).
// Reference: reference/plain_analysis.h plainScaleSpectrum();
// PitchDetector.GridSpectrumAgreesWithTheDirectTransform holds them together within 1e-12 of the range's
// maximum.
double scaleSpectrum(PitchDetector& detector, const double* block, int lo, int hi, double* spectrum);

// Finds the first climb above threshold within lo ... hi-1 (the value before lo counts as 0.0; a climb stops
// at the first entry that is not higher).
//   spectrum: SCALE_SIZE entries; lo, hi: grid indices, a range reaching outside the entries is cut to them
// Returns the grid index where that climb peaks, or 0 when no climb starts.
int pickFirstPeak(const double* spectrum, int lo, int hi, double threshold);

// scaleSpectrum over lo ... hi-1 followed by pickFirstPeak with 0.2 times its maximum.
// Returns a grid index in lo ... hi-1, or 0.
// Reference: reference/plain_analysis.h plainCheckOnScale();
// FrequencyEstimation.FastKernelsMatchOnEveryCorpusFrame holds them together bit for bit.
int checkOnScale(PitchDetector& detector, const double* block, int lo, int hi);
