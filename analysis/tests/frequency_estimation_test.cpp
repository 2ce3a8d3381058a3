#include "analysis/frequency_estimation.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <sys/utime.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "analysis/frequency_list_files.h"
#include "analysis/pitch_detector.h"
#include "analysis/tests/generated_sample.h"
#include "common/console.h"
#include "common/console_texts.h"
#include "common/tests/allocation_failure.h"
#include "common/tests/console_capture.h"
#include "common/tests/test_platform.h"
#include "demo/voice_generator.h"
#include "dsp/spline.h"
#include "reference/plain_analysis.h"

namespace {

int countOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

// The one-thread analysis of s (made from voice), the reference the threaded runs are held to: its list
// and its console bytes. Returns whether the analysis succeeded.
bool analyseOnOneThread(const Sample& s, const VoiceParameters& voice, FrequencyList& list,
                        std::string& text) {
  ConsoleCapture console;
  const bool analysed =
      analyseFrequencies(loadedSample(s.samples, s.totalFrames, voice.sampleRate, voice.channels), s.scale,
                         DEFAULT_SMOOTHING_THRESHOLD, list, 1);
  text = console.text();
  return analysed;
}

double cents(double f, double truth) {
  return 1200.0 * std::log2(f / truth);
}

// What the analysis of a voice shows against the generator's truth. A frame is "inside" a voiced stretch when
// the truth is voiced over the frame's whole analysis span (the anchor +- 2048 input samples), "outside" when
// it is silent or noise over all of it; frames across a boundary are not judged.
struct TruthCheck {
  int inside = 0;
  int insideUnvoiced = 0;
  int insideFar = 0;  // more than 20 cents from the truth
  double worstCents = 0.0;
  double meanCents = 0.0;
  int outside = 0;
  int outsideVoiced = 0;  // not exactly 55.0
};

TruthCheck checkAgainstTruth(const Sample& s, const FrequencyList& list) {
  TruthCheck c;
  const double rate = s.voice.sampleRate;
  for (int i = 0; i < list.count; ++i) {
    const double t = FRAME_STEP * i / rate;
    bool voiced = true;
    bool silent = true;
    for (int k = -8; k <= 8; ++k) {
      const double truth = voiceTruthFrequency(s.voice, t + k * 256.0 / rate);
      voiced = voiced && truth > 0.0;
      silent = silent && truth == 0.0;
    }
    const double f = list.frequencies[i];
    if (voiced) {
      ++c.inside;
      if (f == UNVOICED_HZ) {
        ++c.insideUnvoiced;
        continue;
      }
      const double d = cents(f, voiceTruthFrequency(s.voice, t));
      c.worstCents = std::max(c.worstCents, std::fabs(d));
      c.meanCents += std::fabs(d);
      c.insideFar += std::fabs(d) > 20.0 ? 1 : 0;
    } else if (silent) {
      ++c.outside;
      c.outsideVoiced += f == UNVOICED_HZ ? 0 : 1;
    }
  }
  const int measured = c.inside - c.insideUnvoiced;
  c.meanCents = measured > 0 ? c.meanCents / measured : 0.0;
  return c;
}

struct VoiceCase {
  double f0;
  int rate;
  double vibrato;  // cents
};

void PrintTo(const VoiceCase& c, std::ostream* os) {
  *os << c.f0 << " Hz at " << c.rate << " Hz, vibrato " << c.vibrato;
}

class SteadyVowel : public testing::TestWithParam<VoiceCase> {};

// Every frame inside the vowel is voiced and within 20 cents of the truth (the generator's 1 % period
// jitter alone moves single periods by up to 17 cents), on average within 7 cents; the list's average is
// within 10 cents of f0.
TEST_P(SteadyVowel, FramesFollowTheTruth) {
  const VoiceCase c = GetParam();
  VoiceParameters voice;
  voice.f0 = c.f0;
  voice.seconds = 0.7;
  voice.sampleRate = c.rate;
  voice.vibratoCents = c.vibrato;
  const Sample s = makeSample(voice);
  const FrequencyList list = analyse(s);
  ASSERT_EQ(list.count, s.totalFrames / 256 + 1);
  const TruthCheck check = checkAgainstTruth(s, list);
  ASSERT_GT(check.inside, 20);
  EXPECT_EQ(check.insideUnvoiced, 0);
  EXPECT_EQ(check.insideFar, 0) << "worst " << check.worstCents << " cents";
  EXPECT_LE(check.meanCents, 7.0);
  EXPECT_LE(std::fabs(cents(list.average, c.f0)), 10.0);
  EXPECT_EQ(list.frequencies[list.count], list.frequencies[list.count - 1]);
  EXPECT_EQ(list.levels[list.count], list.levels[list.count - 1]);
}

// The pitch range 80 ... 900 Hz at the three common rates. Some other pairings of this generator's voice
// with a rate defeat the method itself (the plain analysis, reference/plain_analysis.h, gives the same): a
// loud onset frame read as a low voiced frame drags the stage-1 average more than five semitones away (110 Hz
// at 48 kHz: every frame unvoiced), or, without vibrato, the spectral check rejects most frames (220 Hz at
// 22050 Hz). Those are not cases for this test.
INSTANTIATE_TEST_SUITE_P(PitchesAndRates, SteadyVowel,
                         testing::Values(VoiceCase{80.0, 44100, 25.0}, VoiceCase{150.0, 44100, 0.0},
                                         VoiceCase{220.0, 44100, 0.0}, VoiceCase{440.0, 44100, 25.0},
                                         VoiceCase{900.0, 44100, 0.0}, VoiceCase{110.0, 22050, 25.0},
                                         VoiceCase{330.0, 22050, 0.0}, VoiceCase{660.0, 22050, 25.0},
                                         VoiceCase{150.0, 48000, 0.0}, VoiceCase{220.0, 48000, 25.0},
                                         VoiceCase{440.0, 48000, 25.0}, VoiceCase{900.0, 48000, 25.0}));

TEST(FrequencyEstimation, VoicedPartsSeparatedBySilenceAndNoise) {
  VoiceParameters voice;
  voice.segments = {{0.3, 200.0}, {0.2, 0.0}, {0.3, 200.0}, {0.2, -1.0}, {0.3, 200.0}};
  const Sample s = makeSample(voice);
  const FrequencyList list = analyse(s);
  const TruthCheck check = checkAgainstTruth(s, list);
  EXPECT_GT(check.outside, 20);
  EXPECT_EQ(check.outsideVoiced, 0);
  EXPECT_GT(check.inside, 60);
  EXPECT_EQ(check.insideUnvoiced, 0);
  EXPECT_EQ(check.insideFar, 0) << "worst " << check.worstCents << " cents";
  EXPECT_LE(std::fabs(cents(list.average, 200.0)), 10.0);
}

// A short voiced burst between silences, far (more than five semitones) from the rest of the voice, is
// unvoiced by stage 2; on its own the same burst is measured.
TEST(FrequencyEstimation, IsolatedBurstFarFromTheAverageBecomesUnvoiced) {
  VoiceParameters alone;
  alone.segments = {{0.1, 0.0}, {0.06, 900.0}, {0.15, 0.0}};
  const Sample burst = makeSample(alone);
  const FrequencyList burstList = analyse(burst);
  int measured = 0;
  for (int i = 0; i < burstList.count; ++i) {
    const double truth = voiceTruthFrequency(alone, FRAME_STEP * i / 44100.0);
    measured += truth > 0.0 && std::fabs(cents(burstList.frequencies[i], truth)) < 20.0 ? 1 : 0;
  }
  EXPECT_GE(measured, 3);

  VoiceParameters voice;
  voice.segments = {{0.6, 200.0}, {0.1, 0.0}, {0.06, 900.0}, {0.15, 0.0}};
  const Sample s = makeSample(voice);
  const FrequencyList list = analyse(s);
  int burstFrames = 0;
  for (int i = 0; i < list.count; ++i) {
    if (voiceTruthFrequency(voice, FRAME_STEP * i / 44100.0) > 800.0) {
      ++burstFrames;
      EXPECT_EQ(list.frequencies[i], UNVOICED_HZ) << i;
    }
  }
  EXPECT_GE(burstFrames, 8);
  EXPECT_LE(std::fabs(cents(list.average, 200.0)), 10.0);
}

// The method keeps to five semitones around the stage-1 average: after an octave jump the part far from the
// average is not reported at a pitch of its own - it is unvoiced, or (its second harmonic traced back from
// the other part) reported an octave up - while the dominant part follows its truth.
TEST(FrequencyEstimation, OctaveJumpKeepsTheDominantPart) {
  VoiceParameters voice;
  voice.segments = {{0.4, 220.0}, {0.4, 440.0}};
  const Sample s = makeSample(voice);
  const FrequencyList list = analyse(s);
  int upper = 0;
  for (int i = 0; i < list.count; ++i) {
    const double t = FRAME_STEP * i / 44100.0;
    const double before = voiceTruthFrequency(voice, t - 0.05);
    const double truth = voiceTruthFrequency(voice, t);
    const double after = voiceTruthFrequency(voice, t + 0.05);
    if (before == 0.0 || after == 0.0 || std::fabs(cents(before, after)) > 100.0) {
      continue;  // onset, end or the jump itself
    }
    const double f = list.frequencies[i];
    if (truth > 330.0) {
      ++upper;
      EXPECT_LE(std::fabs(cents(f, truth)), 20.0) << i;
    } else if (f != UNVOICED_HZ) {
      EXPECT_LE(std::fabs(cents(f, 2.0 * truth)), 20.0) << i;
    }
  }
  EXPECT_GT(upper, 50);
  EXPECT_LE(std::fabs(cents(list.average, 440.0)), 10.0);
}

TEST(FrequencyEstimation, SilenceIsUnvoicedWithoutRefinement) {
  Sample s;
  s.voice.sampleRate = 44100;
  s.totalFrames = 44100;
  s.samples.assign(s.totalFrames + MARGIN_FRAMES, 0);
  buildScaleTable(s.scale, 44100, 3072);
  ConsoleCapture console;
  FrequencyList list;
  ASSERT_TRUE(analyseFrequencies(loadedSample(s.samples, s.totalFrames, 44100, 1), s.scale, 1000.0, list));
  const std::string text = console.text();
  EXPECT_EQ(list.count, 44100 / 256 + 1);
  ASSERT_EQ(list.frequencies.size(), static_cast<size_t>(list.count + 1));
  for (int i = 0; i <= list.count; ++i) {
    ASSERT_EQ(list.frequencies[i], UNVOICED_HZ) << i;
    ASSERT_EQ(list.levels[i], 0.0) << i;
  }
  EXPECT_EQ(list.average, UNVOICED_HZ);
  EXPECT_EQ(countOf(text, "(3/3)"), 0);
  EXPECT_EQ(text.find("\x8e\xfc\x94\x67\x90\x94\x95\x5c\x8d\xec\x90\xac\x92\x86\n"), 0u);  // 周波数表作成中
  EXPECT_EQ(countOf(text, "/172 \r"), 2 * 173);  // stages 1 and 2, every frame
}

TEST(FrequencyEstimation, ProgressLinesCountFramesAndRefinedFrames) {
  VoiceParameters voice;
  voice.seconds = 0.3;
  const Sample s = makeSample(voice);
  ConsoleCapture console;
  FrequencyList list;
  ASSERT_TRUE(analyseFrequencies(loadedSample(s.samples, s.totalFrames, 44100, 1), s.scale, 0.0, list));
  const std::string text = console.text();
  const int frames = s.totalFrames / 256;
  int voiced = 0;
  for (int i = 0; i < list.count; ++i) {
    voiced += list.frequencies[i] != UNVOICED_HZ ? 1 : 0;
  }
  ASSERT_GT(voiced, 0);
  EXPECT_EQ(countOf(text, "(3/3) "), voiced);
  const std::string last = std::to_string(frames) + "/" + std::to_string(frames);
  EXPECT_GE(countOf(text, "\r" + last + " \r"), 1);
  EXPECT_EQ(text.find("0/" + std::to_string(frames) + " \r"), text.find('\n') + 1);
}

TEST(FrequencyEstimation, ShortSampleHasOneFrame) {
  VoiceParameters voice;
  voice.seconds = 200.0 / 44100.0;
  voice.onsetSeconds = 0.0;
  const Sample s = makeSample(voice);
  ASSERT_LT(s.totalFrames, 256);
  const FrequencyList list = analyse(s);
  EXPECT_EQ(list.count, 1);
  ASSERT_EQ(list.frequencies.size(), 2u);
  ASSERT_EQ(list.levels.size(), 2u);
  EXPECT_EQ(list.frequencies[1], list.frequencies[0]);
  EXPECT_EQ(list.levels[1], list.levels[0]);
}

TEST(FrequencyEstimation, RefusesImpossibleArguments) {
  ScaleTable scale;
  buildScaleTable(scale, 44100, 3072);
  const std::vector<int16_t> samples(4000, 0);
  FrequencyList list;
  list.count = 7;
  EXPECT_FALSE(analyseFrequencies(loadedSample(samples, -1, 44100, 1), scale, 86.0, list));
  EXPECT_FALSE(analyseFrequencies(loadedSample(samples, 100, 0, 1), scale, 86.0, list));
  EXPECT_FALSE(analyseFrequencies(loadedSample(samples, 100, 44100, 0), scale, 86.0, list));
  EXPECT_EQ(list.count, 7);
}

// Stage 3 needs 512 samples either side of its windows; at rates above about 106 kHz the longest lag needs a
// longer block (centred on the frame like the 3072 one). The sanitizer build shows that no read leaves the
// block; the frames still follow the truth.
TEST(FrequencyEstimation, HighRatesKeepStageThreeInsideItsBlock) {
  ScaleTable scale;
  for (int rate : {22050, 44100, 48000, 96000}) {
    buildScaleTable(scale, rate, 3072);
    EXPECT_EQ(refinementBlockLength(scale, rate), 3072) << rate;
  }
  buildScaleTable(scale, 192000, 3072);
  const int length = refinementBlockLength(scale, 192000);
  EXPECT_GE(length, 1024 + 1.0594630943593 * 192000 / scale.frequency[1]);
  EXPECT_EQ(length % 2, 0);

  struct Case {
    double f0;
    int rate;
  };
  for (const Case c : {Case{220.0, 96000}, Case{440.0, 192000}, Case{900.0, 192000}}) {
    SCOPED_TRACE(testing::Message() << c.f0 << " Hz at " << c.rate);
    VoiceParameters voice;
    voice.f0 = c.f0;
    voice.seconds = 0.4;
    voice.sampleRate = c.rate;
    const Sample s = makeSample(voice);
    const TruthCheck check = checkAgainstTruth(s, analyse(s));
    EXPECT_EQ(check.insideUnvoiced, 0);
    EXPECT_LE(check.insideFar, check.inside / 10);
    EXPECT_LE(check.meanCents, 8.0);
  }
}

// Below 1102 Hz the lag bound would be 0; the analysis must stay defined (the driver refuses such files).
TEST(FrequencyEstimation, VeryLowRateIsSafe) {
  VoiceParameters voice;
  voice.f0 = 100.0;
  voice.seconds = 2.0;
  voice.sampleRate = 1000;
  const Sample s = makeSample(voice);
  const FrequencyList list = analyse(s);
  EXPECT_EQ(list.count, s.totalFrames / 256 + 1);
  for (int i = 0; i <= list.count; ++i) {
    ASSERT_TRUE(std::isfinite(list.frequencies[i]) && list.frequencies[i] > 0.0) << i;
  }
}

// The corpus on which the fast analysis is compared with the plain one (reference/plain_analysis.h).
std::vector<VoiceParameters> corpus() {
  std::vector<VoiceParameters> voices;
  VoiceParameters v;
  v.f0 = 220.0;
  v.seconds = 0.3;
  voices.push_back(v);
  v.f0 = 440.0;
  v.sampleRate = 48000;
  v.vibratoCents = 60.0;
  voices.push_back(v);
  v = VoiceParameters{};
  v.sampleRate = 22050;
  v.segments = {{0.2, 150.0}, {0.2, 300.0}};
  voices.push_back(v);
  v = VoiceParameters{};
  v.segments = {{0.1, 180.0}, {0.1, 0.0}, {0.1, 180.0}, {0.1, -1.0}, {0.1, 190.0}};
  v.channels = 2;
  voices.push_back(v);
  v = VoiceParameters{};
  v.f0 = 75.0;  // low: smoothed with the default threshold
  v.seconds = 0.3;
  v.seed = 7;
  voices.push_back(v);
  return voices;
}

// Same voicing, levels bit for bit, frequencies and average within 1e-9 relative; with smoothing forced on
// (threshold 1000) as well.
TEST(FrequencyEstimation, FastAnalysisMatchesThePlainAnalysis) {
  for (const VoiceParameters& voice : corpus()) {
    SCOPED_TRACE(testing::Message() << voice.f0 << " Hz at " << voice.sampleRate << ", "
                                    << voice.segments.size() << " segments");
    const Sample s = makeSample(voice);
    for (double threshold : {DEFAULT_SMOOTHING_THRESHOLD, 1000.0}) {
      const FrequencyList fast = analyse(s, threshold);
      FrequencyList direct;
      std::vector<int> gridIndex;
      plainAnalyseFrequencies(s.samples, s.totalFrames, voice.sampleRate, voice.channels, s.scale, threshold,
                              direct, gridIndex);
      ASSERT_EQ(fast.count, direct.count);
      ASSERT_EQ(fast.frequencies.size(), direct.frequencies.size());
      EXPECT_NEAR(fast.average, direct.average, 1e-9 * direct.average);
      int voiced = 0;
      for (size_t i = 0; i < direct.frequencies.size(); ++i) {
        ASSERT_EQ(fast.frequencies[i] == UNVOICED_HZ, direct.frequencies[i] == UNVOICED_HZ) << i;
        ASSERT_NEAR(fast.frequencies[i], direct.frequencies[i], 1e-9 * direct.frequencies[i]) << i;
        ASSERT_EQ(fast.levels[i], direct.levels[i]) << i;
        voiced += direct.frequencies[i] != UNVOICED_HZ ? 1 : 0;
      }
      EXPECT_GT(voiced, 10);
    }
  }
}

// Kernel by kernel on every frame of the corpus: the same stage-1 estimate and grid index, and stage-3 scores
// within 1e-12 relative with the same refined frequency.
TEST(FrequencyEstimation, FastKernelsMatchOnEveryCorpusFrame) {
  for (const VoiceParameters& voice : corpus()) {
    SCOPED_TRACE(testing::Message() << voice.f0 << " Hz at " << voice.sampleRate);
    const Sample s = makeSample(voice);
    PitchDetector detector;
    createPitchDetector(detector, s.scale, voice.sampleRate);
    std::vector<double> block(3072), linear(3072), quadratic(3072), cubic(3072);
    const int frames = s.totalFrames / 256;
    int refined = 0;
    for (int i = 0; i <= frames; ++i) {
      convertSamples(block.data(), s.samples, voice.channels, 256 * i - 1408, 3072);
      double fastLevel = 0.0;
      double directLevel = 0.0;
      const double f = detectFramePitch(detector, block.data(), fastLevel);
      ASSERT_EQ(f, plainDetectFramePitch(block.data(), voice.sampleRate, directLevel)) << i;
      ASSERT_EQ(fastLevel, directLevel);
      if (f <= 0.0) {
        continue;
      }
      const int k = nearestScaleIndex(s.scale, f);
      const int lo = std::max(k - 8, 1);
      const int hi = std::min(k + 8, 901);
      const int index = checkOnScale(detector, block.data(), lo, hi);
      ASSERT_EQ(index, plainCheckOnScale(block.data(), lo, hi, voice.sampleRate, s.scale)) << i;
      if (index <= lo) {
        continue;
      }
      convertSamples(block.data(), s.samples, voice.channels, 256 * i - 1536, 3072);
      buildSplineCoefficients(block.data(), 3072, linear.data(), quadratic.data(), cubic.data());
      const double grid = s.scale.frequency[index];
      double scores[257];
      plainPeriodScores(block.data(), linear.data(), quadratic.data(), cubic.data(), voice.sampleRate / grid,
                        scores);
      const double lowest = voice.sampleRate / grid * REFINE_LOW;
      const double step = (voice.sampleRate / grid * REFINE_HIGH - lowest) / 256;
      for (int lag = 0; lag < 257; lag += 16) {
        const double score = periodScore(block.data(), linear.data(), quadratic.data(), cubic.data(), 3072,
                                         lowest + lag * step);
        ASSERT_NEAR(score, scores[lag], 1e-12 * std::fabs(scores[lag])) << i << " lag " << lag;
      }
      const double fast = refineFrequency(block.data(), linear.data(), quadratic.data(), cubic.data(), 3072,
                                          voice.sampleRate, grid);
      const double direct = plainRefineFrequency(block.data(), linear.data(), quadratic.data(), cubic.data(),
                                                 voice.sampleRate, grid);
      ASSERT_NEAR(fast, direct, 1e-9 * direct) << i;
      ++refined;
    }
    EXPECT_GT(refined, 5);
  }
}

// Stage 3 keeps the grid value when the scores rise through the whole upper half (no drop found).
TEST(FrequencyEstimation, RefinementWithoutAPeakKeepsTheFrequency) {
  std::vector<double> y(3072, 0.0), linear(3072, 0.0), quadratic(3072, 0.0), cubic(3072, 0.0);
  // A flat block scores every lag the same: a plateau without a drop in either direction.
  for (double& v : y) {
    v = 1000.0;
  }
  EXPECT_EQ(refineFrequency(y.data(), linear.data(), quadratic.data(), cubic.data(), 3072, 44100, 220.0),
            220.0);
  // A lag range that would leave the block is not refined.
  EXPECT_EQ(refineFrequency(y.data(), linear.data(), quadratic.data(), cubic.data(), 3072, 192000, 60.0),
            60.0);
}
}  // namespace

