#include "synthesis/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "audio_io/wave_format.h"
#include "common/console.h"
#include "common/console_texts.h"
#include "common/flags.h"
#include "common/tests/console_capture.h"
#include "common/tests/test_platform.h"
#include "demo/voice_generator.h"
#include "reference/plain_engine.h"
#include "synthesis/breath.h"
#include "synthesis/tests/render_note.h"

namespace {

constexpr double PI = 3.14159265358979323846;

// frames mono 16-bit frames from frame(x), plus the margin.
template <typename Frame>
std::vector<int16_t> makeSamples(int frames, Frame frame) {
  std::vector<int16_t> samples(frames + INPUT_MARGIN_FRAMES, 0);
  for (int x = 0; x < frames; ++x) {
    samples[x] = static_cast<int16_t>(frame(x));
  }
  return samples;
}

// A list of entries[i] for every block of frames frames, the last entry copied once more.
FrequencyList makeList(int frames, double average, const std::vector<double>& entries) {
  FrequencyList list;
  list.count = frames / FRAME_STEP + 1;
  for (int i = 0; i <= list.count; ++i) {
    list.frequencies.push_back(entries[std::min<size_t>(i, entries.size() - 1)]);
    list.levels.push_back(1.0);
  }
  list.average = average;
  return list;
}

// A note at rate sampleRate without fixed part: time ratio 1, target = factor * average everywhere.
void setUpNote(RenderNote& note, int sampleRate, int frames, double factor) {
  note.sample.format.channels = 1;
  note.sample.format.sampleRate = sampleRate;
  note.flags = "";
  note.timing.rateRatio = sampleRate / 44100.0;
  note.timing.timeRatio = 1.0;
  note.timing.offsetFrames = 0;
  note.timing.inputFrames = frames;
  note.timing.modulation = 100.0;
  note.timing.targetFrequency = note.frequencyList.average * factor;
  note.timing.outputLength = static_cast<int>(frames / note.timing.rateRatio + 0.5);
  note.targetCurve.bendStepCount = frames / FRAME_STEP + 1;
  note.targetCurve.frequencies.assign(note.targetCurve.bendStepCount + 1, note.timing.targetFrequency);
}

// Renders into buffers filled with 123.0, so that an element the engine leaves alone shows. The progress
// lines go to the null device unless the test captures them.
void render(RenderNote& note) {
  note.voiced.assign(note.timing.outputLength, 123.0);
  note.breath.assign(note.timing.outputLength, 123.0);
  SplineBlock block;
  FILE* const previous = consoleOut;
  FILE* const sink = previous == stdout ? std::fopen(NULL_DEVICE, "w") : nullptr;
  if (sink != nullptr) {
    consoleOut = sink;
  }
  transformVoice(note.timing, engineSettingsOf(note), note.sample, note.frequencyList, note.targetCurve,
                 block, note.voiced, note.breath);
  if (sink != nullptr) {
    consoleOut = previous;
    std::fclose(sink);
  }
}

// The demo voice at sampleRate with its true f0 as the list.
void setUpVoice(RenderNote& note, VoiceParameters voice) {
  note.sample.samples = generateVoice(voice);
  const int frames = static_cast<int>(note.sample.samples.size()) / voice.channels;
  note.sample.samples.resize(
      note.sample.samples.size() + static_cast<size_t>(INPUT_MARGIN_FRAMES) * voice.channels, 0);
  std::vector<double> entries;
  double sum = 0.0;
  int voiced = 0;
  for (int i = 0; i <= frames / FRAME_STEP; ++i) {
    const double truth = voiceTruthFrequency(voice, i * FRAME_STEP / static_cast<double>(voice.sampleRate));
    entries.push_back(truth > UNVOICED_HZ ? truth : UNVOICED_HZ);
    if (truth > UNVOICED_HZ) {
      sum += truth;
      ++voiced;
    }
  }
  note.frequencyList = makeList(frames, sum / voiced, entries);
}

double largestStep(const double* v, int count) {
  double largest = 0.0;
  for (int i = 1; i < count; ++i) {
    largest = std::max(largest, std::fabs(v[i] - v[i - 1]));
  }
  return largest;
}

// The lag in [minLag, maxLag] with the largest normalised autocorrelation of v[start ... start + length).
int autocorrelationPeak(const std::vector<double>& v, int start, int length, int minLag, int maxLag) {
  int best = minLag;
  double bestValue = -2.0;
  for (int lag = minLag; lag <= maxLag; ++lag) {
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (int i = start; i < start + length; ++i) {
      xy += v[i] * v[i + lag];
      xx += v[i] * v[i];
      yy += v[i + lag] * v[i + lag];
    }
    const double value = xy / std::sqrt(xx * yy + 1e-30);
    if (value > bestValue) {
      bestValue = value;
      best = lag;
    }
  }
  return best;
}

}  // namespace

