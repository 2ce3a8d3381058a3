#include "dsp/kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "dsp/fast_math.h"
#include "dsp/fft.h"

TEST(KernelChoice, AvxTwoOnlyWhereTheProcessorHasItAndNoBaselineIsAskedFor) {
  struct Case {
    bool processorHasAvx2;
    const char* request;
    KernelSet expected;
  };
  const Case cases[] = {
      {true, nullptr, KernelSet::AVX2},
      {true, "baseline", KernelSet::BASELINE},
      {true, "avx2", KernelSet::AVX2},
      {true, "", KernelSet::AVX2},
      {true, "Baseline", KernelSet::AVX2},  // only the exact name asks for the baseline set
      {false, nullptr, KernelSet::BASELINE},
      {false, "avx2", KernelSet::BASELINE},  // never forced onto a processor without it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request == nullptr ? "(not set)" : c.request);
    EXPECT_EQ(chooseKernelSet(c.processorHasAvx2, c.request), c.expected);
  }
  EXPECT_STREQ(kernelSetName(KernelSet::AVX2), "avx2");
  EXPECT_STREQ(kernelSetName(KernelSet::BASELINE), "baseline");
}

namespace {

// Reproducible values in [low, high).
std::vector<double> randomValues(int n, uint32_t seed, double low, double high) {
  std::vector<double> values(n);
  for (double& v : values) {
    seed = seed * 1664525u + 1013904223u;
    v = low + (high - low) * (static_cast<double>(seed >> 8) / 16777216.0);
  }
  return values;
}

// The dsp kernels' outputs for fixed inputs, run with the kernel set active at the call.
std::vector<double> dspKernelOutputs() {
  std::vector<double> outputs;
  const std::vector<double> exponents = randomValues(1001, 7u, -720.0, 720.0);
  std::vector<double> out(exponents.size());
  exponentials(exponents.data(), static_cast<int>(exponents.size()), out.data());
  outputs.insert(outputs.end(), out.begin(), out.end());
  const std::vector<double> positives = randomValues(1001, 11u, 1e-300, 1e3);
  logarithms(positives.data(), static_cast<int>(positives.size()), out.data());
  outputs.insert(outputs.end(), out.begin(), out.end());
  FftPlan plan;
  EXPECT_EQ(createFftPlan(plan, 1024), FFT_OK);
  std::vector<double> re = randomValues(1024, 3u, -1.0, 1.0);
  std::vector<double> im = randomValues(1024, 5u, -1.0, 1.0);
  runFft(plan, 0, re.data(), im.data());
  runFft(plan, 1, re.data(), im.data());
  releaseFftPlan(plan);
  outputs.insert(outputs.end(), re.begin(), re.end());
  outputs.insert(outputs.end(), im.begin(), im.end());
  return outputs;
}

}  // namespace

// Both builds in one process: the same bits (the golden notes hold the other kernels the same way).
TEST(KernelChoice, BothSetsGiveTheSameBits) {
  if (!processorHasAvx2()) {
    GTEST_SKIP() << "this build or processor runs the baseline kernels only";
  }
  const KernelSet chosen = activeKernelSet;
  activeKernelSet = KernelSet::BASELINE;
  const std::vector<double> baseline = dspKernelOutputs();
  activeKernelSet = KernelSet::AVX2;
  const std::vector<double> avx2 = dspKernelOutputs();
  activeKernelSet = chosen;
  ASSERT_EQ(baseline.size(), avx2.size());
  EXPECT_EQ(std::memcmp(baseline.data(), avx2.data(), baseline.size() * sizeof(double)), 0);
}