// The analysis shared among threads gives the one-thread list bit for bit and the same console bytes, on
// samples that take every path of the stages: silence, noise, pitch jumps that stage 2 re-checks and traces,
// a low voice that is smoothed, two channels, another rate, and samples of fewer frames than one thread's
// share.
TEST(FrequencyEstimationThreads, EveryThreadCountGivesTheOneThreadListAndConsole) {
  struct Case {
    const char* name;
    VoiceParameters voice;
  };
  auto withSegments = [](std::vector<VoiceSegment> segments, double jitter) {
    VoiceParameters voice;
    voice.segments = std::move(segments);
    voice.jitter = jitter;
    return voice;
  };
  VoiceParameters low;
  low.f0 = 70.0;
  low.seconds = 1.2;
  VoiceParameters stereo48k;
  stereo48k.channels = 2;
  stereo48k.sampleRate = 48000;
  stereo48k.seconds = 0.9;
  VoiceParameters tiny;
  tiny.seconds = 0.01;
  tiny.onsetSeconds = 0.0;
  const Case cases[] = {
      {"jumps, silence and noise",
       withSegments({{0.3, 220.0}, {0.1, 0.0}, {0.2, 700.0}, {0.1, -1.0}, {0.3, 110.0}, {0.2, 400.0}}, 0.05)},
      {"low voice, smoothed", low},
      {"two channels at 48 kHz", stereo48k},
      {"fewer frames than a share", tiny},
  };
  for (const Case& c : cases) {
    const Sample s = makeSample(c.voice);
    FrequencyList single;
    std::string singleConsole;
    ASSERT_TRUE(analyseOnOneThread(s, c.voice, single, singleConsole));
    for (int threads : {2, 3, 8}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << threads << " threads");
      FrequencyList list;
      std::string text;
      {
        ConsoleCapture console;
        ASSERT_TRUE(
            analyseFrequencies(loadedSample(s.samples, s.totalFrames, c.voice.sampleRate, c.voice.channels),
                               s.scale, DEFAULT_SMOOTHING_THRESHOLD, list, threads));
        text = console.text();
      }
      ASSERT_EQ(list.count, single.count);
      EXPECT_EQ(std::memcmp(&list.average, &single.average, sizeof(double)), 0);
      EXPECT_EQ(std::memcmp(list.frequencies.data(), single.frequencies.data(),
                            single.frequencies.size() * sizeof(double)),
                0);
      EXPECT_EQ(std::memcmp(list.levels.data(), single.levels.data(), single.levels.size() * sizeof(double)),
                0);
      EXPECT_TRUE(text == singleConsole) << "the console bytes differ";
    }
  }
}

