/*
 * Checks the FFT plan (its accepted sizes, tables and failed allocations) and the transform that
 * runs in place on separate real and imaginary arrays. A plan that was created serves one size and
 * is released before the next is made. The transform is held to a slow direct sum within a
 * rounding bound, to a plain radix-2 version exactly, and to two known outcomes: a round trip and
 * a single tone.
 */
#include "dsp/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "common/tests/allocation_failure.h"
#include "reference/plain_fft.h"

namespace {

// Reproducible values in [-1, 1).
std::vector<double> randomValues(int n, uint32_t seed) {
  std::vector<double> values(n);
  for (double& v : values) {
    seed = seed * 1664525u + 1013904223u;
    // The shift drops the low bits, which repeat soonest in such a generator. The 24 bits left, 0
    // ... 16777215, over 2^23 give 0 to just under 2, so the largest value is 1 - 2^-23.
    v = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
  }
  return values;
}

}  // namespace

TEST(FftPlan, CreateAcceptsOnlyPowersOfTwoFromFour) {
  struct Case {
    int n;
    int expected;
  };
  // INT32_MIN has a single bit set, like a power of two, so a bit test alone would let it through;
  // 1000 and 1026 are even without being powers of two.
  const Case cases[] = {
      {4, FFT_OK},          {8, FFT_OK},          {1024, FFT_OK},           {3, FFT_BAD_SIZE},
      {2, FFT_BAD_SIZE},    {1, FFT_BAD_SIZE},    {0, FFT_BAD_SIZE},        {-8, FFT_BAD_SIZE},
      {1000, FFT_BAD_SIZE}, {1026, FFT_BAD_SIZE}, {INT32_MIN, FFT_BAD_SIZE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "n=" << c.n);
    FftPlan plan;
    EXPECT_EQ(createFftPlan(plan, c.n), c.expected);
    if (c.expected == FFT_OK) {
      EXPECT_EQ(plan.size, c.n);
    } else {
      EXPECT_EQ(plan.size, 0);
      EXPECT_EQ(plan.sineTable, nullptr);
      EXPECT_EQ(plan.bitReversal, nullptr);
    }
    // Runs for refused sizes too, so releasing a plan that holds nothing has to leave it empty.
    releaseFftPlan(plan);
    EXPECT_EQ(plan.size, 0);
    EXPECT_EQ(plan.sineTable, nullptr);
  }
}

TEST(FftPlan, TablesHoldTheSineAndTheBitReversedIndex) {
  for (int n : {4, 16, 1024}) {
    SCOPED_TRACE(testing::Message() << "n=" << n);
    FftPlan plan;
    ASSERT_EQ(createFftPlan(plan, n), FFT_OK);
    int bits = 0;
    while ((1 << bits) < n) {
      ++bits;
    }
    // Three quarters of a turn also cover the cosines for k < n / 2, since cos at k is sin at k +
    // n / 4.
    for (int k = 0; k < 3 * n / 4; ++k) {
      // The table evaluates sin or cos at a double angle 2 pi i / n, rounded by at most one ulp of 2 pi
      // (8.9e-16), then mirrors it: within that plus one rounding of the result of the exact value.
      const long double exact = std::sin(6.283185307179586476925286766559L * k / n);
      EXPECT_NEAR(plan.sineTable[k], static_cast<double>(exact), 1.2e-15) << "k=" << k;
    }
    for (int i = 0; i < n; ++i) {
      // For n = 16 there are 4 bits, so i = 3 (0011) gives 8 + 4 = 12 (1100).
      int reversed = 0;
      for (int b = 0; b < bits; ++b) {
        reversed |= ((i >> b) & 1) << (bits - 1 - b);
      }
      EXPECT_EQ(plan.bitReversal[i], reversed) << "i=" << i;
    }
    releaseFftPlan(plan);
  }
}

TEST(FftPlan, FailedAllocationReportsNoMemoryAndLeavesNothingAllocated) {
  for (int failing = 0; failing < 4; ++failing) {
    SCOPED_TRACE(testing::Message() << "failing allocation " << failing);
    FftPlan plan;
    // Each pass lets a different one of four allocations fail. The index goes back to -1 before
    // the checks, so that only the creation is affected.
    failingNothrowAllocation = failing;
    EXPECT_EQ(createFftPlan(plan, 1024), FFT_NO_MEMORY);
    failingNothrowAllocation = -1;
    EXPECT_EQ(plan.size, 0);
    EXPECT_EQ(plan.sineTable, nullptr);
    EXPECT_EQ(plan.bitReversal, nullptr);
    EXPECT_EQ(plan.twiddleCos, nullptr);
    EXPECT_EQ(plan.twiddleSin, nullptr);
  }
}

