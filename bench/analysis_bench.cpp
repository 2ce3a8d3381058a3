// Frequency analysis of a generated voice: the fast analysis against the plain one
// (reference/plain_analysis.h), single-threaded, for 1 s and 10 s of 44100 Hz input, and the first stage's
// kernels on one block.
//   morvane_bench --benchmark_filter=Analyse --benchmark_repetitions=3
//                 --benchmark_report_aggregates_only=true
// Compare the time of Direct and Fast at the same length (the argument is the input's length in seconds).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "analysis/frequency_estimation.h"
#include "analysis/frequency_list.h"
#include "analysis/pitch_detector.h"
#include "analysis/scale_table.h"
#include "audio_io/wave_format.h"
#include "common/console.h"
#include "demo/voice_generator.h"
#include "reference/plain_analysis.h"

namespace {

struct BenchInput {
  std::vector<int16_t> samples;
  int totalFrames = 0;
};

BenchInput makeInput(double seconds) {
  VoiceParameters voice;
  voice.f0 = 220.0;
  voice.seconds = seconds;
  BenchInput input;
  input.samples = generateVoice(voice);
  input.totalFrames = static_cast<int>(input.samples.size());
  input.samples.resize(input.samples.size() + INPUT_MARGIN_FRAMES, 0);
  return input;
}

// The progress lines would otherwise go to the terminal.
FILE* quietConsole() {
  static FILE* sink = std::fopen("/dev/null", "w");
  return sink != nullptr ? sink : stdout;
}

void BM_AnalyseFast(benchmark::State& state) {
  const BenchInput input = makeInput(static_cast<double>(state.range(0)));
  ScaleTable scale;
  buildScaleTable(scale, 44100, 3072);
  FILE* saved = consoleOut;
  consoleOut = quietConsole();
  LoadedSample sample;  // a copy of the input's, made before the timing
  sample.samples = input.samples;
  sample.format = {44100, 1, INPUT_MARGIN_FRAMES};
  sample.totalFrames = input.totalFrames;
  for (auto _ : state) {
    FrequencyList list;
    analyseFrequencies(sample, scale, DEFAULT_SMOOTHING_THRESHOLD, list);
    benchmark::DoNotOptimize(list.frequencies.data());
  }
  consoleOut = saved;
  state.SetLabel("seconds of input");
}

void BM_AnalyseDirect(benchmark::State& state) {
  const BenchInput input = makeInput(static_cast<double>(state.range(0)));
  ScaleTable scale;
  buildScaleTable(scale, 44100, 3072);
  for (auto _ : state) {
    FrequencyList list;
    std::vector<int> gridIndex;
    plainAnalyseFrequencies(input.samples, input.totalFrames, 44100, 1, scale, DEFAULT_SMOOTHING_THRESHOLD,
                            list, gridIndex);
    benchmark::DoNotOptimize(list.frequencies.data());
  }
  state.SetLabel("seconds of input");
}

// The first stage's two kernels on one block of the voice: the lag transform and a check over the 16 grid
// entries around the voice's pitch (the tables of those entries made before the timing).
void BM_FrameKernels(benchmark::State& state) {
  const BenchInput input = makeInput(1.0);
  ScaleTable scale;
  buildScaleTable(scale, 44100, 3072);
  PitchDetector detector;
  createPitchDetector(detector, scale, 44100);
  std::vector<double> block(input.samples.begin() + 8000,
                            input.samples.begin() + 8000 + ANALYSIS_BLOCK_LENGTH);
  const int k = nearestScaleIndex(scale, 220.0);
  checkOnScale(detector, block.data(), k - 8, k + 8);
  for (auto _ : state) {
    if (state.range(0) == 0) {
      weightedAutocorrelation(detector, block.data(), detector.correlation.data());
      benchmark::DoNotOptimize(detector.correlation.data());
    } else {
      benchmark::DoNotOptimize(checkOnScale(detector, block.data(), k - 8, k + 8));
    }
  }
  state.SetLabel(state.range(0) == 0 ? "autocorrelation" : "check on 16 entries");
}

}  // namespace

BENCHMARK(BM_FrameKernels)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AnalyseFast)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyseDirect)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(1);
