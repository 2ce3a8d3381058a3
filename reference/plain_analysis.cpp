/*
 * Estimates a pitch for each 256-frame step of a sample and refines the list in place. A first
 * pass takes a rough pitch from the autocorrelation and checks it on the frequency grid nearby. A
 * second pass uses the weighted average of the first to repair or drop frames far from it, and a
 * third compares two stretches of the splined signal about one period apart. A low-pitched list is
 * smoothed at the end. Each pass reads what the one before left, with 55.0 as the mark of a frame
 * without pitch, so their order matters.
 */
#include "reference/plain_analysis.h"

#include <algorithm>
#include <cmath>

#include "analysis/pitch_detector.h"
#include "dsp/spline.h"

// Reads x up to index n + lags - 2, so x must hold n + lags - 1 values.
void plainWeightedAutocorrelation(const double* x, int n, int lags, double* r) {
  const double twoPi = std::atan(1.0) * 8.0;
  std::vector<double> w(n);
  for (int j = 0; j < n; ++j) {
    w[j] = 0.5 * std::cos(j * twoPi / n) + 0.5;
  }
  for (int lag = 0; lag < lags; ++lag) {
    double sum = 0.0;
    for (int j = 0; j < n; ++j) {
      sum = sum + x[j] * x[j + lag] * w[j];
    }
    r[lag] = sum * (1.0 / n / n);
  }
}

double plainScaleSpectrum(const double* block, int length, int lo, int hi, int sampleRate,
                          const ScaleTable& scale, double* spectrum) {
  const int centre = length / 2;
  const double omega0 = 6.28318530717958 / sampleRate;
  double largest = 0.0;
  for (int a = lo; a < hi; ++a) {
    const int w = scale.windowLength[a];
    const double omega = omega0 * scale.frequency[a];
    double re = 0.0;
    double im = 0.0;
    // The Hann window spans 2w terms around the block's centre. Terms outside the block are
    // skipped while the divisor below stays w, so a window wider than the block gives a lower
    // value.
    for (int i = -w; i < w; ++i) {
      const int p = centre + i;
      if (p < 0 || p >= length) {
        continue;
      }
      const double h = 0.5 * std::cos(i * 3.14159265358979 / w) + 0.5;
      const double v = h * block[p];
      re = re + std::cos(i * omega) * v;
      im = im - std::sin(i * omega) * v;
    }
    spectrum[a] = std::sqrt((re * re + im * im) / w);
    if (spectrum[a] > largest) {
      largest = spectrum[a];
    }
  }
  return largest;
}

int plainCheckOnScale(const double* block, int lo, int hi, int sampleRate, const ScaleTable& scale) {
  std::vector<double> spectrum(SCALE_SIZE, 0.0);
  const double largest =
      plainScaleSpectrum(block, ANALYSIS_BLOCK_LENGTH, lo, hi, sampleRate, scale, spectrum.data());
  return pickFirstPeak(spectrum.data(), lo, hi, 0.2 * largest);
}

// Level is set before a candidate is chosen, so frames without pitch carry one too. Candidate 0
// counts as no pitch.
double plainDetectFramePitch(const double* block, int sampleRate, double& level) {
  std::vector<double> r(CORRELATION_LENGTH, 0.0);
  plainWeightedAutocorrelation(block, CORRELATION_LENGTH, CORRELATION_LENGTH, r.data());
  level = r[0];
  CorrelationCandidates candidates;
  const int n = listCorrelationPeaks(r.data(), CORRELATION_LENGTH, sampleRate, candidates);
  const int k = chooseCandidate(candidates.candidateHz, candidates.candidateStrength, n);
  return k > 0 ? candidates.candidateHz[k] : 0.0;
}

namespace {

// The spline's evaluation (as evaluateSpline) in block coordinates.
double splineAt(const double* y, const double* linear, const double* quadratic, const double* cubic, int knot,
                double t) {
  return ((t * cubic[knot] + quadratic[knot]) * t + linear[knot]) * t + y[knot];
}

}  // namespace