TEST(TimeMap, FixedPartPlaysNaturallyThenTransitionsToTheStretchedSpeed) {
  NoteTiming job;
  job.rateRatio = 1.0;
  job.timeRatio = 2.0;
  job.offsetFrames = 100;
  job.fixedInputFrames = 1000.0;
  job.fixedOutputSamples = 1000.0;
  TimeMap map;
  buildTimeMap(map, job);
  double previousPos = 0.0;
  for (int n = 0; n < 3000; ++n) {
    SCOPED_TRACE(n);
    double pos, step;
    mapOutputTime(map, n, pos, step);
    if (n <= 871) {
      ASSERT_EQ(pos, n + 100.0);
      ASSERT_EQ(step, 1.0);
    } else if (n <= 1126) {
      // Transition sample L = n - 872: the speed falls from R towards R / T along a half cosine.
      const int L = n - 872;
      ASSERT_NEAR(step, 0.5 * (1.5 + 0.5 * std::cos(L * PI / 255.0)), 1e-12);
      ASSERT_LT(step, L == 0 ? 1.0 + 1e-15 : 1.0);
      ASSERT_GT(step, 0.5);
    } else {
      ASSERT_EQ(step, 0.5);
      ASSERT_NEAR(pos, (n - 1127 + 128) / 2.0 + 1000.0 - 1.0 + 100.0, 1e-9);
    }
    if (n > 0) {
      // The positions join up: each advance is the step, within the transition's own approximation.
      ASSERT_NEAR(pos - previousPos, step, 0.02);
    }
    previousPos = pos;
  }
}

// A fixed part past the used stretch: after it the position moves back at R / T (a negative time ratio), or
// holds at the end of the fixed part (infinite); it never passes (F - 1) R + O, the end of the fixed part.
TEST(TimeMap, AfterAFixedPartThePositionMovesBackOrHolds) {
  for (const double T : {-7.6, -0.5, HUGE_VAL}) {
    SCOPED_TRACE(T);
    NoteTiming job;
    job.rateRatio = 1.0;
    job.timeRatio = T;
    job.offsetFrames = 100;
    job.fixedInputFrames = 1000.0;
    job.fixedOutputSamples = 1000.0;
    TimeMap map;
    buildTimeMap(map, job);
    double previousPos = 0.0;
    for (int n = 0; n < 4000; ++n) {
      SCOPED_TRACE(n);
      double pos, step;
      mapOutputTime(map, n, pos, step);
      if (n <= 871) {
        ASSERT_EQ(pos, n + 100.0);
        ASSERT_EQ(step, 1.0);
      } else if (n >= 1127) {
        ASSERT_EQ(step, 1.0 / T);
        ASSERT_NEAR(pos, (n - 1127 + 128) / T + 1000.0 - 1.0 + 100.0, 1e-9);
      }
      ASSERT_LE(pos, 1000.0 - 1.0 + 100.0 + 1e-9);
      if (n > 0) {
        // The transition's own approximation grows with the change of speed, 1 - 1/T.
        ASSERT_NEAR(pos - previousPos, step, 0.01 * (1.0 - 1.0 / T));
      }
      previousPos = pos;
    }
  }
}

TEST(TimeMap, WithoutFixedPartStretchesFromTheFirstSample) {
  NoteTiming job;
  job.rateRatio = 48000.0 / 44100.0;
  job.timeRatio = 1.5;
  job.offsetFrames = 7;
  TimeMap map;
  buildTimeMap(map, job);
  for (int n : {0, 1, 255, 10000}) {
    double pos, step;
    mapOutputTime(map, n, pos, step);
    EXPECT_EQ(pos, n / 1.5 * job.rateRatio + 7.0);
    EXPECT_EQ(step, job.rateRatio / 1.5);
  }
}

