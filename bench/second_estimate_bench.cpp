// morvane-frq's second pitch estimate (voicebank/second_estimate.h) on a generated 44100 Hz voice: its
// difference rows by blocks against the plain sums (reference/plain_second_estimate.h), and the whole
// estimate, to set beside Analyse's times for the same lengths (the argument is seconds of input).
//   morvane_bench --benchmark_filter='SecondEstimate|AnalyseFast' --benchmark_repetitions=3
//                 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <vector>

#include "demo/voice_generator.h"
#include "reference/plain_second_estimate.h"
#include "voicebank/second_estimate.h"

namespace {

std::vector<int16_t> makeVoice(double seconds) {
  VoiceParameters voice;
  voice.f0 = 220.0;
  voice.seconds = seconds;
  return generateVoice(voice);
}

template <void (*rows)(const ReducedSample&, int, int, std::vector<double>&)>
void BM_SecondEstimateRows(benchmark::State& state) {
  const std::vector<int16_t> samples = makeVoice(static_cast<double>(state.range(0)));
  const int frames = static_cast<int>(samples.size());
  ReducedSample reduced;
  reduceSample(samples.data(), frames, 44100, reduced);
  std::vector<double> result;
  for (auto _ : state) {
    rows(reduced, 0, frames / 256 + 1, result);
    benchmark::DoNotOptimize(result.data());
  }
  state.SetLabel("seconds of input");
}

void BM_SecondEstimateRowsFast(benchmark::State& state) {
  BM_SecondEstimateRows<differenceRows>(state);
}

void BM_SecondEstimateRowsPlain(benchmark::State& state) {
  BM_SecondEstimateRows<plainDifferenceRows>(state);
}

void BM_SecondEstimateWhole(benchmark::State& state) {
  const std::vector<int16_t> samples = makeVoice(static_cast<double>(state.range(0)));
  const int frames = static_cast<int>(samples.size());
  for (auto _ : state) {
    SecondEstimate estimate;
    estimateSecondPitch(samples.data(), frames, 44100, frames / 256 + 1, estimate);
    benchmark::DoNotOptimize(estimate.hz.data());
  }
  state.SetLabel("seconds of input");
}

BENCHMARK(BM_SecondEstimateRowsFast)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SecondEstimateRowsPlain)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SecondEstimateWhole)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