// The analysis in its steps, as a caller that renders a note during the refinement takes them: where other
// threads refine alongside, needed is asked (once) for the note's last entry as soon as the average is known,
// and render runs with the ready entries where the analysis gives them early; a render that runs out of
// memory is dropped.
struct NoteDuringRefinement {
  std::function<int(double average)> needed;
  std::function<void(const FrequencyList& ready)> render;
};

bool analyseInSteps(const LoadedSample& sample, const ScaleTable& scale, FrequencyList& list, int threads,
                    const NoteDuringRefinement& note) {
  FrequencyAnalysis analysis;
  if (!startFrequencyAnalysis(analysis, sample, scale, DEFAULT_SMOOTHING_THRESHOLD, list, threads)) {
    return false;
  }
  FrequencyList ready;
  const int needed = refinesAlongside(analysis) ? note.needed(list.average) : -1;
  if (beginRefinement(analysis, needed) && waitForRefinedEntries(analysis, ready)) {
    try {
      note.render(ready);
    } catch (const std::bad_alloc&) {
    }
  }
  return finishFrequencyAnalysis(analysis, list);
}

// A note rendered while the other threads refine the rest of the list gets entries 0 ... needed as the
// finished list holds them, bit for bit (smoothed ones included), once the progress lines are all out; the
// list and the console stay the one-thread ones. No note is rendered on one thread or for an entry too
// close to the list's end (none voiced beyond the two after it).
TEST(FrequencyEstimationThreads, NoteRenderedDuringTheRefinementGetsTheFinishedEntries) {
  VoiceParameters jumps;
  jumps.segments = {{0.4, 220.0}, {0.1, 0.0}, {0.3, 700.0}, {0.1, -1.0}, {0.4, 110.0}};
  jumps.jitter = 0.05;
  VoiceParameters low;
  low.f0 = 70.0;
  low.seconds = 1.4;
  for (const VoiceParameters& voice : {jumps, low}) {
    const Sample s = makeSample(voice);
    FrequencyList single;
    std::string singleConsole;
    ASSERT_TRUE(analyseOnOneThread(s, voice, single, singleConsole));
    const int frames = single.count - 1;
    struct Case {
      int threads;
      int needed;
    };
    const Case cases[] = {{4, 0},          {4, frames / 4}, {8, frames / 3}, {4, frames / 2},
                          {4, frames - 2}, {4, -1},         {1, frames / 3}};
    int rendered = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << voice.f0 << " Hz, " << c.threads << " threads, entry " << c.needed);
      int askedFor = 0;
      int renders = 0;
      FrequencyList ready;
      NoteDuringRefinement overlap;
      overlap.needed = [&](double average) {
        ++askedFor;
        EXPECT_EQ(std::memcmp(&average, &single.average, sizeof(double)), 0);
        consoleLine("needed");
        return c.needed;
      };
      overlap.render = [&](const FrequencyList& entries) {
        ++renders;
        ready = entries;
        consoleLine("rendered");
      };
      FrequencyList list;
      std::string text;
      {
        ConsoleCapture console;
        ASSERT_TRUE(analyseInSteps(loadedSample(s.samples, s.totalFrames, voice.sampleRate, voice.channels),
                                   s.scale, list, c.threads, overlap));
        text = console.text();
      }
      bool refinedBeyond = false;  // a voiced frame past needed + 2
      for (int i = c.needed + 3; c.needed >= 0 && i <= frames; ++i) {
        refinedBeyond = refinedBeyond || single.frequencies[i] != UNVOICED_HZ;
      }
      const bool renderable = c.threads > 1 && c.needed >= 0 && c.needed + 3 <= frames && refinedBeyond;
      EXPECT_EQ(askedFor, c.threads > 1 ? 1 : 0);
      EXPECT_EQ(renders, renderable ? 1 : 0);
      rendered += renders;
      const std::string expected =
          singleConsole + (askedFor > 0 ? "needed\n" : "") + (renders > 0 ? "rendered\n" : "");
      EXPECT_TRUE(text == expected) << "the console bytes differ";
      ASSERT_EQ(list.frequencies.size(), single.frequencies.size());
      EXPECT_EQ(std::memcmp(list.frequencies.data(), single.frequencies.data(),
                            single.frequencies.size() * sizeof(double)),
                0);
      if (renders > 0) {
        ASSERT_EQ(ready.count, c.needed);
        ASSERT_EQ(ready.frequencies.size(), static_cast<size_t>(c.needed) + 1);
        ASSERT_EQ(ready.levels.size(), static_cast<size_t>(c.needed) + 1);
        EXPECT_EQ(std::memcmp(&ready.average, &single.average, sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(ready.frequencies.data(), single.frequencies.data(),
                              ready.frequencies.size() * sizeof(double)),
                  0);
        EXPECT_EQ(
            std::memcmp(ready.levels.data(), single.levels.data(), ready.levels.size() * sizeof(double)), 0);
      }
    }
    EXPECT_GE(rendered, 3) << "too few cases render a note";
  }
}