// The lags run in 256 equal steps from a semitone below the period to a semitone above it. The two
// windows lie symmetrically about knot 1536, and a lag above 2048 would read before the block.
void plainPeriodScores(const double* y, const double* linear, const double* quadratic, const double* cubic,
                       double period, double* scores) {
  const double lowest = period * 0.9438743126817;
  const double step = (period * 1.0594630943593 - lowest) / 256;
  for (int s = 0; s <= 256; ++s) {
    const double lag = lowest + s * step;
    const double p1 = (3072 - lag) / 2;
    const double p2 = p1 + lag;
    double xy = 0.0;
    double ad = 0.0;
    for (int j = -512; j <= 511; ++j) {
      const double u =
          splineAt(y, linear, quadratic, cubic, static_cast<int>(std::floor(p1)) + j, p1 - std::floor(p1));
      const double w =
          splineAt(y, linear, quadratic, cubic, static_cast<int>(std::floor(p2)) + j, p2 - std::floor(p2));
      xy = xy + u * w;
      ad = ad + std::fabs(u - w);
    }
    // The 0.01 keeps the quotient finite when both windows are identical and ad is 0.
    scores[s] = (xy / 1024) / (ad + 0.01);
  }
}

double plainRefineFrequency(const double* y, const double* linear, const double* quadratic,
                            const double* cubic, int sampleRate, double f) {
  const double period = sampleRate / f;
  double scores[257];
  plainPeriodScores(y, linear, quadratic, cubic, period, scores);
  const double lowest = period * 0.9438743126817;
  const double step = (period * 1.0594630943593 - lowest) / 256;
  double best = -32768.0;
  int peak = -1;
  // Climbs from the middle towards longer lags until the score first falls; the score before the
  // fall is the peak.
  for (int s = 128; s <= 256; ++s) {
    if (best > scores[s]) {
      peak = s - 1;
      break;
    }
    best = scores[s];
  }
  // The downward walk starts with the best score of the upward one. If that already beats the
  // middle score it stops at once and the upward peak stands; otherwise a peak on the shorter side
  // replaces it.
  for (int s = 128; s >= 0; --s) {
    if (best > scores[s]) {
      if (s < 128) {
        peak = s + 1;
      }
      break;
    }
    best = scores[s];
  }
  // Without a fall on either walk f is kept. Step 128 is not quite the period itself but 1.00167
  // times it, so a peak there turns 220 Hz into about 219.63 Hz.
  return peak < 0 ? f : sampleRate / (lowest + peak * step);
}

namespace {

struct PlainSums {
  double sum = 0.0;
  double weightSum = 0.0;
};

// A frame weighs by its squared level and by how close the six frames before it are. An equal
// neighbour gives the factor 1, and at 225 Hz one 15 Hz away gives 225 / (225 + 225) = 0.5. A
// missing neighbour counts as 0 Hz.
void plainAccumulate(const FrequencyList& list, int i, PlainSums& sums) {
  const double f = list.frequencies[i];
  if (!(55.0 < f && f < 1000.0)) {
    return;
  }
  double w = list.levels[i] * list.levels[i] * (1.0 / 32768);
  for (int m = 0; m <= 5; ++m) {
    const double q =
        i > m ? f / ((list.frequencies[i - m - 1] - f) * (list.frequencies[i - m - 1] - f) + f) : 1 / (f + 1);
    w = w * q;
  }
  sums.sum = sums.sum + f * w;
  sums.weightSum = sums.weightSum + w;
}

}  // namespace

