/*
 * Provides two independent ways to compute the same Fourier transform: a direct sum in long
 * double, and a simple in-place radix-2 version that reads its twiddles and its reordering from a
 * prepared plan.
 */
#include "reference/plain_fft.h"

#include <cmath>
#include <utility>
#include <vector>

void directDft(int n, int inverse, const std::vector<double>& re, const std::vector<double>& im,
               std::vector<double>& outRe, std::vector<double>& outIm) {
  const long double pi = 3.141592653589793238462643383279502884L;
  const long double sign = inverse != 0 ? 1.0L : -1.0L;
  // The outputs are cleared before the inputs are read, so they must be different vectors.
  outRe.assign(n, 0.0);
  outIm.assign(n, 0.0);
  std::vector<long double> cosine(n);
  std::vector<long double> sine(n);
  for (int m = 0; m < n; ++m) {
    cosine[m] = std::cos(sign * 2.0L * pi * m / n);
    sine[m] = std::sin(sign * 2.0L * pi * m / n);
  }
  for (int k = 0; k < n; ++k) {
    long double sumRe = 0.0L;
    long double sumIm = 0.0L;
    for (int j = 0; j < n; ++j) {
      // Whole turns are dropped so that one table of n angles serves every term. The product is
      // formed in long long because it can exceed an int for large n.
      const int m = static_cast<int>((static_cast<long long>(k) * j) % n);
      const long double c = cosine[m];
      const long double s = sine[m];
      sumRe += re[j] * c - im[j] * s;
      sumIm += re[j] * s + im[j] * c;
    }
    const long double scale = inverse != 0 ? 1.0L / n : 1.0L;
    outRe[k] = static_cast<double>(sumRe * scale);
    outIm[k] = static_cast<double>(sumIm * scale);
  }
}

void plainRadix2Fft(const FftPlan& plan, int inverse, std::vector<double>& re, std::vector<double>& im) {
  const int n = plan.size;
  for (int i = 0; i < n; ++i) {
    const int j = plan.bitReversal[i];
    // Swapping only when j > i exchanges each pair once; a second swap would undo it.
    if (j > i) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  const double sign = inverse != 0 ? 1.0 : -1.0;
  for (int span = 1; span < n; span *= 2) {
    const int step = n / (2 * span);
    for (int start = 0; start < n; start += 2 * span) {
      for (int j = 0; j < span; ++j) {
        // The cosine is the sine a quarter turn on. For n = 8, span 2 and j = 1, the sine is entry
        // 2 and the cosine entry 4.
        const double c = plan.sineTable[j * step + n / 4];
        const double s = sign * plan.sineTable[j * step];
        const int a = start + j;
        const int b = a + span;
        const double r = re[b] * c - im[b] * s;
        const double m = re[b] * s + im[b] * c;
        // Entry b is written first because both results need the old value of a.
        re[b] = re[a] - r;
        im[b] = im[a] - m;
        re[a] += r;
        im[a] += m;
      }
    }
  }
  if (inverse != 0) {
    for (int i = 0; i < n; ++i) {
      re[i] *= 1.0 / n;
      im[i] *= 1.0 / n;
    }
  }
}
