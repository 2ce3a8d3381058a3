// Cost of the formant filter per output second, on a demo voice raised seven semitones by resampling.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/console.h"
#include "demo/voice_generator.h"
#include "synthesis/formant_filter.h"
#include "synthesis/tests/render_note.h"

namespace {

// outputSeconds of output from a demo voice raised seven semitones, made from a sample of outputSeconds /
// stretch seconds (stretch 1: 512 input frames per output block, the most curve recomputations; 2: half as
// many).
RenderNote makeNote(double outputSeconds, double stretch) {
  RenderNote note;
  VoiceParameters voice;
  voice.f0 = 180.0;
  // The extra 0.05 s leaves the voice slightly longer than the inputFrames set below: 1 s of
  // output at stretch 2 uses 0.5 s of a 0.55 s voice.
  voice.seconds = outputSeconds / stretch + 0.05;
  voice.onsetSeconds = 0.0;
  note.sample.samples = generateVoice(voice);
  const int frames = static_cast<int>(note.sample.samples.size());
  // The zero margin goes in after frames is taken, so frames counts the voice alone and the loop
  // and the frequency list below leave the margin out.
  note.sample.samples.resize(note.sample.samples.size() + 3072, 0);
  note.sample.format.channels = 1;
  note.sample.format.sampleRate = 44100;
  note.flags = "";
  note.timing.outputLength = static_cast<int>(outputSeconds * 44100.0);
  note.timing.inputFrames = static_cast<int>(note.timing.outputLength / stretch);
  const double ratio = std::pow(2.0, 7.0 / 12.0);
  note.voiced.resize(note.timing.outputLength);
  note.breath.assign(note.timing.outputLength, 0.0);
  for (int n = 0; n < note.timing.outputLength; ++n) {
    // Stepping by ratio (about 1.498) raises the pitch but uses up the voice faster than the
    // output grows, so the position wraps to the start. The wrap at frames - 2 keeps i + 1 inside
    // the voice for the linear interpolation.
    const double x = std::fmod(n * ratio, frames - 2.0);
    const int i = static_cast<int>(x);
    note.voiced[n] = note.sample.samples[i] + (x - i) * (note.sample.samples[i + 1] - note.sample.samples[i]);
  }
  // One entry per 256 input frames; the arrays hold one entry more than count.
  note.frequencyList.count = frames / 256 + 1;
  note.frequencyList.frequencies.assign(note.frequencyList.count + 1, voice.f0);
  note.frequencyList.average = voice.f0;
  note.targetCurve.frequencies.assign(note.frequencyList.count + 1, voice.f0 * ratio);
  note.targetCurve.bendStepCount = note.frequencyList.count;
  note.timing.targetFrequency = voice.f0 * ratio;
  return note;
}

// Arguments: seconds of output, then stretch. Console text goes to memory during the run, and
// consoleOut is put back afterwards.
void BM_FormantFilter(benchmark::State& state) {
  const double seconds = static_cast<double>(state.range(0));
  const double stretch = static_cast<double>(state.range(1));
  RenderNote note = makeNote(seconds, stretch);
  // The filter gets note.voiced to work on, so this copy restores the same input before each pass,
  // outside the timing.
  const std::vector<double> voiced = note.voiced;
  char* text = nullptr;
  size_t size = 0;
  FILE* previous = consoleOut;
  consoleOut = open_memstream(&text, &size);
  const FormantFilterSettings settings{17, 1.0, 1.0};
  const CrossoverOptions crossover = crossoverOf(note);
  double filterMs = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    note.voiced = voiced;
    // Starts the memory stream over, so the text of earlier passes is overwritten instead of
    // piling up.
    std::rewind(consoleOut);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    applyFormantFilter(note.timing, note.sample, note.frequencyList, note.targetCurve, settings, crossover,
                       note.voiced, note.breath);
    benchmark::DoNotOptimize(note.voiced.data());
    filterMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  // The stream must be closed before its buffer is freed, as free does not end the stream's use of
  // it.
  std::fclose(consoleOut);
  consoleOut = previous;
  std::free(text);
  // Averaged over iterations and divided by the output length: 50 ms per pass for 10 s of output
  // shows as 5.
  state.counters["ms_per_output_second"] =
      benchmark::Counter(filterMs / seconds, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FormantFilter)
    ->Args({1, 1})
    ->Args({10, 1})
    ->Args({1, 2})
    ->Args({10, 2})
    ->Unit(benchmark::kMillisecond);

// Argument 1: spectra mirror-symmetric about bin 512, as those of real frames are; 0: asymmetric ones.
void BM_CorrectionCurve(benchmark::State& state) {
  const bool symmetric = state.range(0) != 0;
  std::vector<double> source(FILTER_SIZE + 1, 0.0);
  std::vector<double> target(FILTER_SIZE, 0.0);
  for (int k = 0; k < FILTER_SIZE; ++k) {
    // Folds the upper half onto the lower: bins 1 and 1023 both get x = 1.
    const int x = symmetric ? std::min(k, FILTER_SIZE - k) : k;
    source[k] = 2.0 + std::cos(x * 0.3);
    target[k] = 2.0 + std::sin(x * 0.2);
  }
  // Allocated once before the loop, so the timing covers the computation only.
  auto work = std::make_unique<CorrectionWork>();
  std::vector<double> curve(FILTER_SIZE);
  CorrectionInputs inputs;
  inputs.sourceSpectrum = source.data();
  inputs.sourceCount = 2;
  inputs.targetSpectrum = target.data();
  inputs.targetCount = 3;
  inputs.sourceBin = 180.0 * HZ_TO_BIN;
  inputs.targetBin = 270.0 * HZ_TO_BIN;
  inputs.factor = 17;
  for (auto _ : state) {
    computeCorrectionCurve(inputs, *work, curve.data());
    benchmark::DoNotOptimize(curve.data());
  }
}
BENCHMARK(BM_CorrectionCurve)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

void BM_Fft1024(benchmark::State& state) {
  FftPlan plan;
  createFftPlan(plan, 1024);
  std::vector<double> re(1024, 0.0);
  std::vector<double> im(1024, 0.0);
  for (int i = 0; i < 1024; ++i) {
    re[i] = std::sin(i * 0.1);
  }
  for (auto _ : state) {
    // One iteration is two transforms, the second working on the arrays as the first left them;
    // the plan is made and released outside the timing.
    runFft(plan, 0, re.data(), im.data());
    runFft(plan, 1, re.data(), im.data());
    benchmark::DoNotOptimize(re.data());
  }
  releaseFftPlan(plan);
}
BENCHMARK(BM_Fft1024)->Unit(benchmark::kMicrosecond);

}  // namespace
