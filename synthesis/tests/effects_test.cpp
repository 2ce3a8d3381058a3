#include "synthesis/effects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/tests/console_capture.h"
#include "synthesis/tests/render_note.h"

namespace {

constexpr double PI = 3.141592653589793;

// smoothThreeTap's formula (synthesis/effects.h) in its plain form, from a copy of the buffer.
void threeTapFromACopy(std::vector<double>& buffer, int d, double a) {
  const std::vector<double> x = buffer;
  const int n = static_cast<int>(x.size());
  for (int i = 0; i < n; ++i) {
    const double behind = i - d >= 0 ? x[i - d] : 0.0;
    const double ahead = i + d < n ? x[i + d] : 0.0;
    const double s = 0.25 * behind + 0.5 * x[i] + 0.25 * ahead;
    buffer[i] = a * s + (1.0 - a) * x[i];
  }
}

std::vector<double> testSignal(int n, double frequency, double amplitude) {
  std::vector<double> values(n);
  for (int i = 0; i < n; ++i) {
    values[i] = amplitude * std::sin(2.0 * PI * frequency * i / 44100.0) + 0.37 * i;
  }
  return values;
}

}  // namespace

TEST(SmoothThreeTap, AgreesWithThePlainFormFromACopy) {
  for (int d : {1, 2, 3, 7}) {
    for (int n : {0, 1, 2, 3, 5, 8, 1000}) {
      for (double a : {0.005, 0.5, 1.0}) {
        SCOPED_TRACE(testing::Message() << "d=" << d << " n=" << n << " a=" << a);
        std::vector<double> expected = testSignal(n, 3000.0, 8000.0);
        std::vector<double> buffer = expected;
        threeTapFromACopy(expected, d, a);
        smoothThreeTap(buffer.data(), n, d, a);
        EXPECT_EQ(buffer, expected);  // the same products and sums in the same order
      }
    }
  }
}

TEST(SmoothThreeTap, NeighboursOutsideTheBufferCountAsZero) {
  // d = 2, a = 1: an impulse at each end spreads a quarter to the neighbour inside and loses the one outside.
  std::vector<double> buffer = {4.0, 0.0, 0.0, 0.0, 0.0, 0.0, 8.0};
  smoothThreeTap(buffer.data(), 7, 2, 1.0);
  const std::vector<double> expected = {2.0, 0.0, 1.0, 0.0, 2.0, 0.0, 4.0};
  EXPECT_EQ(buffer, expected);
}

TEST(SmoothThreeTap, ResponseIsZeroAtTheNotchOfEachDistance) {
  // 0.5 + 0.5 cos(w d) vanishes at 22050 Hz for d = 1, 11025 Hz for d = 2, 7350 Hz for d = 3.
  struct Case {
    int d;
    double notchHz;
  };
  const Case cases[] = {{1, 22050.0}, {2, 11025.0}, {3, 7350.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "d=" << c.d);
    std::vector<double> buffer(200);
    for (int i = 0; i < 200; ++i) {
      buffer[i] = 1000.0 * std::cos(2.0 * PI * c.notchHz * i / 44100.0);
    }
    smoothThreeTap(buffer.data(), 200, c.d, 1.0);
    for (int i = c.d; i < 200 - c.d; ++i) {
      EXPECT_NEAR(buffer[i], 0.0, 1e-9) << "i=" << i;
    }
  }
}

TEST(SmoothOnePole, IsTheRecursiveLowPass) {
  const double a = 0.3;
  std::vector<double> buffer = {5.0, 1.0, 0.0, 0.0, 0.0};
  smoothOnePole(buffer.data(), 5, a);
  EXPECT_EQ(buffer[0], 5.0);  // the first sample stays
  double expected = (1.0 - a) * 1.0 + a * 5.0;
  EXPECT_EQ(buffer[1], expected);
  for (int i = 2; i < 5; ++i) {
    expected = a * expected;
    EXPECT_NEAR(buffer[i], expected, 1e-15) << i;
  }
}

TEST(BreathMixWeights, MapTheBreathValue) {
  struct Case {
    double value;
    double voiced;
    double breath;
  };
  const Case cases[] = {{0.0, 1.0, 0.0},   {30.0, 1.0, 0.6},        {49.5, 1.0, 0.99}, {50.0, 1.0, 1.0},
                        {50.5, 0.99, 1.0}, {75.0, 0.5, 1.0},        {100.0, 0.0, 1.0}, {-5.0, 1.0, 1.0},
                        {150.0, 1.0, 1.0}, {std::nan(""), 1.0, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "value=" << c.value);
    const BreathWeights weights = breathMixWeights(c.value);
    EXPECT_NEAR(weights.voiced, c.voiced, 1e-15);
    EXPECT_NEAR(weights.breath, c.breath, 1e-15);
  }
}

