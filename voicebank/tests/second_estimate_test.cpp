// The second pitch estimate and --check's comparison with it, on samples made here whose true f0 is known.
#include "voicebank/second_estimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "analysis/frequency_estimation.h"
#include "analysis/scale_table.h"
#include "audio_io/wave_format.h"
#include "common/console.h"
#include "demo/voice_generator.h"
#include "reference/plain_second_estimate.h"
#include "voicebank/list_check.h"

namespace {

constexpr double PI = 3.14159265358979323846;

// A sample with its truth: f0 [Hz] at a time [s], 0 where there is no voice.
struct TruthSample {
  std::vector<int16_t> samples;  // one channel, then INPUT_MARGIN_FRAMES zeros, as the loader leaves them
  int totalFrames = 0;
  int sampleRate = 44100;
  std::function<double(double)> truth;
};

TruthSample fromVoice(const VoiceParameters& parameters) {
  TruthSample sample;
  sample.samples = generateVoice(parameters);
  sample.totalFrames = static_cast<int>(sample.samples.size());
  sample.samples.resize(sample.samples.size() + INPUT_MARGIN_FRAMES, 0);
  sample.sampleRate = parameters.sampleRate;
  sample.truth = [parameters](double t) { return voiceTruthFrequency(parameters, t); };
  return sample;
}

VoiceParameters plainVoice(double f0, double seconds) {
  VoiceParameters parameters;
  parameters.f0 = f0;
  parameters.seconds = seconds;
  parameters.onsetSeconds = 0.0;
  return parameters;
}

VoiceParameters segmentedVoice(std::vector<VoiceSegment> segments) {
  VoiceParameters parameters;
  parameters.segments = std::move(segments);
  parameters.onsetSeconds = 0.0;
  return parameters;
}

// A voice of harmonics along any f0 curve: each harmonic k weighted 1/k and by a vowel's formant peaks, the
// odd ones (the fundamental among them) by oddGain, so that oddGain well below 1 makes a voice that looks
// periodic at half its period.
TruthSample harmonicVoice(const std::function<double(double)>& f0, double seconds, double oddGain) {
  TruthSample sample;
  const int rate = sample.sampleRate;
  sample.totalFrames = static_cast<int>(seconds * rate);
  sample.samples.assign(sample.totalFrames + INPUT_MARGIN_FRAMES, 0);
  const double formants[3] = {700.0, 1200.0, 2600.0};
  std::vector<double> voice(sample.totalFrames);
  double phase = 0.0;
  double largest = 0.0;
  for (int n = 0; n < sample.totalFrames; ++n) {
    const double f = f0(static_cast<double>(n) / rate);
    phase += f / rate;
    phase -= std::floor(phase);
    double value = 0.0;
    for (int k = 1; k * f < 5000.0; ++k) {
      double envelope = 0.1;
      for (double formant : formants) {
        const double distance = (k * f - formant) / 150.0;
        envelope += 1.0 / (1.0 + distance * distance);
      }
      value += (k % 2 == 1 ? oddGain : 1.0) * envelope / k * std::sin(2.0 * PI * k * phase);
    }
    voice[n] = value;
    largest = std::max(largest, std::fabs(value));
  }
  for (int n = 0; n < sample.totalFrames; ++n) {
    sample.samples[n] = static_cast<int16_t>(std::lround(voice[n] / largest * 16000.0));
  }
  sample.truth = f0;
  return sample;
}

struct Checked {
  FrequencyList list;
  SecondEstimate second;
  std::vector<Finding> listFindings;    // checkList's
  std::vector<Finding> secondFindings;  // checkAgainstSecondEstimate's
};

Checked checkSample(const TruthSample& sample) {
  Checked checked;
  setConsoleQuietOnThisThread(true);  // the analysis's progress lines
  ScaleTable scale;
  buildScaleTable(scale, sample.sampleRate, 3072);  // the per-note program's window limit
  LoadedSample loaded;
  loaded.samples = sample.samples;
  loaded.format = {static_cast<uint32_t>(sample.sampleRate), 1, INPUT_MARGIN_FRAMES};
  loaded.totalFrames = sample.totalFrames;
  analyseFrequencies(loaded, scale, DEFAULT_SMOOTHING_THRESHOLD, checked.list);
  estimateSecondPitch(sample.samples.data(), sample.totalFrames, sample.sampleRate, checked.list.count,
                      checked.second);
  checkList(checked.list, sample.sampleRate, checked.listFindings);
  checkAgainstSecondEstimate(checked.list, checked.second, sample.sampleRate, checked.secondFindings);
  setConsoleQuietOnThisThread(false);
  return checked;
}

std::string describe(const std::vector<Finding>& findings) {
  std::string text;
  for (const Finding& finding : findings) {
    char line[400];
    std::snprintf(line, sizeof line, "  %s %.3f ... %.3f s: %s\n", finding.code, finding.seconds,
                  finding.endSeconds, finding.detail.c_str());
    text += line;
  }
  return text;
}

// Where the list is wrong against the truth, entry by entry: the kind of finding that should point there,
// or nullptr. Entries within a window's reach of a change in the truth (a voice starting or ending, a jump)
// are left out: both estimates may place the change a few entries apart.
std::vector<const char*> listErrors(const TruthSample& sample, const FrequencyList& list) {
  const double entrySeconds = 256.0 / sample.sampleRate;
  const double reach = 0.05;  // [s]
  std::vector<const char*> errors(list.count, nullptr);
  for (int i = 0; i < list.count; ++i) {
    const double t = i * entrySeconds;
    const double truth = sample.truth(t);
    bool steady = true;
    for (double dt = -reach; dt <= reach; dt += entrySeconds) {
      const double near = sample.truth(t + dt);
      steady = steady && (truth > 0.0) == (near > 0.0) &&
               (truth <= 0.0 || std::fabs(1200.0 * std::log2(near / truth)) < 600.0);
    }
    if (!steady || t + reach > static_cast<double>(sample.totalFrames) / sample.sampleRate) {
      continue;
    }
    const double f = list.frequencies[i];
    if (truth > 0.0 && f <= UNVOICED_HZ) {
      errors[i] = CHECK_MISSED_VOICE;
    } else if (truth > 0.0 && std::fabs(1200.0 * std::log2(f / truth)) >= CHECK_DISAGREE_CENTS) {
      errors[i] = CHECK_OCTAVE_DISAGREEMENT;
    } else if (truth <= 0.0 && f > UNVOICED_HZ) {
      errors[i] = CHECK_NO_VOICE;
    }
  }
  return errors;
}

// The truth table: each sample's list is held against its truth; every stretch of at least 10 entries where
// the list is wrong must be met by a finding of its kind overlapping it, and every finding must overlap
// entries where the list is wrong in its way. Plain vowels get no finding of any check.
TEST(SecondEstimateCheck, FindsWhereTheListIsWrongAndNothingWhereItIsRight) {
  struct Case {
    const char* what;
    std::function<TruthSample()> make;
    bool plain;  // a plain vowel: no finding at all
  };
  auto voice = [](VoiceParameters parameters, auto change) {
    return [parameters, change]() mutable {
      change(parameters);
      return fromVoice(parameters);
    };
  };
  auto keep = [](VoiceParameters&) {};
  const Case cases[] = {
      {"vowel a, 220 Hz", voice(plainVoice(220.0, 1.5), keep), true},
      {"vowel i, 147 Hz",
       voice(plainVoice(147.0, 1.5),
             [](VoiceParameters& p) {
               const double f[4] = {270.0, 2290.0, 3010.0, 3500.0};
               std::copy(f, f + 4, p.formants);
             }),
       true},
      {"vowel o, 330 Hz, 48 kHz",
       voice(plainVoice(330.0, 1.2),
             [](VoiceParameters& p) {
               const double f[4] = {570.0, 840.0, 2410.0, 3400.0};
               std::copy(f, f + 4, p.formants);
               p.sampleRate = 48000;
             }),
       true},
      {"vowel u, 523 Hz",
       voice(plainVoice(523.0, 1.0),
             [](VoiceParameters& p) {
               const double f[4] = {300.0, 870.0, 2240.0, 3400.0};
               std::copy(f, f + 4, p.formants);
             }),
       true},
      {"vowel a, 110 Hz, 22 kHz",
       voice(plainVoice(110.0, 1.5), [](VoiceParameters& p) { p.sampleRate = 22050; }), true},
      {"vowel e, 262 Hz, jitter 3%",
       voice(plainVoice(262.0, 1.5),
             [](VoiceParameters& p) {
               const double f[4] = {530.0, 1840.0, 2480.0, 3500.0};
               std::copy(f, f + 4, p.formants);
               p.jitter = 0.03;
             }),
       true},
      {"jump 200 -> 450 Hz (the demo voice)", voice(segmentedVoice({{0.5, 200.0}, {0.5, 450.0}}), keep),
       false},
      {"jump 200 -> 450 Hz after the demo's consonant",
       voice(segmentedVoice({{0.5, 200.0}, {0.5, 450.0}}), [](VoiceParameters& p) { p.onsetSeconds = 0.08; }),
       false},
      {"jump 450 -> 200 Hz", voice(segmentedVoice({{0.5, 450.0}, {0.5, 200.0}}), keep), false},
      {"jump 180 -> 400 Hz, consonant first",
       voice(segmentedVoice({{0.5, 180.0}, {0.5, 400.0}}), [](VoiceParameters& p) { p.onsetSeconds = 0.08; }),
       false},
      {"glide 150 -> 600 Hz",
       [] { return harmonicVoice([](double t) { return 150.0 * std::exp2(2.0 * t); }, 1.0, 1.0); }, false},
      {"glide 600 -> 200 Hz",
       [] { return harmonicVoice([](double t) { return 600.0 * std::exp2(-1.58 * t); }, 1.0, 1.0); }, false},
      {"octave-ambiguous 180 Hz, odd harmonics -20 dB",
       [] { return harmonicVoice([](double) { return 180.0; }, 1.0, 0.1); }, false},
      {"octave-ambiguous 300 Hz, odd harmonics -14 dB",
       [] { return harmonicVoice([](double) { return 300.0; }, 1.0, 0.2); }, false},
      {"breathy 220 Hz", voice(plainVoice(220.0, 1.2), [](VoiceParameters& p) { p.breathLevel = 0.5; }),
       false},
      {"creaky 75 Hz, jitter 8%", voice(plainVoice(75.0, 1.2), [](VoiceParameters& p) { p.jitter = 0.08; }),
       false},
      {"silence, voice, noise", voice(segmentedVoice({{0.3, 0.0}, {0.6, 240.0}, {0.4, -1.0}}), keep), false},
      {"noise only", voice(segmentedVoice({{1.0, -1.0}}), keep), false},
  };
  const bool print = std::getenv("MORVANE_FRQ_TRUTH_TABLE") != nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TruthSample sample = c.make();
    const Checked checked = checkSample(sample);
    const std::vector<const char*> errors = listErrors(sample, checked.list);
    const std::string found = describe(checked.listFindings) + describe(checked.secondFindings);
    if (print) {
      int wrong[3] = {0, 0, 0};
      for (const char* error : errors) {
        wrong[0] += error == CHECK_OCTAVE_DISAGREEMENT ? 1 : 0;
        wrong[1] += error == CHECK_MISSED_VOICE ? 1 : 0;
        wrong[2] += error == CHECK_NO_VOICE ? 1 : 0;
      }
      std::printf("%s: list wrong in %d entries by an octave or more, %d unvoiced, %d voiced in no voice\n%s",
                  c.what, wrong[0], wrong[1], wrong[2], found.c_str());
    }
    if (c.plain) {
      EXPECT_EQ(found, "");
    }
    // Each wrong stretch of 10 entries or more is met by a finding of its kind.
    const int count = checked.list.count;
    for (int i = 0; i < count;) {
      if (errors[i] == nullptr) {
        ++i;
        continue;
      }
      int end = i;
      while (end < count && errors[end] == errors[i]) {
        ++end;
      }
      if (end - i >= 10) {
        bool met = false;
        for (const Finding& finding : checked.secondFindings) {
          met = met ||
                (std::strcmp(finding.code, errors[i]) == 0 && finding.frame < end && finding.endFrame >= i);
        }
        EXPECT_TRUE(met) << errors[i] << " entries " << i << " ... " << end - 1 << " not found:\n" << found;
      }
      i = end;
    }
    // Each finding overlaps entries where the list is wrong in its way.
    for (const Finding& finding : checked.secondFindings) {
      bool wrong = false;
      for (int i = finding.frame; i <= finding.endFrame; ++i) {
        wrong = wrong || (errors[i] != nullptr && std::strcmp(errors[i], finding.code) == 0);
      }
      EXPECT_TRUE(wrong) << "a finding where the list is right: " << finding.code << " " << finding.seconds
                         << " ... " << finding.endSeconds << "\n"
                         << found;
    }
  }
}

