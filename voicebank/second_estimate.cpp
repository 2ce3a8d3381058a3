/*
 * Estimates pitch, loudness and voicing for each list entry from a low-passed, shortened copy of
 * the sample. The copy's layout (step, window, lag range) is fixed first, and the later steps
 * index by it. Difference rows are then made in batches, and each row yields a level and a refined
 * lag with its dip. Voicing is decided in a second pass, because the silence limit depends on the
 * loudest entry of the whole sample.
 */
#include "voicebank/second_estimate.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr int FILTER_TAPS_PER_FACTOR = 8;  // half the low-pass's taps per step of the reduction factor
// Just under 0.5, the highest frequency the copy can hold, to limit what folds back when samples
// are dropped.
constexpr double FILTER_CUTOFF = 0.45;     // the low-pass's edge, as a share of the copy's rate
constexpr double FULL_SCALE_SQUARE = 32768.0 * 32768.0;

// Exact only because factor is a power of two no larger than 256; a factor of 4 gives 64.
int entryStep(int factor) {
  return 256 / factor;
}

// The low-pass taps h[0 ... 2 half], a Hann-windowed sinc summing to 1.
std::vector<double> lowPassTaps(int factor) {
  const int half = FILTER_TAPS_PER_FACTOR * factor;
  std::vector<double> taps(2 * half + 1);
  const double cutoff = FILTER_CUTOFF / factor;  // [cycles per input frame]
  double sum = 0.0;
  for (int k = -half; k <= half; ++k) {
    const double sinc = k == 0 ? 1.0 : std::sin(2.0 * PI * cutoff * k) / (2.0 * PI * cutoff * k);
    // Dividing by half + 1 puts the window's zeros just outside the taps, so the outermost taps
    // still count.
    const double window = 0.5 + 0.5 * std::cos(PI * k / (half + 1));
    taps[k + half] = sinc * window;
    sum += taps[k + half];
  }
  // A sum of 1 leaves a constant signal unchanged, so levels measured on the copy hold for the
  // sample.
  for (double& tap : taps) {
    tap /= sum;
  }
  return taps;
}

// The dip of one entry's row: the lag [copy samples, refined] and the normalised difference there.
void pickPeriod(const double* row, const ReducedSample& reduced, std::vector<double>& normalised, double& lag,
                double& dip) {
  const int longest = reduced.longestLag;
  double running = 0.0;
  normalised[0] = 1.0;
  // Each difference is divided by the mean of those up to its lag: differences 4 and 2 give 2 * 2
  // / 6 = 0.67 at lag 2. Lag 0 is left out because its slot holds the energy.
  for (int tau = 1; tau <= longest; ++tau) {
    running += row[tau];
    // In digital silence the sum stays 0; the value 1 then means no dip and avoids dividing by
    // zero.
    normalised[tau] = running > 0.0 ? row[tau] * tau / running : 1.0;
  }
  int best = -1;
  for (int tau = reduced.shortestLag; tau <= longest; ++tau) {
    if (normalised[tau] < SECOND_DIP_THRESHOLD) {
      best = tau;
      // From the first lag under the threshold, walk down to the bottom of that dip: 0.14, 0.08,
      // 0.05, 0.09 stops at 0.05.
      while (best < longest && normalised[best + 1] < normalised[best]) {
        ++best;
      }
      break;
    }
  }
  if (best < 0) {
    best = reduced.shortestLag;
    for (int tau = reduced.shortestLag + 1; tau <= longest; ++tau) {
      // The strict comparison keeps the shortest lag on a tie.
      best = normalised[tau] < normalised[best] ? tau : best;
    }
  }
  dip = normalised[best];
  lag = best;
  // The parabola needs a neighbour on both sides, so a lag at the end of the range stays whole.
  if (best > 1 && best < longest) {
    const double before = normalised[best - 1];
    const double after = normalised[best + 1];
    const double curvature = before - 2.0 * dip + after;
    if (curvature > 0.0) {
      // With 0.3, 0.1, 0.2 around the lowest point, curvature is 0.3, the shift 0.17 towards the
      // lower neighbour, and the dip falls to about 0.096. The clamp below matters where the
      // chosen lag is the edge of the range rather than a true minimum.
      const double shift = 0.5 * (before - after) / curvature;
      lag = best + std::clamp(shift, -0.5, 0.5);
      dip = std::max(0.0, dip - 0.25 * (before - after) * shift);
    }
  }
}

}  // namespace