TEST(RunFft, AgreesWithTheDirectTransformBothWays) {
  for (int n : {4, 8, 32, 256, 1024}) {
    for (int inverse : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "n=" << n << " inverse=" << inverse);
      FftPlan plan;
      ASSERT_EQ(createFftPlan(plan, n), FFT_OK);
      std::vector<double> re = randomValues(n, 7u + n);
      std::vector<double> im = randomValues(n, 99u + n);
      std::vector<double> expectedRe;
      std::vector<double> expectedIm;
      // The reference has to run first, because runFft overwrites its input.
      directDft(n, inverse, re, im, expectedRe, expectedIm);
      runFft(plan, inverse, re.data(), im.data());
      // Radix-2 rounding grows like log2(n) ulps of the largest output (at most 2 n for these inputs, or 2
      // for the scaled inverse); 1e-14 of that leaves a wide margin above the ~1e-16 steps.
      const double bound = 1e-14 * (inverse != 0 ? 2.0 : 2.0 * n);
      for (int k = 0; k < n; ++k) {
        EXPECT_NEAR(re[k], expectedRe[k], bound) << "k=" << k;
        EXPECT_NEAR(im[k], expectedIm[k], bound) << "k=" << k;
      }
      releaseFftPlan(plan);
    }
  }
}

// The sizes have both even and odd numbers of stages (16 has 4, 32 has 5), so a stage left over
// from the pairing is covered too.
TEST(RunFft, EqualsThePlainRadix2TransformExactly) {
  // The fast form pairs stages and vectorises, but every value goes through the same operations; the
  // twiddles 1 and -+i of the first two stages are applied exactly by both.
  for (int n : {4, 8, 16, 32, 64, 256, 512, 1024, 2048}) {
    for (int inverse : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "n=" << n << " inverse=" << inverse);
      FftPlan plan;
      ASSERT_EQ(createFftPlan(plan, n), FFT_OK);
      std::vector<double> re = randomValues(n, 11u + n);
      std::vector<double> im = randomValues(n, 23u + n);
      std::vector<double> expectedRe = re;
      std::vector<double> expectedIm = im;
      plainRadix2Fft(plan, inverse, expectedRe, expectedIm);
      runFft(plan, inverse, re.data(), im.data());
      EXPECT_EQ(re, expectedRe);
      EXPECT_EQ(im, expectedIm);
      releaseFftPlan(plan);
    }
  }
}

TEST(RunFft, InverseOfForwardGivesBackTheInput) {
  const int n = 1024;
  FftPlan plan;
  ASSERT_EQ(createFftPlan(plan, n), FFT_OK);
  const std::vector<double> original = randomValues(n, 5u);
  std::vector<double> re = original;
  std::vector<double> im(n, 0.0);
  runFft(plan, 0, re.data(), im.data());
  // The input comes back unscaled only because the inverse divides by n; without that, each value
  // would be 1024 times too large.
  runFft(plan, 1, re.data(), im.data());
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(re[i], original[i], 1e-14) << i;
    EXPECT_NEAR(im[i], 0.0, 1e-14) << i;
  }
  releaseFftPlan(plan);
}

TEST(RunFft, ToneAtBinKGivesNThereAndZeroElsewhere) {
  const int n = 1024;
  const int bin = 37;
  FftPlan plan;
  ASSERT_EQ(createFftPlan(plan, n), FFT_OK);
  std::vector<double> re(n);
  std::vector<double> im(n);
  for (int i = 0; i < n; ++i) {
    // The remainder keeps the angle within one turn, where its rounding error is small: i = 1000
    // gives 37000 % 1024 = 136. The positive rotation belongs in bin 37 only if the forward
    // transform uses the negative exponent; the other sign would put the peak at 1024 - 37 = 987.
    const double angle = 6.283185307179586 * ((i * bin) % n) / n;
    re[i] = std::cos(angle);
    im[i] = std::sin(angle);
  }
  runFft(plan, 0, re.data(), im.data());
  for (int k = 0; k < n; ++k) {
    EXPECT_NEAR(re[k], k == bin ? n : 0.0, 1e-11) << k;
    EXPECT_NEAR(im[k], 0.0, 1e-11) << k;
  }
  releaseFftPlan(plan);
}
