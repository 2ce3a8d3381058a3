#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "analysis/frequency_list.h"
#include "audio_io/wave_format.h"
#include "common/console.h"
#include "common/flags.h"
#include "demo/voice_generator.h"
#include "driver/stage_settings.h"
#include "dsp/spline.h"
#include "synthesis/engine.h"
#include "synthesis/note_timing.h"
#include "synthesis/target_curve.h"

namespace {

// A demo voice of 10.5 s at 44100 Hz with its true f0 as the frequency list, loaded with its zero margin.
struct EngineFixture {
  VoiceParameters voice;
  std::vector<int16_t> samples;
  WaveFormat format;
  FrequencyList list;
};

const EngineFixture& engineFixture() {
  static const EngineFixture fixture = [] {
    EngineFixture f;
    f.voice.f0 = 220.0;
    f.voice.seconds = 10.5;
    f.samples = generateVoice(f.voice);
    const int frames = static_cast<int>(f.samples.size());
    f.samples.resize(f.samples.size() + INPUT_MARGIN_FRAMES, 0);
    f.format.channels = 1;
    f.format.sampleRate = 44100;
    f.list.count = frames / FRAME_STEP + 1;
    double sum = 0.0;
    int voiced = 0;
    for (int i = 0; i <= f.list.count; ++i) {
      const double truth = voiceTruthFrequency(f.voice, std::min(i, f.list.count - 1) * FRAME_STEP / 44100.0);
      f.list.frequencies.push_back(truth > UNVOICED_HZ ? truth : UNVOICED_HZ);
      f.list.levels.push_back(1.0);
      if (truth > UNVOICED_HZ && i < f.list.count) {
        sum += truth;
        ++voiced;
      }
    }
    f.list.average = sum / voiced;
    return f;
  }();
  return fixture;
}

// Renders state.range(0) seconds of output, the whole engine: time map, voiced reader, breath readers,
// block refits and progress lines. state.range(1) = 0: time ratio 1, the pitch a fifth up (the breath readers
// stand still); 1: a 100 ms fixed part, then the rest stretched by 1.37, the pitch a third down, modulation
// 80 and flag g30 (every reader moves, slower than the input's natural speed); 2: the same without g (the
// readers move at the natural speed, as in most stretched notes).
void BM_TransformVoice(benchmark::State& state) {
  const EngineFixture& f = engineFixture();
  const int seconds = static_cast<int>(state.range(0));
  const bool stretched = state.range(1) != 0;
  NoteTiming job;
  const char* flags = state.range(1) == 1 ? "B30g30" : "B30";
  job.rateRatio = 1.0;
  job.timeRatio = stretched ? 1.37 : 1.0;
  job.offsetFrames = 0;
  job.outputLength = seconds * 44100;
  if (stretched) {
    job.fixedInputFrames = 4410.0;
    job.fixedOutputSamples = 4410.0;
    job.inputFrames = static_cast<int>((job.outputLength - 4410.0) / 1.37 + 4410.0) + 1000;
  } else {
    job.inputFrames = job.outputLength + 4410;
  }
  job.modulation = stretched ? 80.0 : 100.0;
  job.targetFrequency = f.list.average * (stretched ? 0.8 : 1.5);
  TargetFrequencyCurve curve;
  curve.bendStepCount = (job.inputFrames + job.offsetFrames) / FRAME_STEP + 1;
  curve.frequencies.assign(curve.bendStepCount + 1, job.targetFrequency);
  const EngineSettings settings = engineSettingsOf(readVoiceFlags(flags));
  LoadedSample sample;  // a copy of the fixture's, made before the timing
  sample.samples = f.samples;
  sample.format = {f.format.sampleRate, f.format.channels, INPUT_MARGIN_FRAMES};
  sample.totalFrames = static_cast<int>(f.samples.size()) - INPUT_MARGIN_FRAMES;
  SplineBlock block;
  std::vector<double> voiced(job.outputLength), breath(job.outputLength);
  FILE* console = consoleOut;
  consoleOut = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    transformVoice(job, settings, sample, f.list, curve, block, voiced, breath);
    benchmark::DoNotOptimize(voiced.data());
    benchmark::DoNotOptimize(breath.data());
  }
  std::fclose(consoleOut);
  consoleOut = console;
  // Seconds of work per second of output, shown as its inverse rate.
  state.counters["per_output_s"] = benchmark::Counter(
      seconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TransformVoice)
    ->ArgNames({"seconds", "stretched"})
    ->Args({1, 0})
    ->Args({10, 0})
    ->Args({1, 1})
    ->Args({10, 1})
    ->Args({1, 2})
    ->Args({10, 2})
    ->Unit(benchmark::kMillisecond);

}  // namespace