namespace {

// The stages' amounts a flag string should give; 0 = stage off.
struct Stages {
  double h = 0.0;
  double c = 0.0;
  BreathWeights first;
  double threeTap[3] = {0.0, 0.0, 0.0};  // C, D, E
  double hh = 0.0;
  BreathWeights last{1.0, 0.0};
};

std::vector<double> applyStages(const Stages& s, std::vector<double> voiced,
                                const std::vector<double>& breath) {
  const int n = static_cast<int>(voiced.size());
  if (s.h > 0.0) {
    smoothOnePole(voiced.data(), n, s.h);
  }
  if (s.c > 0.0) {
    smoothThreeTap(voiced.data(), n, 1, s.c);
  }
  mixBreath(voiced.data(), breath.data(), n, s.first.voiced, s.first.breath);
  for (int d = 1; d <= 3; ++d) {
    if (s.threeTap[d - 1] > 0.0) {
      smoothThreeTap(voiced.data(), n, d, s.threeTap[d - 1]);
    }
  }
  if (s.hh > 0.0) {
    smoothOnePole(voiced.data(), n, s.hh);
  }
  mixBreath(voiced.data(), breath.data(), n, s.last.voiced, s.last.breath);
  return voiced;
}

// The voice-shaping stages in the driver's order: before the filter, the formant filter unless N (its
// peak end), after the filter.
double shapeVoice(RenderNote& note) {
  const VoiceFlags flags = readVoiceFlags(note.flags);
  const ShapingSettings shaping = shapingSettingsOf(flags);
  const int n = note.timing.outputLength;
  shapeVoiceBeforeFilter(shaping, n, note.voiced, note.breath);
  int peakEnd = n;
  if (!flags.noFormantFilter) {
    const FormantFilterSettings settings =
        formantFilterSettingsOf(flags, note.timing.targetFrequency, note.frequencyList.average);
    printFormantFilterSettings(settings);
    if (applyFormantFilter(note.timing, note.sample, note.frequencyList, note.targetCurve, settings,
                           crossoverOptionsOf(flags), note.voiced, note.breath)) {
      peakEnd = noteTailStart(n) > 0 ? noteTailStart(n) : n;
    }
  }
  return shapeVoiceAfterFilter(shaping, n, peakEnd, note.voiced, note.breath);
}

class ShapeVoice : public testing::Test {
 protected:
  void SetUp() override {
    note_.timing.outputLength = 1500;
    note_.voiced = testSignal(1500, 2500.0, 9000.0);
    note_.breath = testSignal(1500, 7000.0, 700.0);
  }
  std::string consoleText() {
    return console_.text();
  }
  double run(const char* flags) {
    note_.flags = flags;
    return shapeVoice(note_);
  }

  RenderNote note_;

 private:
  ConsoleCapture console_;
};

}  // namespace