// Pitch 100 and time 100 without bend at 44100 Hz: the read head stays on the time map and reads every input
// frame unchanged.
TEST(TransformVoice, UnchangedPitchAndTimeReadTheInputFramesExactly) {
  RenderNote note;
  VoiceParameters voice;
  voice.seconds = 0.5;
  setUpVoice(note, voice);
  const int frames = static_cast<int>(note.sample.samples.size()) - INPUT_MARGIN_FRAMES;
  setUpNote(note, 44100, frames - 300, 1.0);
  note.timing.offsetFrames = 300;
  render(note);
  for (int n = 0; n < note.timing.outputLength; ++n) {
    ASSERT_EQ(note.voiced[n], note.sample.samples[n + 300]) << n;
  }
}

TEST(TransformVoice, ConstantInputGivesNoBreathAtAll) {
  RenderNote note;
  note.sample.samples = makeSamples(20000, [](int) { return 1234; });
  note.frequencyList = makeList(20000, 180.0, {180.0, 150.0, 210.0});
  setUpNote(note, 44100, 16000, 1.7);
  note.flags = "g40";
  note.timing.timeRatio = 1.3;
  note.timing.offsetFrames = 1500;
  note.timing.outputLength = 12000;
  render(note);
  for (int n = 0; n < note.timing.outputLength; ++n) {
    ASSERT_EQ(note.breath[n], 0.0) << n;
    ASSERT_NEAR(note.voiced[n], 1234.0, 1e-9) << n;
  }
}

// With T = 1, breath rate 1 and no fixed part the readers stay at offset 0 and each gives the comb
// difference at the position: breath = 4 * d(pos) * 0.125.
TEST(TransformVoice, ReadersAtRestGiveTheCombDifferenceAtThePosition) {
  RenderNote note;
  VoiceParameters voice;
  voice.seconds = 0.4;
  setUpVoice(note, voice);
  const int frames = static_cast<int>(note.sample.samples.size()) - INPUT_MARGIN_FRAMES;
  note.frequencyList = makeList(frames, 441.0, {441.0});  // Tp = 100 frames
  setUpNote(note, 44100, frames - 2000, 1.0);
  render(note);
  for (int n = 0; n < note.timing.outputLength; ++n) {
    ASSERT_NEAR(note.breath[n], 0.5 * (note.sample.samples[n] - note.sample.samples[n + 100]), 1e-9) << n;
  }
}

// An octave up on a ramp: the head at pos + phi moves 2R per output sample and falls back by one period
// whenever phi passes it; v = ramp(pos + phi) * lambda + ramp(pos + phi - Tp) * (1 - lambda).
TEST(TransformVoice, OctaveUpReadsAtTwiceTheSpeedAndJumpsBackOnePeriod) {
  RenderNote note;
  note.sample.samples = makeSamples(20000, [](int x) { return x - 10000; });
  note.frequencyList = makeList(20000, 441.0, {441.0});
  setUpNote(note, 44100, 15000, 2.0);
  note.timing.offsetFrames = 3000;
  note.timing.outputLength = 12000;
  render(note);
  const double period = 100.0;
  double phase = 0.0;
  int jumps = 0;
  for (int n = 0; n < note.timing.outputLength; ++n) {
    phase += 1.0;  // inc = ft / average * R - s = 2 - 1
    if (phase > period) {
      phase -= period;
      ++jumps;
    }
    const double head = 3000.0 + n + phase - 10000.0;
    const double lambda = 0.5 + 0.5 * std::cos(PI * phase / period);
    ASSERT_NEAR(note.voiced[n], head * lambda + (head - period) * (1.0 - lambda), 1e-6) << n;
  }
  EXPECT_EQ(jumps, 119);
}