void reduceSample(const int16_t* samples, int totalFrames, int sampleRate, ReducedSample& reduced) {
  int factor = 1;
  // At 44100 Hz, 22050 and 11025 pass and 5512 does not, so factor is 4. The cap of 256 keeps the
  // entry step at 1 or more.
  while (factor < 256 && sampleRate / (2 * factor) >= SECOND_MIN_RATE) {
    factor *= 2;
  }
  reduced.factor = factor;
  reduced.rate = sampleRate / factor;
  reduced.hop = entryStep(factor);
  reduced.shortestLag = std::max(2, static_cast<int>(reduced.rate / SECOND_HIGH_HZ));
  // Kept above shortestLag so there is a range to search even at very low rates. At a copy rate of
  // 11025 Hz the lags are 10 to 183.
  reduced.longestLag = std::max(reduced.shortestLag + 1, static_cast<int>(reduced.rate / SECOND_LOW_HZ));
  const int blocks =
      std::max(1, static_cast<int>(std::ceil(SECOND_WINDOW_SECONDS * reduced.rate / reduced.hop)));
  reduced.width = blocks * reduced.hop;
  // Centres everything an entry reads, window plus longest lag, on its own frame: width 256 and
  // lag 183 give -219.
  reduced.offset = -((reduced.width + reduced.longestLag) / 2);

  const int length = std::max(0, totalFrames) / factor;
  reduced.x.assign(length, 0.0);
  if (factor == 1) {
    for (int m = 0; m < length; ++m) {
      reduced.x[m] = samples[m];
    }
    return;
  }
  const std::vector<double> taps = lowPassTaps(factor);
  const int half = static_cast<int>(taps.size() / 2);
  for (int m = 0; m < length; ++m) {
    const int centre = m * factor;
    // Taps reaching past either end of the sample are skipped, which treats the outside as zeros.
    const int first = std::max(0, centre - half);
    const int last = std::min(totalFrames - 1, centre + half);
    double sum = 0.0;
    for (int n = first; n <= last; ++n) {
      sum += taps[n - centre + half] * samples[n];
    }
    // Whole numbers keep the squares and sums exact; differenceRows relies on that when it adds
    // and subtracts blocks.
    reduced.x[m] = std::nearbyint(sum);
  }
}

void differenceRows(const ReducedSample& reduced, int first, int count, std::vector<double>& rows) {
  const int stride = reduced.longestLag + 1;
  rows.assign(static_cast<size_t>(std::max(0, count)) * stride, 0.0);
  if (count <= 0) {
    return;
  }
  const int hop = reduced.hop;
  const int blocksPerWindow = reduced.width / hop;
  // Neighbouring windows share all but one block, so 1024 entries of 4 blocks need 1027.
  const int blocks = count + blocksPerWindow - 1;
  // The part of the copy these windows read, with zeros where they reach past its ends, so the sums need
  // no bounds: padded[k] is copy sample start + k.
  const long long start = static_cast<long long>(first) * hop + reduced.offset;
  // The extra stride covers the last block's reads at the longest lag.
  const size_t paddedLength = static_cast<size_t>(blocks) * hop + stride;
  std::vector<double> padded(paddedLength, 0.0);
  const long long copyLength = static_cast<long long>(reduced.x.size());
  // For first = 0 start is negative, so copying begins at k = -start and the zeros before it stay.
  for (long long k = std::max(0LL, -start);
       k < static_cast<long long>(paddedLength) && start + k < copyLength; ++k) {
    padded[static_cast<size_t>(k)] = reduced.x[static_cast<size_t>(start + k)];
  }
  std::vector<double> blockSums(blocks);
  for (int lag = 0; lag < stride; ++lag) {
    const double* x = padded.data();
    for (int k = 0; k < blocks; ++k) {
      const double* block = x + static_cast<size_t>(k) * hop;
      double sum = 0.0;
      if (lag == 0) {
        for (int j = 0; j < hop; ++j) {
          sum += block[j] * block[j];
        }
      } else {
        for (int j = 0; j < hop; ++j) {
          const double difference = block[j] - block[j + lag];
          sum += difference * difference;
        }
      }
      blockSums[k] = sum;
    }
    // Starts with all but the newest block of the first window. Each entry then adds its newest
    // block, stores the sum and takes off its oldest, so with 4 blocks entry 0 covers 0 to 3 and
    // entry 1 covers 1 to 4.
    double window = 0.0;
    for (int k = 0; k < blocksPerWindow - 1; ++k) {
      window += blockSums[k];
    }
    for (int i = 0; i < count; ++i) {
      window += blockSums[i + blocksPerWindow - 1];
      rows[static_cast<size_t>(i) * stride + lag] = window;
      window -= blockSums[i];
    }
  }
}