TEST_F(ShapeVoice, StagesRunInOrderWithTheirDefaultsAndClamps) {
  struct Case {
    const char* flags;
    Stages stages;
    const char* console;
  };
  static const double hMax = std::sqrt(0.9999999);
  // Each case starts from the defaults: c 0.5 (unless h ran), first mix 1 and 1, last mix 1 and 0.
  auto stages = [](auto change) {
    Stages s;
    s.c = 0.5;
    change(s);
    return s;
  };
  const Case cases[] = {
      {"N", stages([](Stages&) {}), ""},
      {"Nh0", stages([](Stages&) {}), ""},
      {"Nh-20", stages([](Stages&) {}), ""},
      {"Nc", stages([](Stages& s) { s.c = 0.005; }), ""},
      {"Nc0", stages([](Stages& s) { s.c = 0.0; }), ""},
      {"Nc250", stages([](Stages& s) { s.c = 1.0; }), ""},
      {"Nh1", stages([](Stages& s) {
         s.h = 0.1;
         s.c = 0.0;
       }),
       ""},
      {"Nh1c", stages([](Stages& s) {
         s.h = 0.1;
         s.c = 0.0;
       }),
       ""},
      {"Nh1c20", stages([](Stages& s) {
         s.h = 0.1;
         s.c = 0.2;
       }),
       ""},
      {"Nh100", stages([](Stages& s) {
         s.h = hMax;
         s.c = 0.0;
       }),
       ""},
      {"Nh400", stages([](Stages& s) {
         s.h = hMax;
         s.c = 0.0;
       }),
       ""},
      {"NB0", stages([](Stages& s) {
         s.first = {1.0, 0.0};
       }),
       "Bre=0.00\n"},
      {"NB100", stages([](Stages& s) {
         s.first = {0.0, 1.0};
       }),
       "Bre=100.00\n"},
      {"NB50", stages([](Stages&) {}), "Bre=50.00\n"},
      {"NB-5", stages([](Stages&) {}), "Bre=-5.00\n"},
      {"NB150", stages([](Stages&) {}), "Bre=150.00\n"},
      {"NB25", stages([](Stages& s) {
         s.first = {1.0, 0.5};
       }),
       "Bre=25.00\n"},
      {"BN", stages([](Stages&) {}), "Bre=50.00\n"},  // B followed by a letter: its preset 50
      {"NB", stages([](Stages&) {}), ""},             // B as the last character
      {"NC250", stages([](Stages& s) { s.threeTap[0] = 1.0; }), ""},
      {"NC", stages([](Stages&) {}), ""},  // C without a number: preset 0
      {"ND40", stages([](Stages& s) { s.threeTap[1] = 0.4; }), ""},
      {"NE-10", stages([](Stages&) {}), ""},
      {"NE70", stages([](Stages& s) { s.threeTap[2] = 0.7; }), ""},
      {"NH25", stages([](Stages& s) { s.hh = 0.5; }), ""},
      {"NH150", stages([](Stages& s) { s.hh = hMax; }), ""},
      {"Nb30", stages([](Stages& s) {
         s.last = {1.0, 0.6};
       }),
       "v 1.000000 b 0.600000\n"},
      {"Nb80", stages([](Stages& s) {
         s.last = {0.4, 1.0};
       }),
       "v 0.400000 b 1.000000\n"},
      {"NbB2", stages([](Stages& s) {
         s.first = {1.0, 0.04};
       }),
       "Bre=2.00\nv 1.000000 b 0.000000\n"},
      {"Nb", stages([](Stages& s) {
         s.last = {1.0, 0.0};
       }),
       "v 1.000000 b 0.000000\n"},
      {"NB30h50c10D20E30H40b10", stages([](Stages& s) {
         s.h = std::sqrt(0.5);
         s.c = 0.1;
         s.first = {1.0, 0.6};
         s.threeTap[1] = 0.2;  // "20E30" is D with 20, then E with 30
         s.threeTap[2] = 0.3;
         s.hh = std::sqrt(0.4);
         s.last = {1.0, 0.2};
       }),
       "Bre=30.00\nv 1.000000 b 0.200000\n"},
  };
  const std::vector<double> voiced = note_.voiced;
  const std::vector<double> breath = note_.breath;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    note_.voiced = voiced;
    note_.breath = breath;
    const size_t before = consoleText().size();
    const double peak = run(c.flags);
    const std::vector<double> expected = applyStages(c.stages, voiced, breath);
    for (int i = 0; i < 1500; ++i) {
      // The amounts come from the flags by a multiplication and a square root: a few ulps apart at most.
      ASSERT_NEAR(note_.voiced[i], expected[i], 1e-9) << "i=" << i;
    }
    double largest = 0.0;
    for (double v : note_.voiced) {
      largest = std::fmax(largest, std::fabs(v));
    }
    EXPECT_EQ(peak, largest);
    EXPECT_EQ(consoleText().substr(before), c.console);
    EXPECT_EQ(note_.breath, breath);  // read only while the filter does not run
  }
}