void plainAnalyseFrequencies(const std::vector<int16_t>& samples, int totalFrames, int sampleRate,
                             int channels, const ScaleTable& scale, double smoothingThreshold,
                             FrequencyList& list, std::vector<int>& gridIndex) {
  const int frames = totalFrames / 256;
  list.count = frames + 1;
  list.frequencies.assign(frames + 2, 55.0);
  list.levels.assign(frames + 2, 0.0);
  gridIndex.assign(frames + 2, 0);
  std::vector<double> block(3072, 0.0);
  PlainSums sums;

  for (int i = 0; i <= frames; ++i) {
    // Puts sample 1536 of the block at frame 256 i + 128, the middle of the step.
    convertSamples(block.data(), samples, channels, 256 * i - 1408, 3072);
    double level = 0.0;
    const double f = plainDetectFramePitch(block.data(), sampleRate, level);
    list.levels[i] = level;
    gridIndex[i] = 0;
    if (f > 0) {
      const int k = nearestScaleIndex(scale, f);
      // Grid index 0 is kept for frames without pitch, so searches start at 1 or later. A result
      // at the lower edge is not accepted as a peak.
      const int lo = std::max(k - 8, 1);
      const int hi = std::min(k + 8, 901);
      const int r = plainCheckOnScale(block.data(), lo, hi, sampleRate, scale);
      gridIndex[i] = (r == lo || r == 0) ? 0 : r;
    }
    list.frequencies[i] = scale.frequency[gridIndex[i]];
    plainAccumulate(list, i, sums);
  }

  const double a = sums.weightSum == 0 ? 55.0 : sums.sum / sums.weightSum;
  const int K = nearestScaleIndex(scale, a);
  const int LO = std::max(K - 50, 1);
  const int HI = std::min(K + 50, 901);
  // The sums start again because the second average must come from the corrected frames.
  sums = PlainSums{};
  for (int i = 0; i <= frames; ++i) {
    // The entry before i is already corrected here, while the one after it still holds the first
    // pass's result. The spare last entry is 0 and so out of range.
    const int cur = gridIndex[i];
    const int nx = gridIndex[i + 1];
    if (LO <= cur && cur <= HI) {
    } else if ((i == 0 && nx == 0) ||
               (i > 0 && !(LO <= gridIndex[i - 1] && gridIndex[i - 1] <= HI) && !(LO <= nx && nx <= HI))) {
      list.frequencies[i] = 55.0;
      gridIndex[i] = 0;
    } else if (LO <= nx && nx <= HI) {
      // The next frame is in range, so the pitch is traced backwards from it. With nx = 200, frame
      // i is searched from 170 to 229; the walk ends at an earlier frame whose index already lies
      // in 170 to 230, otherwise that frame is searched around the new result.
      int lo2 = LO;
      int hi2 = HI;
      int v = nx;
      int m = i;
      while (m >= 0) {
        if (lo2 <= gridIndex[m] && gridIndex[m] <= hi2) {
          break;
        }
        lo2 = std::max(v - 30, 1);
        hi2 = std::min(v + 30, 901);
        convertSamples(block.data(), samples, channels, 256 * m - 1408, 3072);
        const int r = plainCheckOnScale(block.data(), lo2, hi2, sampleRate, scale);
        if (r == lo2) {
          list.frequencies[m] = 55.0;
          gridIndex[m] = 0;
          break;
        }
        gridIndex[m] = r;
        list.frequencies[m] = scale.frequency[r];
        v = r;
        m = m - 1;
      }
    } else {
      convertSamples(block.data(), samples, channels, 256 * i - 1408, 3072);
      const int r = plainCheckOnScale(block.data(), LO, HI, sampleRate, scale);
      if (r == LO || r == 0) {
        list.frequencies[i] = 55.0;
        gridIndex[i] = 0;
      } else {
        gridIndex[i] = r;
        list.frequencies[i] = scale.frequency[r];
      }
    }
    plainAccumulate(list, i, sums);
  }
  list.average = (sums.weightSum == 0 || sums.sum == 0) ? 55.0 : sums.sum / sums.weightSum;

  std::vector<double> linear(3072), quadratic(3072), cubic(3072);
  for (int i = 0; i <= frames; ++i) {
    if (list.frequencies[i] == 55.0) {
      continue;
    }
    // Starts 128 frames earlier than the blocks above, so the centre falls on frame 256 i, where
    // the list entry belongs.
    convertSamples(block.data(), samples, channels, 256 * i - 1536, 3072);
    buildSplineCoefficients(block.data(), 3072, linear.data(), quadratic.data(), cubic.data());
    list.frequencies[i] = plainRefineFrequency(block.data(), linear.data(), quadratic.data(), cubic.data(),
                                               sampleRate, list.frequencies[i]);
  }

  if (list.average < smoothingThreshold) {
    std::vector<double>& f = list.frequencies;
    f[frames + 1] = f[frames];
    // Smoothed values go to a separate list so that each entry is averaged from unsmoothed
    // neighbours. A 210 Hz entry among 200 Hz ones becomes 200 + 10 / 3.732 = 202.68 Hz.
    std::vector<double> smoothed(frames + 2, 0.0);
    for (int i = 0; i <= frames + 1; ++i) {
      // A neighbour without pitch counts as the average, so that 55.0 does not pull voiced entries
      // down.
      auto g = [&](int k) { return f[k] == 55.0 ? list.average : f[k]; };
      if (f[i] == 55.0) {
        smoothed[i] = 55.0;
        continue;
      }
      double acc = f[i];
      double weight = 1.0;
      if (i >= 1) {
        acc += 0.866025404 * g(i - 1);
        weight += 0.866025404;
      }
      if (i >= 2) {
        acc += 0.5 * g(i - 2);
        weight += 0.5;
      }
      if (i <= frames) {
        acc += 0.866025404 * g(i + 1);
        weight += 0.866025404;
      }
      if (i <= frames - 1) {
        acc += 0.5 * g(i + 2);
        weight += 0.5;
      }
      smoothed[i] = acc / weight;
    }
    f = smoothed;
  }
  // Repeats the last entry so that a reader blending entries b and b + 1 has a partner for the
  // last step.
  list.frequencies[frames + 1] = list.frequencies[frames];
  list.levels[frames + 1] = list.levels[frames];
}
