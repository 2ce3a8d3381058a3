#pragma once

// A generated voice as the loader delivers it, and its analysis, for the tests of the analysis and of the
// driver's list cache.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "analysis/frequency_estimation.h"
#include "analysis/frequency_list.h"
#include "analysis/scale_table.h"
#include "common/loaded_sample.h"
#include "common/tests/console_capture.h"
#include "demo/voice_generator.h"

constexpr int MARGIN_FRAMES = 3072;  // zero frames behind the data, as the readers append them

// Interleaved frames with the zero margin, and the scale of the voice's rate.
struct Sample {
  VoiceParameters voice;
  std::vector<int16_t> samples;
  int totalFrames = 0;
  ScaleTable scale;
};

inline Sample makeSample(const VoiceParameters& voice) {
  Sample s;
  s.voice = voice;
  s.samples = generateVoice(voice);
  s.totalFrames = static_cast<int>(s.samples.size()) / voice.channels;
  s.samples.resize(s.samples.size() + static_cast<size_t>(MARGIN_FRAMES) * voice.channels, 0);
  buildScaleTable(s.scale, voice.sampleRate, 3072);
  return s;
}

// The loader's record of samples (a copy) with the given counts, for the analysis.
inline LoadedSample loadedSample(const std::vector<int16_t>& samples, int totalFrames, int sampleRate,
                                 int channels) {
  LoadedSample loaded;
  loaded.samples = samples;
  loaded.format = {static_cast<uint32_t>(sampleRate), channels, MARGIN_FRAMES};
  loaded.totalFrames = totalFrames;
  return loaded;
}
inline LoadedSample loadedSample(const Sample& s) {
  return loadedSample(s.samples, s.totalFrames, s.voice.sampleRate, s.voice.channels);
}

// The analysis of s on one thread, its console lines caught.
inline FrequencyList analyse(const Sample& s, double threshold = DEFAULT_SMOOTHING_THRESHOLD) {
  ConsoleCapture console;
  FrequencyList list;
  EXPECT_TRUE(analyseFrequencies(loadedSample(s), s.scale, threshold, list));
  return list;
}
