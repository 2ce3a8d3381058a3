// The driver's per-note work outside the stages: the pitch bend curve and the final 16-bit conversion.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "common/console.h"
#include "driver/pcm_output.h"
#include "driver/pitch_bend.h"

namespace {

constexpr int ONE_SECOND = 44100;  // output samples

void BM_ConvertToPcm16(benchmark::State& state) {
  std::vector<double> voiced(ONE_SECOND);
  for (int i = 0; i < ONE_SECOND; ++i) {
    voiced[i] = 20000.0 * std::sin(i * 0.0627);
  }
  std::vector<int16_t> output(ONE_SECOND);
  const NumberFlag normalisation = readVoiceFlags("B30P86").normalisation;
  for (auto _ : state) {
    convertToPcm16(voiced, 20000.0, normalisation, 1.0, output);
    benchmark::DoNotOptimize(output.data());
  }
  state.SetItemsProcessed(state.iterations() * ONE_SECOND);
}
BENCHMARK(BM_ConvertToPcm16);

// A 1 s note at tempo 120 with a host bend string: 193 curve entries.
void BM_BuildTargetFrequencyCurve(benchmark::State& state) {
  const char* bendTexts[2] = {"!120", "+c#4#+d+g+l+r+z+8/F/P/Z/i/r/y/4/9//AA#49#"};
  FILE* sink = std::fopen("/dev/null", "w");
  consoleOut = sink;
  TargetFrequencyCurve curve;
  for (auto _ : state) {
    buildTargetFrequencyCurve(bendTexts, 2, 440.0, 44100, 4411, ONE_SECOND, curve);
    benchmark::DoNotOptimize(curve.frequencies.data());
  }
  consoleOut = stdout;
  std::fclose(sink);
}
BENCHMARK(BM_BuildTargetFrequencyCurve);

}  // namespace
