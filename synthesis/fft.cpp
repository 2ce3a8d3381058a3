#include "synthesis/fft.h"

#include <cmath>
#include <new>

namespace {

constexpr double TWO_PI = 6.283185307179586;

bool isPowerOfTwoFromFour(int n) {
  return n >= 4 && (n & (n - 1)) == 0;
}

// sin(2 pi i / n) for i = 0 ... n/8 and cos(2 pi i / n) at n/4 - i, then the second quarter mirrored from the
// first and the third the first negated.
void fillSineTable(double* table, int n) {
  const int quarter = n / 4;
  for (int i = 0; i <= n / 8; ++i) {
    const double angle = TWO_PI * i / n;
    table[i] = std::sin(angle);
    table[quarter - i] = std::cos(angle);
  }
  for (int i = 0; i < quarter; ++i) {
    table[n / 2 - i] = table[i];
    table[i + n / 2] = -table[i];
  }
}

// Incremental bit reversal: from the running value subtract n/2, n/4, ... while the subtrahend is not greater
// than it, then add the first one that is greater.
void fillBitReversal(int* table, int n) {
  int value = 0;
  table[0] = 0;
  for (int i = 1; i < n; ++i) {
    int subtrahend = n / 2;
    while (subtrahend <= value) {
      value -= subtrahend;
      subtrahend /= 2;
    }
    value += subtrahend;
    table[i] = value;
  }
}

// The twiddles of each stage, contiguous: the stage of span s uses entries j * n / (2 s) of the sine table.
void fillTwiddles(const FftPlan& plan) {
  const int n = plan.size;
  for (int span = 1; span < n; span *= 2) {
    const int step = n / (2 * span);
    for (int j = 0; j < span; ++j) {
      plan.twiddleSin[span - 1 + j] = plan.sineTable[j * step];
      plan.twiddleCos[span - 1 + j] = plan.sineTable[j * step + n / 4];
    }
  }
}

}  // namespace

int createFftPlan(FftPlan& plan, int n) {
  plan = FftPlan{};
  if (!isPowerOfTwoFromFour(n)) {
    return FFT_BAD_SIZE;
  }
  plan.size = n;
  plan.sineTable = new (std::nothrow) double[3 * n / 4];
  plan.bitReversal = new (std::nothrow) int[n];
  plan.twiddleCos = new (std::nothrow) double[n - 1];
  plan.twiddleSin = new (std::nothrow) double[n - 1];
  if (plan.sineTable == nullptr || plan.bitReversal == nullptr || plan.twiddleCos == nullptr ||
      plan.twiddleSin == nullptr) {
    releaseFftPlan(plan);
    return FFT_NO_MEMORY;
  }
  fillSineTable(plan.sineTable, n);
  fillBitReversal(plan.bitReversal, n);
  fillTwiddles(plan);
  return FFT_OK;
}

void runFft(const FftPlan& plan, int inverse, double* re, double* im) {
  const int n = plan.size;
  for (int i = 0; i < n; ++i) {
    const int j = plan.bitReversal[i];
    if (j > i) {
      const double r = re[i];
      re[i] = re[j];
      re[j] = r;
      const double m = im[i];
      im[i] = im[j];
      im[j] = m;
    }
  }
  // Span 1: the twiddle is 1.
  for (int i = 0; i < n; i += 2) {
    const double r = re[i + 1];
    const double m = im[i + 1];
    re[i + 1] = re[i] - r;
    im[i + 1] = im[i] - m;
    re[i] += r;
    im[i] += m;
  }
  // Forward: w = cos - i sin; inverse: w = cos + i sin.
  const double sign = inverse != 0 ? 1.0 : -1.0;
  for (int span = 2; span < n; span *= 2) {
    const double* cosine = plan.twiddleCos + span - 1;
    const double* sine = plan.twiddleSin + span - 1;
    for (int start = 0; start < n; start += 2 * span) {
      double* re0 = re + start;
      double* im0 = im + start;
      double* re1 = re0 + span;
      double* im1 = im0 + span;
      for (int j = 0; j < span; ++j) {
        const double c = cosine[j];
        const double s = sign * sine[j];
        const double r = re1[j] * c - im1[j] * s;
        const double m = re1[j] * s + im1[j] * c;
        re1[j] = re0[j] - r;
        im1[j] = im0[j] - m;
        re0[j] += r;
        im0[j] += m;
      }
    }
  }
  if (inverse != 0) {
    const double scale = 1.0 / n;  // a power of two: the scaling is exact
    for (int i = 0; i < n; ++i) {
      re[i] *= scale;
      im[i] *= scale;
    }
  }
}

void releaseFftPlan(FftPlan& plan) {
  delete[] plan.sineTable;
  delete[] plan.bitReversal;
  delete[] plan.twiddleCos;
  delete[] plan.twiddleSin;
  plan = FftPlan{};
}