// Modulation 100 carries the source's vibrato over to the target; modulation 0 holds the target itself.
TEST(TransformVoice, ModulationScalesTheSourceVibrato) {
  // A sine whose frequency follows the list entries the way the engine blends them.
  const int frames = 40000;
  std::vector<double> entries;
  for (int i = 0; i <= frames / FRAME_STEP + 1; ++i) {
    entries.push_back(200.0 * (1.0 + 0.06 * std::sin(2.0 * PI * i / 64.0)));
  }
  auto sourceFrequency = [&](double x) {
    const int b = static_cast<int>(x / FRAME_STEP);
    const double w = 0.5 - 0.5 * std::cos((x - b * FRAME_STEP) * PI / FRAME_STEP);
    return entries[b] + (entries[b + 1] - entries[b]) * w;
  };
  double phase = 0.0;
  std::vector<double> sine(frames);
  for (int x = 0; x < frames; ++x) {
    sine[x] = 12000.0 * std::sin(phase);
    phase += 2.0 * PI * sourceFrequency(x + 0.5) / 44100.0;
  }
  struct Case {
    double modulation;
    double expectedSpread;  // relative range of the output frequency
  };
  const Case cases[] = {{0.0, 0.0}, {100.0, 0.12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modulation);
    RenderNote note;
    note.sample.samples = makeSamples(frames, [&](int x) { return std::lround(sine[x]); });
    note.frequencyList = makeList(frames, 200.0, entries);
    setUpNote(note, 44100, frames - 4000, 1.5);
    note.timing.modulation = c.modulation;
    render(note);
    // Upward zero crossings, interpolated; each period compared with the expected output frequency.
    double lowest = 1e9, highest = 0.0, lastCrossing = -1.0;
    for (int n = 2000; n < note.timing.outputLength - 1; ++n) {
      const double a = note.voiced[n], b = note.voiced[n + 1];
      if (a < 0.0 && b >= 0.0) {
        const double crossing = n + a / (a - b);
        if (lastCrossing > 0.0) {
          const double measured = 44100.0 / (crossing - lastCrossing);
          const double centre = 0.5 * (crossing + lastCrossing);
          const double expected = c.modulation == 0.0 ? 300.0 : 300.0 * sourceFrequency(centre) / 200.0;
          ASSERT_NEAR(measured / expected, 1.0, 0.01) << n;
          lowest = std::min(lowest, measured);
          highest = std::max(highest, measured);
        }
        lastCrossing = crossing;
      }
    }
    EXPECT_NEAR((highest - lowest) / 300.0, c.expectedSpread, 0.02);
  }
}

// Flag W: a sawtooth of +-16384 in voiced blocks, silence where both entries of a block are unvoiced.
TEST(TransformVoice, SawtoothFollowsTheVoicingOfTheList) {
  RenderNote note;
  note.sample.samples = makeSamples(8000, [](int x) { return (x * 37) % 2000 - 1000; });
  std::vector<double> entries(10, 220.0);
  entries.resize(40, UNVOICED_HZ);
  note.frequencyList = makeList(8000, 220.0, entries);
  setUpNote(note, 44100, 7000, 1.0);
  note.flags = "W";
  render(note);
  double lowest = 0.0, highest = 0.0;
  for (int n = 0; n < 9 * 256; ++n) {
    lowest = std::min(lowest, note.voiced[n]);
    highest = std::max(highest, note.voiced[n]);
    ASSERT_GE(note.voiced[n], -16384.0);
    ASSERT_LT(note.voiced[n], 16384.0);
  }
  EXPECT_LT(lowest, -16000.0);
  EXPECT_GT(highest, 16000.0);
  for (int n = 10 * 256; n < note.timing.outputLength; ++n) {
    ASSERT_EQ(note.voiced[n], 0.0) << n;
  }
}

TEST(TransformVoice, PrintsTheStartLineAndOneProgressLinePerBlock) {
  RenderNote note;
  note.sample.samples = makeSamples(6000, [](int x) { return x % 100; });
  note.frequencyList = makeList(6000, 200.0, {200.0});
  setUpNote(note, 44100, 5000, 1.0);
  note.timing.timeRatio = 2.0;
  note.timing.outputLength = 9000;
  ConsoleCapture console;
  render(note);
  std::string expected = std::string(TEXT_ENGINE_START) + "\n";
  char line[64];
  for (int b = 0; b <= 4500 / 256; ++b) {
    std::snprintf(line, sizeof line, TEXT_ENGINE_PROGRESS, b, 2 * b);
    expected += line;
  }
  EXPECT_EQ(console.text(), expected);
}

