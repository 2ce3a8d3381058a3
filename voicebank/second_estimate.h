#pragma once

#include <cstdint>
#include <vector>

// A second pitch estimate of a sample, made differently from the analysis of analysis/ so that the two fail
// differently: the analysis picks a period on a scale spectrum and refines it over a long block, this one
// works on a shortened copy of the sample in the time domain with a difference function, normalised by its
// cumulative mean, takes the first clear dip (the shortest period that fits) and decides voicing by how deep
// that dip is and how loud the stretch is. --check compares the two (voicebank/list_check.h).

// The copy's rate is the sample rate divided by the largest power of two that keeps it at this or above
// [Hz]: 8 kHz holds every f0 up to SECOND_HIGH_HZ with a period of at least seven samples, and a quarter of
// the 44.1 kHz work.
constexpr int SECOND_MIN_RATE = 8000;
// The f0 range searched [Hz]: from below the lowest sung notes (and a creaky voice's halved f0) to above
// the highest.
constexpr double SECOND_LOW_HZ = 60.0;
constexpr double SECOND_HIGH_HZ = 1100.0;
// The window of one entry [s], rounded up to whole entry steps of the copy: at least one period of
// SECOND_LOW_HZ and short enough to follow a jump within a few entries.
constexpr double SECOND_WINDOW_SECONDS = 0.023;
// The normalised difference at a period: 0 for a perfectly periodic stretch, about 1 for noise. The first
// dip below SECOND_DIP_THRESHOLD is the period (a deeper one at a multiple of it is the same voice); a
// periodic voice with breath noise stays below SECOND_PERIODIC_DIP, noise and breath alone lie above
// SECOND_APERIODIC_DIP, and between the two the estimate takes no side.
constexpr double SECOND_DIP_THRESHOLD = 0.15;
constexpr double SECOND_PERIODIC_DIP = 0.25;
constexpr double SECOND_APERIODIC_DIP = 0.5;
// An entry whose window is this far below the sample's loudest [dB], or below SECOND_SILENT_DBFS, is
// silent: room noise and reverb tails, too quiet for any voice to be judged.
constexpr double SECOND_SILENT_BELOW_LOUDEST_DB = 45.0;
constexpr double SECOND_SILENT_DBFS = -70.0;

enum SecondVoicing {
  SECOND_SILENT = 0,     // too quiet to judge
  SECOND_APERIODIC = 1,  // loud enough, but no period (noise, breath, a consonant)
  SECOND_UNSURE = 2,     // a period, but not clearly (between SECOND_PERIODIC_DIP and SECOND_APERIODIC_DIP)
  SECOND_PERIODIC = 3,   // a clear period: hz holds it
};

// The second estimate, one value per list entry (entry i belongs to input frame 256 i).
struct SecondEstimate {
  std::vector<double> hz;       // the period's frequency [Hz] where SECOND_PERIODIC or SECOND_UNSURE, else 0
  std::vector<double> dip;      // the normalised difference at the chosen period, 0 ... about 1.5
  std::vector<double> levelDb;  // the window's mean square [dB relative to a full-scale square wave]
  std::vector<int> voicing;     // a SecondVoicing
  double loudestDb = -200.0;    // the highest levelDb
};

// The sample's first channel reduced to the copy's rate, as the difference function reads it.
struct ReducedSample {
  std::vector<double> x;  // the copy: whole numbers [16-bit units], as many as the sample's frames / factor
  int factor = 1;         // sample rate / copy rate, a power of two
  int rate = 0;           // the copy's rate [Hz], sample rate / factor rounded down
  int hop = 0;            // copy samples per list entry: 256 / factor
  int width = 0;          // the window [copy samples], a multiple of hop
  int shortestLag = 2;    // the lags searched [copy samples], shortestLag ... longestLag
  int longestLag = 2;
  int offset = 0;  // entry i's window starts at copy sample i * hop + offset (< 0)
};

// Low-pass filters and shortens samples[0 ... totalFrames - 1] (one channel, 16-bit units) at sampleRate
// [Hz, >= 1] into reduced, rounding each value to a whole number, and sets the window and lag layout.
void reduceSample(const int16_t* samples, int totalFrames, int sampleRate, ReducedSample& reduced);

// The difference function of entries first ... first + count - 1:
//   rows[(i - first) * (longestLag + 1) + lag] = sum over j of (x[a + j] - x[a + j + lag])^2,
//   j = 0 ... width - 1, a = i * hop + offset, for lag = 0 ... longestLag (x is 0 outside the copy); lag 0
//   holds the sum of x[a + j]^2 instead, the window's energy. rows is sized here; first >= 0.
// Every term and sum is a whole number below 2^53, so the result is exact in any order.
// Speed: the squares of one lag are summed once per hop-long block and each window adds its width / hop
// blocks, so a lag costs one pass over the copy instead of width / hop passes: 0.49 ms in place of the plain
// sums' 4.2 ms per second of a 44.1 kHz sample (bench/second_estimate_bench.cpp, BM_SecondEstimateRows*);
// the whole estimate takes 0.86 ms per second, beside the analysis's 4.6 ... 6.3 ms (BM_AnalyseFast).
// Reference: reference/plain_second_estimate.h plainDifferenceRows();
// SecondEstimate.DifferenceRowsMatchThePlainSums holds them together bit for bit.
void differenceRows(const ReducedSample& reduced, int first, int count, std::vector<double>& rows);

// Entries whose difference rows are made at a time: the rows of a long sample would otherwise take 1.5 kB
// per entry (15 MB a minute at 44.1 kHz); 1024 entries keep them at 1.5 MB.
constexpr int SECOND_ENTRIES_AT_A_TIME = 1024;

// The second estimate of a sample: reduceSample, differenceRows (SECOND_ENTRIES_AT_A_TIME entries at a
// time), then per entry the normalised difference,
// its first dip under SECOND_DIP_THRESHOLD (else its lowest point) refined by a parabola, and the voicing.
//   samples: one channel, at least totalFrames values [16-bit units]; totalFrames >= 0
//   sampleRate: [Hz, >= 1]; count: list entries, >= 0 (totalFrames / 256 + 1 for a frequency list)
// estimate's arrays get count entries each.
void estimateSecondPitch(const int16_t* samples, int totalFrames, int sampleRate, int count,
                         SecondEstimate& estimate);
