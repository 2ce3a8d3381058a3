#include "driver/stage_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/flags.h"

namespace {

// The settings of one flags text; every field not named is that of no flags at all.
struct Case {
  const char* flags;
  double target = 100.0;   // the note's target [Hz]
  double average = 200.0;  // the sample's average [Hz]
  // Engine.
  bool sawtooth = false;
  double readAheadMs = 0.0;
  double breathLevel = 1.0;
  double breathRate = 1.0;
  // Shaping.
  double voiceLowPass = 0.0;
  double voiceSmoothing = 0.5;
  bool breathMix = false;
  double breathiness = 50.0;
  double smoothing[3] = {0.0, 0.0, 0.0};
  double lowPass = 0.0;
  bool finalMix = false;
  double finalBreath = 0.0;
  // Formant filter.
  int factor = 7;  // trunc(100 * 1024/44100 * 3 + 0.5)
  double gen = 1.0;
  double fce = 1.0;
  double harmonics = 0.0;
  double bin = 0.0;
  double gain = 1.0;
};

}  // namespace

TEST(StageSettings, EachStageGetsItsNumbersFromTheFlags) {
  const double up = std::pow(10.0, 0.5);
  const Case cases[] = {
      {.flags = nullptr},
      {.flags = ""},
      // The engine: W, A, and the breath's level (Y) and rate (g; g also moves the filter's envelope).
      {.flags = "W", .sawtooth = true},
      {.flags = "A120", .readAheadMs = 120.0},
      {.flags = "A", .readAheadMs = 0.0},
      {.flags = "Y", .breathLevel = 0.01},
      {.flags = "Y50", .breathLevel = 0.5},
      {.flags = "Y150", .breathLevel = 1.0},
      {.flags = "Y-5", .breathLevel = 0.0},
      {.flags = "g", .breathRate = 1.0},
      {.flags = "g100", .breathRate = std::pow(10.0, -0.5), .gen = up},
      {.flags = "g150", .breathRate = std::pow(10.0, -0.5), .gen = up},
      {.flags = "g-150", .breathRate = std::pow(10.0, 0.5), .gen = 1.0 / up},
      {.flags = "g-300", .breathRate = std::pow(10.0, 0.5), .gen = 1.0 / up},
      {.flags = "Y30g-20",
       .breathLevel = 0.3,
       .breathRate = std::pow(10.0, 0.1),
       .gen = std::pow(10.0, -0.1)},
      // The shaping: h turns c off when above 0, c's number still counts; one-pole amounts are roots.
      {.flags = "h40", .voiceLowPass = 0.6324555320336759, .voiceSmoothing = 0.0},
      {.flags = "h40c", .voiceLowPass = 0.6324555320336759, .voiceSmoothing = 0.0},
      {.flags = "h40c30", .voiceLowPass = 0.6324555320336759, .voiceSmoothing = 0.3},
      {.flags = "h150", .voiceLowPass = 0.9999999499999987, .voiceSmoothing = 0.0},
      {.flags = "h-5", .voiceLowPass = 0.0},
      {.flags = "h0", .voiceLowPass = 0.0},
      {.flags = "c", .voiceSmoothing = 0.005},
      {.flags = "c70", .voiceSmoothing = 0.7},
      {.flags = "c150", .voiceSmoothing = 1.0},
      {.flags = "BG", .breathMix = true, .breathiness = 50.0},
      {.flags = "B80", .breathMix = true, .breathiness = 80.0},
      {.flags = "GB", .breathMix = false},  // a B at the end counts as absent
      {.flags = "C30D40E150", .smoothing = {0.3, 0.4, 1.0}},
      {.flags = "C", .smoothing = {0.0, 0.0, 0.0}},
      {.flags = "H20", .lowPass = 0.4472135954999579},
      {.flags = "b", .finalMix = true, .finalBreath = 0.0},
      {.flags = "b30", .finalMix = true, .finalBreath = 30.0},
      // The filter's low band: F (times the target), K (times the average, wins), L (bins, wins), at most 17.
      {.flags = "L", .factor = 7},     // L without a number keeps the computed band
      {.flags = "F2", .factor = 5},    // 4.64 + 0.5
      {.flags = "F", .factor = 7},     // F without a number keeps 3
      {.flags = "K", .factor = 14},    // average * 3: 13.93 + 0.5
      {.flags = "F1K", .factor = 5},   // K without a number takes F's multiplier
      {.flags = "K2F1", .factor = 9},  // K wins over F: 200 * 2
      {.flags = "F1L12", .factor = 12},
      {.flags = "L40", .factor = 17},
      {.flags = "", .target = 440.0, .factor = 17},  // 31 capped
      {.flags = "L-3", .factor = -3},                // no lower bound
      {.flags = "F-2", .factor = -4},                // trunc(-4.14) toward zero
      {.flags = "F2000000000", .target = 440.0, .factor = 17},
      {.flags = "F-2000000000", .target = 440.0, .factor = std::numeric_limits<int>::min()},
      {.flags = "", .target = std::nan(""), .factor = 0},
      {.flags = "f50", .fce = 0.5},
      {.flags = "f", .fce = 0.01},
      {.flags = "f-300", .fce = -3.0},
      // The crossover: x 1 ... 100, u 0 ... 1024, v in dB (-24 alone).
      {.flags = "x", .harmonics = 1.0},
      {.flags = "x0.5", .harmonics = 1.0},
      {.flags = "x3", .harmonics = 3.0},
      {.flags = "x250", .harmonics = 100.0},
      {.flags = "u", .bin = 0.0},
      {.flags = "u-5", .bin = 0.0},
      {.flags = "u100.5", .bin = 100.5},
      {.flags = "u2000", .bin = 1024.0},
      {.flags = "v", .gain = std::pow(10.0, -24.0 / 20.0)},
      {.flags = "v-6", .gain = std::pow(10.0, -6.0 / 20.0)},
      {.flags = "v0", .gain = 1.0},
      {.flags = "v99999", .gain = 1e50},
      {.flags = "v-99999", .gain = 1e-50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags == nullptr ? "(null)" : c.flags);
    const VoiceFlags flags = readVoiceFlags(c.flags);
    const EngineSettings engine = engineSettingsOf(flags);
    EXPECT_EQ(engine.sawtooth, c.sawtooth);
    EXPECT_EQ(engine.readAheadMs, c.readAheadMs);
    EXPECT_DOUBLE_EQ(engine.breathLevel, c.breathLevel);
    EXPECT_DOUBLE_EQ(engine.breathRate, c.breathRate);

    const ShapingSettings shaping = shapingSettingsOf(flags);
    EXPECT_DOUBLE_EQ(shaping.voiceLowPass, c.voiceLowPass);
    EXPECT_DOUBLE_EQ(shaping.voiceSmoothing, c.voiceSmoothing);
    EXPECT_EQ(shaping.breathMix, c.breathMix);
    EXPECT_EQ(shaping.breathiness, c.breathiness);
    for (int i = 0; i < 3; ++i) {
      EXPECT_DOUBLE_EQ(shaping.smoothing[i], c.smoothing[i]) << i;
    }
    EXPECT_DOUBLE_EQ(shaping.lowPass, c.lowPass);
    EXPECT_EQ(shaping.finalMix, c.finalMix);
    EXPECT_EQ(shaping.finalBreath, c.finalBreath);

    const FormantFilterSettings filter = formantFilterSettingsOf(flags, c.target, c.average);
    EXPECT_EQ(filter.factor, c.factor);
    EXPECT_NEAR(filter.gen, c.gen, 1e-15);
    EXPECT_NEAR(filter.fce, c.fce, 1e-15);
    const CrossoverOptions crossover = crossoverOptionsOf(flags);
    EXPECT_EQ(crossover.harmonics, c.harmonics);
    EXPECT_EQ(crossover.bin, c.bin);
    EXPECT_NEAR(crossover.gain, c.gain, c.gain * 1e-15);
  }
  // g beyond its range reads as its limit, bit for bit.
  EXPECT_EQ(engineSettingsOf(readVoiceFlags("g150")).breathRate,
            engineSettingsOf(readVoiceFlags("g100")).breathRate);
  EXPECT_EQ(engineSettingsOf(readVoiceFlags("g-150")).breathRate,
            engineSettingsOf(readVoiceFlags("g-100")).breathRate);
}