// The loop stops where the time map passes the usable input; the samples after that are silence.
TEST(TransformVoice, SamplesPastTheEndOfTheInputAreSilence) {
  RenderNote note;
  note.sample.samples = makeSamples(9000, [](int x) { return 500 + x % 300; });
  note.frequencyList = makeList(9000, 200.0, {200.0});
  setUpNote(note, 44100, 5000, 1.3);
  note.timing.offsetFrames = 200;
  note.timing.outputLength = 8000;
  render(note);
  const int last = 5000 + 200 - 200;  // the last n with trunc(pos) <= inputFrames + O
  for (int n = 0; n < note.timing.outputLength; ++n) {
    if (n <= last) {
      ASSERT_NE(note.voiced[n], 0.0) << n;
    } else {
      ASSERT_EQ(note.voiced[n], 0.0) << n;
      ASSERT_EQ(note.breath[n], 0.0) << n;
    }
  }
}

// A note whose fixed part reaches past its used stretch plays the fixed part through, then moves back over
// its end (negative time ratio) or holds it (infinite): every sample is rendered as far as the loaded data
// holds the fixed part. Past the data the loop stops, and the rest is silence.
TEST(TransformVoice, FixedPartPastTheUsedStretchPlaysThroughAsFarAsTheData) {
  struct Case {
    const char* name;
    int dataFrames;
    int offsetFrames;
    int inputFrames;
    double timeRatio;
    int outputLength;
    int lastRendered;  // the last sample with sound
  };
  const Case cases[] = {
      // ((4000 - 6000) * -2 + 6000): from frame 3000 to 9000 and back to 7000.
      {"read back", 20000, 3000, 4000, -2.0, 10000, 9999},
      {"held", 20000, 3000, 6000, HUGE_VAL, 9000, 8999},
      // The fixed part would run to frame 11000; the data ends at 9000, which sample 4000 reaches.
      {"past the data", 9000, 5000, 2000, -2.0, 14000, 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderNote note;
    note.sample.samples = makeSamples(c.dataFrames, [](int x) { return 500 + x % 300; });
    note.frequencyList = makeList(c.dataFrames, 200.0, {200.0});
    setUpNote(note, 44100, c.inputFrames, 1.3);
    note.timing.offsetFrames = c.offsetFrames;
    note.timing.timeRatio = c.timeRatio;
    note.timing.fixedInputFrames = 6000.0;
    note.timing.fixedOutputSamples = 6000.0;
    note.timing.outputLength = c.outputLength;
    render(note);
    for (int n = 0; n < note.timing.outputLength; ++n) {
      if (n <= c.lastRendered) {
        ASSERT_NE(note.voiced[n], 0.0) << n;
        ASSERT_NE(note.voiced[n], 123.0) << n;
      } else {
        ASSERT_EQ(note.voiced[n], 0.0) << n;
        ASSERT_EQ(note.breath[n], 0.0) << n;
      }
    }
  }
}

// Inputs the command line and the analysis should never give still render defined, finite samples.
TEST(TransformVoice, DegenerateInputsGiveDefinedSamples) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double timeRatio;
    double average;
    int curveStep;
    bool curveByOutput;
    int curveEntries;  // 0 = empty curve
    int listEntries;   // 0 = empty list
    const char* flags;
    bool silent;
    int offsetFrames = 0;
    double fixedFrames = 0.0;
  };
  const Case cases[] = {
      {"time ratio 0", 0.0, 200.0, 256, false, 40, 40, "", true},
      {"negative time ratio", -1.0, 200.0, 256, false, 40, 40, "", true},
      {"time ratio NaN", nan, 200.0, 256, false, 40, 40, "", true},
      {"time ratio infinite", inf, 200.0, 256, false, 40, 40, "", true},
      {"tiny time ratio", 1e-300, 200.0, 256, false, 40, 40, "", false},
      {"average 0", 1.0, 0.0, 256, false, 40, 40, "", false},
      {"average NaN", 1.0, nan, 256, false, 40, 40, "", false},
      {"curve step 0", 1.0, 200.0, 0, true, 40, 40, "", false},
      {"short curve by output", 1.0, 200.0, 230, true, 2, 40, "", false},
      {"short curve by block", 0.8, 200.0, 256, false, 1, 40, "", false},
      {"empty curve", 1.0, 200.0, 256, false, 0, 40, "", false},
      {"one list entry", 1.0, 200.0, 256, false, 40, 1, "W", false},
      {"empty list", 1.0, 200.0, 256, false, 40, 0, "", false},
      {"huge start offset", 1.0, 200.0, 256, false, 40, 40, "A1e300", false},
      {"infinite start offset", 1.0, 200.0, 256, false, 40, 40, "A1e308", false},
      // Positions before frame 0: the reads behind them leave the first block and read silence.
      {"negative offset", 1.0, 200.0, 256, false, 40, 40, "", false, -3000},
      // With a fixed part a negative or infinite time ratio plays; a zero one still does not. A tiny negative
      // one swings the transition back past frame 0, and one far past the 32-bit positions.
      {"fixed part, time ratio -0", -0.0, 200.0, 256, false, 40, 40, "", true, 0, 3000.0},
      {"fixed part, time ratio -infinity", -inf, 200.0, 256, false, 40, 40, "", true, 0, 3000.0},
      {"fixed part, time ratio NaN", nan, 200.0, 256, false, 40, 40, "", true, 0, 3000.0},
      {"fixed part, tiny negative time ratio", -1e-3, 200.0, 256, false, 40, 40, "", false, 0, 3000.0},
      {"fixed part, vanishing negative time ratio", -1e-300, 200.0, 256, false, 40, 40, "", false, 0, 3000.0},
      {"fixed part, infinite time ratio", inf, 200.0, 256, false, 40, 40, "A3", false, 0, 3000.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderNote note;
    note.sample.samples = makeSamples(9000, [](int x) { return (x * 53) % 4000 - 2000; });
    note.frequencyList = makeList(9000, c.average, {200.0, 0.0, 2000.0, UNVOICED_HZ});
    note.frequencyList.frequencies.resize(c.listEntries);
    setUpNote(note, 44100, 8000, 1.2);
    note.timing.timeRatio = c.timeRatio;
    note.timing.outputLength = 8000;
    note.flags = c.flags;
    note.timing.offsetFrames = c.offsetFrames;
    note.timing.fixedInputFrames = c.fixedFrames;
    note.timing.fixedOutputSamples = c.fixedFrames;
    note.targetCurve.curveStep = c.curveStep;
    note.targetCurve.curveByOutput = c.curveByOutput;
    note.targetCurve.frequencies.assign(c.curveEntries, 300.0);
    ConsoleCapture console;
    render(note);
    EXPECT_EQ(console.text().rfind(TEXT_ENGINE_START, 0), 0u);
    bool anySound = false;
    for (int n = 0; n < note.timing.outputLength; ++n) {
      ASSERT_TRUE(std::isfinite(note.voiced[n]) && std::isfinite(note.breath[n])) << n;
      anySound = anySound || note.voiced[n] != 0.0;
    }
    EXPECT_EQ(anySound, !c.silent);
  }
}