// Memory that runs out on any thread ends the analysis with false, or (on a helper that has not started its
// share) leaves that share to the others: never the process, never another list. First every allocation of
// the threads but the calling one fails (they get no buffers at all), then each allocation in turn.
TEST(FrequencyEstimationThreads, AllocationFailuresEndTheAnalysisOrLeaveTheSameList) {
  VoiceParameters voice;
  voice.segments = {{0.4, 220.0}, {0.1, 0.0}, {0.3, 700.0}, {0.1, -1.0}, {0.4, 110.0}};
  voice.jitter = 0.05;
  const Sample s = makeSample(voice);
  FrequencyList single;
  std::string singleConsole;
  ASSERT_TRUE(analyseOnOneThread(s, voice, single, singleConsole));
  const int needed = (single.count - 1) / 3;
  auto sameList = [&single](const FrequencyList& list) {
    return list.count == single.count && list.frequencies.size() == single.frequencies.size() &&
           std::memcmp(&list.average, &single.average, sizeof(double)) == 0 &&
           std::memcmp(list.frequencies.data(), single.frequencies.data(),
                       single.frequencies.size() * sizeof(double)) == 0 &&
           std::memcmp(list.levels.data(), single.levels.data(), single.levels.size() * sizeof(double)) == 0;
  };
  const LoadedSample loaded = loadedSample(s);  // made before any allocation is made to fail
  int renders = 0;
  NoteDuringRefinement overlap;
  overlap.needed = [needed](double) { return needed; };
  overlap.render = [&renders](const FrequencyList& entries) {
    std::vector<double> copy(entries.frequencies);  // a note allocates, on the calling thread
    ++renders;
  };
  {
    SCOPED_TRACE("no memory for the other threads");
    FrequencyList list;
    std::string text;
    bool analysed = false;
    {
      ConsoleCapture console;
      failAllocationsOffThisThread(true);
      analysed = analyseInSteps(loaded, s.scale, list, 8, overlap);
      failAllocationsOffThisThread(false);
      text = console.text();
    }
    ASSERT_TRUE(analysed);
    EXPECT_TRUE(sameList(list));
    EXPECT_TRUE(text == singleConsole) << "the console bytes differ";
    EXPECT_EQ(renders, 1);
  }
  int failed = 0;
  int sameAfterAFailure = 0;
  for (long long k = 0;; ++k) {
    SCOPED_TRACE(testing::Message() << "allocation " << k << " fails");
    FrequencyList list;
    bool analysed = false;
    bool reached = false;
    {
      ConsoleCapture console;
      failOrdinaryAllocation(k);
      analysed = analyseInSteps(loaded, s.scale, list, 4, overlap);
      reached = ordinaryAllocationFailed();
      failOrdinaryAllocation(-1);
    }
    if (!reached) {
      ASSERT_TRUE(analysed);
      EXPECT_TRUE(sameList(list));
      break;
    }
    if (analysed) {
      EXPECT_TRUE(sameList(list));
      ++sameAfterAFailure;
    } else {
      ++failed;
    }
  }
  EXPECT_GT(failed, 0);
  EXPECT_GT(sameAfterAFailure, 0);
}