// The demo voice's case: the 200 Hz half, which the analysis gets wrong, is reported inside that half with
// the second estimate's 200 Hz.
TEST(SecondEstimateCheck, TheDemoJumpsLowerHalfIsReportedWithBothValues) {
  VoiceParameters parameters;  // with the demo's consonant before the voice
  parameters.segments = {{0.5, 200.0}, {0.5, 450.0}};
  const TruthSample sample = fromVoice(parameters);
  const Checked checked = checkSample(sample);
  ASSERT_FALSE(checked.secondFindings.empty()) << describe(checked.listFindings);
  const Finding& finding = checked.secondFindings[0];
  EXPECT_TRUE(std::strcmp(finding.code, CHECK_OCTAVE_DISAGREEMENT) == 0 ||
              std::strcmp(finding.code, CHECK_MISSED_VOICE) == 0)
      << describe(checked.secondFindings);
  EXPECT_GE(finding.seconds, parameters.onsetSeconds - 0.03);
  EXPECT_LE(finding.endSeconds, parameters.onsetSeconds + 0.53);
  EXPECT_GT(finding.endSeconds - finding.seconds, 0.3);
  EXPECT_NE(finding.detail.find("second estimate 19"), std::string::npos) << finding.detail;
}

TEST(SecondEstimate, DifferenceRowsMatchThePlainSums) {
  struct Case {
    int sampleRate;
    double seconds;
    int first;  // the first entry asked for; the rest to the end
  };
  const Case cases[] = {{44100, 0.3, 0},   {48000, 0.2, 0},  {22050, 0.25, 0},
                        {11025, 0.2, 0},   {96000, 0.1, 0},  {1102, 1.0, 0},
                        {44100, 0.001, 0}, {44100, 0.3, 17}, {44100, 0.3, 51}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz from entry " << c.first);
    VoiceParameters parameters = plainVoice(180.0, c.seconds);
    parameters.sampleRate = c.sampleRate;
    parameters.formants[2] = parameters.formants[3] = 1.0e9;  // above every rate here: left out
    const std::vector<int16_t> samples = generateVoice(parameters);
    const int frames = static_cast<int>(samples.size());
    ReducedSample reduced;
    reduceSample(samples.data(), frames, c.sampleRate, reduced);
    const int count = frames / 256 + 1 - c.first;
    std::vector<double> fast;
    std::vector<double> plain;
    differenceRows(reduced, c.first, count, fast);
    plainDifferenceRows(reduced, c.first, count, plain);
    ASSERT_EQ(fast.size(), plain.size());
    for (size_t k = 0; k < fast.size(); ++k) {
      ASSERT_EQ(fast[k], plain[k]) << "entry " << c.first + k / (reduced.longestLag + 1) << " lag "
                                   << k % (reduced.longestLag + 1);
    }
  }
}