// Jumps by one period are crossfaded: moving a voice up or down keeps the largest sample-to-sample step in
// proportion to the input's (the read speed scales the slopes; a click would be a step of the waveform's
// size).
TEST(TransformVoice, PeriodJumpsMakeNoClicks) {
  struct Case {
    double factor;
  };
  for (const Case& c : {Case{2.0}, Case{0.7}, Case{1.26}}) {
    SCOPED_TRACE(c.factor);
    RenderNote note;
    VoiceParameters voice;
    voice.seconds = 1.0;
    voice.onsetSeconds = 0.0;
    voice.breathLevel = 0.0;
    setUpVoice(note, voice);
    const int frames = static_cast<int>(note.sample.samples.size()) - INPUT_MARGIN_FRAMES;
    setUpNote(note, 44100, frames - 2000, c.factor);
    render(note);
    std::vector<double> input(note.sample.samples.begin(), note.sample.samples.begin() + frames);
    const double inputStep = largestStep(input.data(), frames);
    const double outputStep = largestStep(note.voiced.data() + 1000, note.timing.outputLength - 2000);
    EXPECT_LT(outputStep, 1.25 * c.factor * inputStep);
  }
}

TEST(TransformVoice, RendersEverySampleRateWithItsPitchAndLength) {
  struct Case {
    int sampleRate;
    double f0;
    int channels;
  };
  const Case cases[] = {{22050, 220.0, 1},  {48000, 220.0, 2}, {96000, 180.0, 1},
                        {192000, 220.0, 1}, {192000, 60.0, 1}, {44100, 60.0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, f0 " << c.f0 << ", channels " << c.channels);
    RenderNote note;
    VoiceParameters voice;
    voice.seconds = 0.6;
    voice.f0 = c.f0;
    voice.sampleRate = c.sampleRate;
    voice.channels = c.channels;
    voice.vibratoCents = 0.0;
    voice.onsetSeconds = 0.0;
    setUpVoice(note, voice);
    const int frames = static_cast<int>(note.sample.samples.size()) / c.channels - INPUT_MARGIN_FRAMES;
    setUpNote(note, c.sampleRate, frames, 1.5);
    note.sample.format.channels = static_cast<uint16_t>(c.channels);
    note.timing.timeRatio = 1.2;
    note.timing.fixedInputFrames = 0.05 * c.sampleRate;
    note.timing.fixedOutputSamples = note.timing.fixedInputFrames / note.timing.rateRatio;
    note.timing.outputLength =
        static_cast<int>(((frames - note.timing.fixedInputFrames) * 1.2 + note.timing.fixedInputFrames) /
                             note.timing.rateRatio +
                         0.5);
    render(note);
    // Every sample up to the end is rendered (the loop stops at most a sample early).
    EXPECT_NE(note.voiced[note.timing.outputLength - 2], 123.0);
    EXPECT_NE(note.voiced[note.timing.outputLength / 2], 0.0);
    const double target = 1.5 * note.frequencyList.average;
    const int lag = autocorrelationPeak(note.voiced, 8000, 4000, static_cast<int>(44100 / (target * 1.3)),
                                        static_cast<int>(44100 / (target / 1.3)));
    EXPECT_NEAR(44100.0 / lag / target, 1.0, 0.03);
  }
}

TEST(BlockGeometry, DefaultBlockWhereverTheReadsFitItAndLongerOnesElsewhere) {
  struct Case {
    uint32_t sampleRate;
    double lowestHz;
    bool defaultBlock;
  };
  // The list holds 250 Hz and 300 Hz besides lowestHz, with the average 250 Hz.
  const Case cases[] = {{44100, 220.0, true},  {44100, 74.0, true},   {44100, 72.0, false},
                        {22050, 56.0, true},   {48000, 100.0, true},  {96000, 200.0, true},
                        {96000, 100.0, false}, {192000, 56.0, false}, {192000, 700.0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, lowest " << c.lowestHz);
    const FrequencyList list = makeList(25600, 250.0, {250.0, c.lowestHz, 300.0});
    const BlockGeometry geometry = chooseBlockGeometry(c.sampleRate, list, 99);
    EXPECT_EQ(geometry.length == BLOCK_LENGTH && geometry.lead == BLOCK_LEAD, c.defaultBlock);
    const double period = std::max(c.sampleRate / std::min(c.lowestHz, 250.0), 100.0);
    EXPECT_GE(geometry.longestPeriod, period * (1.0 - 1e-12));
    // Reads from pos - max(Tp, P0) to pos + Tp + P0, pos in [anchor, anchor + 256).
    EXPECT_GE(geometry.lead, std::max(period, BREATH_WRAP_LENGTHS[0]));
    EXPECT_GE(geometry.length - geometry.lead - 1, FRAME_STEP + period + BREATH_WRAP_LENGTHS[0]);
  }
}

// The engine (fast cosine, rotated breath weights, chunked stages, sliding incremental refits, truncating
// spline reads) against the plain renderer (reference/plain_engine.h), over whole notes. The direct cosines
// differ from std::cos by at most one unit in the last place, which moves a sample by a few 1e-12. The breath
// weights between their direct evaluations are within 1e-14 of the cosine of their offsets (BreathReaders
// test); times a comb difference of at most 4 * 1.2 * 16000 (the demo voice's peak with the spline's
// overshoot), * 0.125, summed over four readers, that bounds a breath sample's difference by 4e-10. The
// sawtooth's phase n * ft / 44100 carries the block weight's last bit into ft and reaches 2e-9 at n = 30000
// (1e-8 on samples of up to 16384 is a relative agreement of 6e-13); every other voiced sample agrees within
// 1e-9.
TEST(TransformVoice, AgreesWithThePlainRenderer) {
  struct Case {
    const char* name;
    const char* flags;
    double timeRatio;
    double fixedMs;
    double modulation;
    bool curveByOutput;
    int curveStep;
    double voicedBound = 1e-9;
    int usedFrames = 0;    // inputFrames; 0 = all but the last 1000 frames after the offset
    int outputLength = 0;  // 0 = as the command line computes it
  };
  const Case cases[] = {
      {"fixed part, bend by block, modulation 60", "Y30g40A2", 1.7, 120.0, 60.0, false, 256},
      {"bend by output, compressed", "", 0.8, 0.0, 100.0, true, 230},
      {"sawtooth with fixed part", "WY0", 1.0, 90.0, 100.0, false, 256, 1e-8},
      {"stretched with a short fixed part", "g-70", 3.0, 3.0, 100.0, true, 1},
      {"time ratio 1, the readers at rest", "", 1.0, 0.0, 100.0, false, 256},
      // The fixed part reaches 3025 frames past the used stretch; the rest reads them back.
      {"fixed part past the used stretch, read back", "Y30", -2.5, 250.0, 100.0, false, 256, 1e-9, 8000},
      {"nothing stretchable, the end of the fixed part held", "g30", HUGE_VAL, 250.0, 60.0, true, 230, 1e-9,
       11025, 16000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderNote note;
    VoiceParameters voice;
    voice.seconds = 0.7;
    setUpVoice(note, voice);
    const int frames = static_cast<int>(note.sample.samples.size()) - INPUT_MARGIN_FRAMES;
    setUpNote(note, 44100, c.usedFrames != 0 ? c.usedFrames : frames - 1000, 1.3);
    note.flags = c.flags;
    note.timing.timeRatio = c.timeRatio;
    note.timing.modulation = c.modulation;
    note.timing.offsetFrames = 500;
    const double fixedFrames = 44100.0 * c.fixedMs * 0.001;
    if (fixedFrames >= 128.0) {
      note.timing.fixedInputFrames = fixedFrames;
      note.timing.fixedOutputSamples = fixedFrames;
    }
    note.timing.outputLength =
        c.outputLength != 0
            ? c.outputLength
            : static_cast<int>(((note.timing.inputFrames - note.timing.fixedInputFrames) * c.timeRatio +
                                note.timing.fixedInputFrames) +
                               0.5);
    note.targetCurve.curveByOutput = c.curveByOutput;
    note.targetCurve.curveStep = c.curveStep;
    const int lastInputFrame =
        std::max(note.timing.inputFrames, static_cast<int>(note.timing.fixedInputFrames)) +
        note.timing.offsetFrames;
    const int steps = c.curveByOutput ? note.timing.outputLength / c.curveStep + 1 : lastInputFrame / 256 + 1;
    note.targetCurve.frequencies.resize(steps + 1);
    for (int k = 0; k <= steps; ++k) {
      note.targetCurve.frequencies[k] =
          note.timing.targetFrequency * std::pow(2.0, std::sin(k * 0.05) / 12.0);
    }
    render(note);
    std::vector<double> voiced, breath;
    renderPlain(note.timing, engineSettingsOf(note), note.sample.samples, note.sample.format,
                note.frequencyList, note.targetCurve, voiced, breath);
    for (int n = 0; n < note.timing.outputLength; ++n) {
      ASSERT_NEAR(note.voiced[n], voiced[n], c.voicedBound) << n;
      ASSERT_NEAR(note.breath[n], breath[n], 1e-9) << n;
    }
  }
}