// Threads only for samples long enough to pay, never more than MAX_ANALYSIS_THREADS or the processors, none
// with 1, and without a setting only as many as the machine has processors left over.
TEST(FrequencyEstimationThreads, ThreadCountFollowsTheSettingTheSampleLengthAndTheLoad) {
  const int enough = static_cast<int>(THREADED_INPUT_SECONDS * 44100);
  struct Case {
    int setting;
    int frames;
    int processors;
    int otherRunnable;
    int expected;
  };
  const Case cases[] = {
      {0, enough - 1, 16, 0, 1},   // too short to pay
      {8, enough - 1, 16, 0, 1},   // too short, whatever the setting
      {1, 100 * 44100, 16, 0, 1},  // 1: no threads
      {0, enough, 16, 0, 8},       // idle machine: at most MAX_ANALYSIS_THREADS
      {0, enough, 4, 0, 4},        // at most the processors
      {0, enough, 16, 10, 6},      // what the machine leaves over
      {0, enough, 2, 7, 1},        // eight notes at once on two processors: one thread each
      {0, enough, 4, 3, 1},        // every processor taken
      {3, enough, 16, 0, 3},       // the setting
      {3, enough, 16, 15, 3},      // a setting is not reduced by the load
      {1000, enough, 16, 0, 8},    // a setting above MAX_ANALYSIS_THREADS
      {6, enough, 2, 0, 2},        // a setting above the processors
      {0, 100 * 44100, 1, 0, 1},   // one processor
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "setting " << c.setting << ", frames " << c.frames << ", processors "
                                    << c.processors << ", other runnable " << c.otherRunnable);
    EXPECT_EQ(analysisThreadCount(c.setting, c.frames, 44100, c.processors, c.otherRunnable), c.expected);
  }
  // The machine's own figures give a count in range.
  for (int setting : {0, 2, 8, 1000}) {
    const int count = analysisThreadCount(setting, enough, 44100);
    EXPECT_GE(count, 1);
    EXPECT_LE(count, MAX_ANALYSIS_THREADS);
  }
}