// A long sample's rows, made SECOND_ENTRIES_AT_A_TIME entries at a time, are those of the whole: each part
// reads the copy around its own entries, across the parts' borders too.
TEST(SecondEstimate, RowsMadeInPartsEqualTheWholeSamplesRows) {
  VoiceParameters parameters = plainVoice(200.0, 2.0 * SECOND_ENTRIES_AT_A_TIME * 256 / 44100.0 + 0.5);
  const std::vector<int16_t> samples = generateVoice(parameters);
  const int frames = static_cast<int>(samples.size());
  const int count = frames / 256 + 1;
  ReducedSample reduced;
  reduceSample(samples.data(), frames, 44100, reduced);
  std::vector<double> whole;
  plainDifferenceRows(reduced, 0, count, whole);
  const int stride = reduced.longestLag + 1;
  for (int first = 0; first < count; first += SECOND_ENTRIES_AT_A_TIME) {
    const int entries = std::min(SECOND_ENTRIES_AT_A_TIME, count - first);
    std::vector<double> part;
    differenceRows(reduced, first, entries, part);
    for (size_t k = 0; k < part.size(); ++k) {
      ASSERT_EQ(part[k], whole[static_cast<size_t>(first) * stride + k]) << "part from " << first;
    }
  }
}

// The estimate alone: a steady voice at several rates comes out within a few cents and periodic, silence
// silent, noise aperiodic.
TEST(SecondEstimate, SteadyVoiceSilenceAndNoise) {
  struct Case {
    int sampleRate;
    double f0;  // 0 = silence, < 0 = noise
  };
  const Case cases[] = {{44100, 220.0}, {44100, 80.0},  {44100, 1000.0}, {48000, 400.0}, {22050, 150.0},
                        {16000, 300.0}, {96000, 250.0}, {44100, 0.0},    {44100, -1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, f0 " << c.f0);
    VoiceParameters parameters = segmentedVoice({{1.0, c.f0}});
    parameters.sampleRate = c.sampleRate;
    parameters.vibratoCents = 0.0;
    parameters.formants[3] = c.sampleRate / 2 > 3400.0 ? parameters.formants[3] : 1.0e9;
    const std::vector<int16_t> samples = generateVoice(parameters);
    SecondEstimate estimate;
    const int count = static_cast<int>(samples.size()) / 256 + 1;
    estimateSecondPitch(samples.data(), static_cast<int>(samples.size()), c.sampleRate, count, estimate);
    ASSERT_EQ(estimate.hz.size(), static_cast<size_t>(count));
    for (int i = count / 4; i < 3 * count / 4; ++i) {
      if (c.f0 > 0.0) {
        ASSERT_EQ(estimate.voicing[i], SECOND_PERIODIC) << "entry " << i << " dip " << estimate.dip[i];
        ASSERT_NEAR(1200.0 * std::log2(estimate.hz[i] / c.f0), 0.0, 30.0) << "entry " << i;
      } else {
        ASSERT_EQ(estimate.voicing[i], c.f0 == 0.0 ? SECOND_SILENT : SECOND_APERIODIC) << "entry " << i;
        ASSERT_EQ(estimate.hz[i], 0.0);
      }
    }
  }
}

}  // namespace
