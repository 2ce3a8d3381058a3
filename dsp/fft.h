#pragma once

// The 1024-point transform of the formant filter (any power of two from 4 works): an in-place radix-2
// decimation-in-time FFT over two arrays of doubles.

constexpr int FFT_OK = 0;         // plan ready
constexpr int FFT_BAD_SIZE = 1;   // size not a power of two >= 4; nothing allocated
constexpr int FFT_NO_MEMORY = 2;  // a table could not be allocated; the plan is released

// Tables of one transform size, built by createFftPlan and owned by the plan until releaseFftPlan.
struct FftPlan {
  int size = 0;                 // points, a power of two >= 4; 0 = no plan
  double* sineTable = nullptr;  // 3 size / 4 entries: entry k = sin(2 pi k / size); cos is entry k + size / 4
  int* bitReversal = nullptr;   // 2 size entries: the bit-reversed index of each position, then swapCount
                                // pairs (i, j), i < j, of positions the reordering exchanges
  int swapCount = 0;
  double* twiddleCos =
      nullptr;  // size - 1 entries: stage of span s at s - 1 ... 2 s - 2, entry j = cos(pi j / s)
  double* twiddleSin = nullptr;  // the same layout, sin(pi j / s); both copied from sineTable
};

// Fills plan's tables for an n-point transform.
//   plan: overwritten (release an older plan first); owns its tables until releaseFftPlan()
//   n: points, a power of two >= 4
// Returns FFT_OK, FFT_BAD_SIZE (n not a power of two >= 4; nothing allocated) or FFT_NO_MEMORY (plan
// released).
int createFftPlan(FftPlan& plan, int n);

// In-place radix-2 transform.
//   re, im: plan.size complex values (re[i], im[i]), caller-owned, replaced by the transform
//   inverse: 0: X[k] = sum x[n] e^(-2 pi i k n/N), unscaled.  1: scaled by 1/N.
// Bin k of the 1024-point plan stands for k * 44100 / 1024 Hz.
// Reference: reference/plain_fft.h plainRadix2Fft(); RunFft.EqualsThePlainRadix2TransformExactly holds them
// together bit for bit. reference/plain_fft.h directDft() is the sum itself;
// RunFft.AgreesWithTheDirectTransformBothWays holds the transform within 1e-14 of its largest output.
void runFft(const FftPlan& plan, int inverse, double* re, double* im);

// Frees the tables, clears the pointers and sets size to 0. Safe on a released or never-created plan.
void releaseFftPlan(FftPlan& plan);