void estimateSecondPitch(const int16_t* samples, int totalFrames, int sampleRate, int count,
                         SecondEstimate& estimate) {
  count = std::max(0, count);
  // These defaults, silent with no pitch, are the result when the function returns early.
  estimate.hz.assign(count, 0.0);
  estimate.dip.assign(count, 1.0);
  estimate.levelDb.assign(count, -200.0);
  estimate.voicing.assign(count, SECOND_SILENT);
  estimate.loudestDb = -200.0;
  if (count == 0 || sampleRate < 1) {
    return;
  }
  ReducedSample reduced;
  reduceSample(samples, totalFrames, sampleRate, reduced);
  std::vector<double> rows;
  const int stride = reduced.longestLag + 1;
  std::vector<double> normalised(stride);
  std::vector<double> lags(count, 0.0);
  for (int first = 0; first < count; first += SECOND_ENTRIES_AT_A_TIME) {
    const int entries = std::min(SECOND_ENTRIES_AT_A_TIME, count - first);
    differenceRows(reduced, first, entries, rows);
    for (int i = first; i < first + entries; ++i) {
      const double* row = rows.data() + static_cast<size_t>(i - first) * stride;
      const double meanSquare = row[0] / reduced.width;
      // An amplitude of 32768 throughout gives 0 dB, a tenth of it -20 dB; zero energy gets -200
      // because its logarithm is not finite.
      estimate.levelDb[i] = meanSquare > 0.0 ? 10.0 * std::log10(meanSquare / FULL_SCALE_SQUARE) : -200.0;
      estimate.loudestDb = std::max(estimate.loudestDb, estimate.levelDb[i]);
      pickPeriod(row, reduced, normalised, lags[i], estimate.dip[i]);
    }
  }
  // The higher limit wins: a loudest entry of -10 dB gives -55, one of -30 dB gives -70.
  const double silentBelow =
      std::max(SECOND_SILENT_DBFS, estimate.loudestDb - SECOND_SILENT_BELOW_LOUDEST_DB);
  for (int i = 0; i < count; ++i) {
    int voicing = SECOND_SILENT;
    if (estimate.levelDb[i] >= silentBelow) {
      // Both comparisons are strict, so a dip of exactly 0.25 or 0.5 is unsure.
      voicing = estimate.dip[i] < SECOND_PERIODIC_DIP    ? SECOND_PERIODIC
                : estimate.dip[i] > SECOND_APERIODIC_DIP ? SECOND_APERIODIC
                                                         : SECOND_UNSURE;
    }
    estimate.voicing[i] = voicing;
    // Relies on the enum's order, in which only unsure and periodic lie at or above SECOND_UNSURE.
    if (voicing >= SECOND_UNSURE && lags[i] > 0.0) {
      // Divides in floating point instead of using reduced.rate, which is rounded down: 16001 Hz
      // halved is 8000.5, not 8000.
      estimate.hz[i] = static_cast<double>(sampleRate) / reduced.factor / lags[i];
    }
  }
}
