#pragma once

// Measurements of a note's spectral envelope, for tests that check where its formants lie.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/fft.h"

// Spectral envelope of signal[from ... to) in dB per bin of a 2048-point transform: the power spectra of
// Hann frames (hop 1024) averaged, their logarithm smoothed by keeping the first 40 cepstral coefficients
// (quefrencies under 0.9 ms, far below the pitch periods of 3 ms and more).
inline std::vector<double> spectralEnvelope(const std::vector<double>& signal, int from, int to) {
  constexpr int FRAME_SIZE = 2048;
  constexpr int LIFTER = 40;
  FftPlan plan;
  EXPECT_EQ(createFftPlan(plan, FRAME_SIZE), FFT_OK);
  std::vector<double> power(FRAME_SIZE, 0.0);
  std::vector<double> re(FRAME_SIZE);
  std::vector<double> im(FRAME_SIZE);
  for (int start = from; start + FRAME_SIZE <= to; start += FRAME_SIZE / 2) {
    for (int i = 0; i < FRAME_SIZE; ++i) {
      re[i] = signal[start + i] * (0.5 - 0.5 * std::cos(2.0 * 3.14159265358979323846 * i / FRAME_SIZE));
      im[i] = 0.0;
    }
    runFft(plan, 0, re.data(), im.data());
    for (int k = 0; k < FRAME_SIZE; ++k) {
      power[k] += re[k] * re[k] + im[k] * im[k];
    }
  }
  for (int k = 0; k < FRAME_SIZE; ++k) {
    re[k] = std::log(power[k] + 1e-3);
    im[k] = 0.0;
  }
  runFft(plan, 1, re.data(), im.data());
  for (int q = LIFTER; q <= FRAME_SIZE - LIFTER; ++q) {
    re[q] = 0.0;
    im[q] = 0.0;
  }
  runFft(plan, 0, re.data(), im.data());
  std::vector<double> envelope(FRAME_SIZE / 2);
  for (int k = 0; k < FRAME_SIZE / 2; ++k) {
    envelope[k] = re[k] * 10.0 / std::log(10.0);
  }
  releaseFftPlan(plan);
  return envelope;
}

// Root mean square difference [dB] of two envelopes between 200 and 4000 Hz, each taken relative to its mean
// there (the filter keeps the level only block by block).
inline double envelopeDistance(const std::vector<double>& a, const std::vector<double>& b) {
  const int low = static_cast<int>(200.0 * 2048 / 44100);
  const int high = static_cast<int>(4000.0 * 2048 / 44100);
  double meanA = 0.0;
  double meanB = 0.0;
  for (int k = low; k <= high; ++k) {
    meanA += a[k];
    meanB += b[k];
  }
  meanA /= high - low + 1;
  meanB /= high - low + 1;
  double sum = 0.0;
  for (int k = low; k <= high; ++k) {
    const double d = (a[k] - meanA) - (b[k] - meanB);
    sum += d * d;
  }
  return std::sqrt(sum / (high - low + 1));
}

// The frequency scale s (0.70 ... 1.90 in steps of 0.01) under which the source envelope, read at k / s,
// matches envelope best between 300 and 3500 Hz: how far the formants have moved.
inline double formantShift(const std::vector<double>& envelope, const std::vector<double>& sourceEnvelope) {
  const int low = static_cast<int>(300.0 * 2048 / 44100);
  const int high = static_cast<int>(3500.0 * 2048 / 44100);
  double bestScale = 0.0;
  double bestDistance = 1e300;
  for (int step = 70; step <= 190; ++step) {
    const double scale = step * 0.01;
    std::vector<double> a;
    std::vector<double> b;
    for (int k = low; k <= high; ++k) {
      const double x = k / scale;
      const int i = static_cast<int>(x);
      a.push_back(envelope[k]);
      b.push_back(sourceEnvelope[i] + (x - i) * (sourceEnvelope[i + 1] - sourceEnvelope[i]));
    }
    double meanA = 0.0;
    double meanB = 0.0;
    for (size_t j = 0; j < a.size(); ++j) {
      meanA += a[j] / static_cast<double>(a.size());
      meanB += b[j] / static_cast<double>(a.size());
    }
    double distance = 0.0;
    for (size_t j = 0; j < a.size(); ++j) {
      distance += ((a[j] - meanA) - (b[j] - meanB)) * ((a[j] - meanA) - (b[j] - meanB));
    }
    if (distance < bestDistance) {
      bestDistance = distance;
      bestScale = scale;
    }
  }
  return bestScale;
}