TEST_F(ShapeVoice, FormantFilterRunsBetweenTheMixesUnlessN) {
  note_.frequencyList.count = 10;
  note_.frequencyList.frequencies.assign(11, 200.0);
  note_.frequencyList.average = 200.0;
  note_.targetCurve.frequencies.assign(11, 300.0);
  note_.targetCurve.bendStepCount = 10;
  note_.timing.targetFrequency = 300.0;
  note_.timing.inputFrames = 1500;
  note_.sample.format.channels = 1;
  note_.sample.samples.assign(1500 + 3072, 0);
  for (int i = 0; i < 1500; ++i) {
    note_.sample.samples[i] = static_cast<int16_t>(note_.voiced[i] * 0.5);
  }
  const std::vector<double> voiced = note_.voiced;
  run("B30b");
  const std::string text = consoleText();
  EXPECT_EQ(text.rfind("Bre=30.00\nfilter low=", 0), 0u) << text;
  EXPECT_NE(text.find(" \n\x83\x74\x83\x42\x83\x8b\x83\x5e\x92\x86\n"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 22), "v 1.000000 b 0.000000\n");
  EXPECT_NE(note_.voiced, applyStages(Stages{0.0, 0.5, {1.0, 0.6}}, voiced, note_.breath));
}

TEST_F(ShapeVoice, PeakLeavesOutTheFilteredTailUnlessTheNoteIsAllTail) {
  // b100 makes the final voice the breath, which the filter leaves alone without a crossover: a loud breath
  // sample in the formant filter's tail (from the last multiple of 512 below the length on) must not set
  // the peak; with N there is no such tail, and a note of at most 512 samples is all tail.
  struct Case {
    const char* flags;
    int length;
    int loudAt;
    bool counts;
  };
  const Case cases[] = {
      {"b100", 1500, 1400, false}, {"b100", 1500, 1023, true},  {"b100", 1024, 600, false},
      {"b100", 1025, 1024, false}, {"Nb100", 1500, 1400, true}, {"b100", 400, 399, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.flags << " length " << c.length << " loud at " << c.loudAt);
    note_.timing.outputLength = c.length;
    note_.timing.targetFrequency = 300.0;
    note_.timing.inputFrames = c.length;
    note_.frequencyList.count = 10;
    note_.frequencyList.frequencies.assign(11, 200.0);
    note_.frequencyList.average = 200.0;
    note_.targetCurve.frequencies.assign(11, 300.0);
    note_.targetCurve.bendStepCount = 10;
    note_.sample.format.channels = 1;
    note_.sample.samples.assign(c.length + 3072, 0);
    note_.voiced = testSignal(c.length, 2500.0, 9000.0);
    for (int i = 0; i < c.length; ++i) {
      note_.sample.samples[i] = static_cast<int16_t>(note_.voiced[i] * 0.5);
    }
    note_.breath = testSignal(c.length, 7000.0, 700.0);
    note_.breath[c.loudAt] = 30000.0;
    const double peak = run(c.flags);
    EXPECT_EQ(peak == 30000.0, c.counts) << "peak " << peak;
    EXPECT_GE(peak, 690.0);  // the rest of the breath still counts
  }
}

// Shaping the voice as the engine renders it, in steps of any size, leaves every sample below the shaper's
// mark as the whole shaping does, bit for bit, and the whole note once all is rendered: with the one-pole
// alone (its last sample must wait for the next), the three-tap alone, both, neither, and the breath mix
// on and off, for notes of a partial block, several blocks and an exact number of them.
TEST(VoiceShaper, ShapesStepByStepAsTheWholeShapingDoes) {
  const char* flagsTexts[] = {"", "h40", "c70", "h30c50", "B80", "h60B20", "c0", "B0h0"};
  const int lengths[] = {1, 200, 256, 1000, 5 * 256};
  uint32_t state = 7;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  for (const char* text : flagsTexts) {
    const ShapingSettings flags = shapingSettingsOf(readVoiceFlags(text));
    for (const int n : lengths) {
      SCOPED_TRACE(testing::Message() << "\"" << text << "\", " << n << " samples");
      std::vector<double> voiced = testSignal(n, 310.0, 9000.0);
      std::vector<double> breath = testSignal(n, 2900.0, 700.0);
      std::vector<double> whole = voiced;
      {
        ConsoleCapture console;
        shapeVoiceBeforeFilter(flags, n, whole, breath);
      }
      VoiceShaper shaper;
      startVoiceShaping(shaper, flags, n, voiced, breath);
      int rendered = 0;
      while (shaper.done < n) {
        rendered = std::min(n, rendered + 1 + static_cast<int>(next() % 300));
        advanceVoiceShaping(shaper, rendered, voiced, breath);
        ASSERT_LE(shaper.done, rendered);
        for (int i = 0; i < shaper.done; ++i) {
          ASSERT_EQ(voiced[i], whole[i]) << "i=" << i << " after " << rendered << " rendered";
        }
        ASSERT_TRUE(rendered < n || shaper.done == n);
      }
    }
  }
}
