#include "synthesis/formant_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/tests/allocation_failure.h"
#include "common/tests/console_capture.h"
#include "demo/voice_generator.h"
#include "dsp/fft.h"
#include "reference/plain_formant_filter.h"
#include "synthesis/tests/render_note.h"
#include "synthesis/tests/spectral_envelope.h"

namespace {

constexpr double PI = 3.141592653589793;

// Runs the filter with its console captured.
class FormantFilterRun : public testing::Test {
 protected:
  std::string consoleText() {
    return console_.text();
  }

 private:
  ConsoleCapture console_;
};

// A constant frequency list for `frames` input frames and a constant target curve by input position.
void setConstantPitch(RenderNote& note, int frames, double sourceHz, double targetHz) {
  note.frequencyList.count = frames / 256 + 1;
  note.frequencyList.frequencies.assign(note.frequencyList.count + 1, sourceHz);
  note.frequencyList.average = sourceHz;
  note.targetCurve.frequencies.assign(note.frequencyList.count + 1, targetHz);
  note.targetCurve.bendStepCount = note.frequencyList.count;
  note.timing.targetFrequency = targetHz;
}

// A voice-like sum of harmonics with integer values, its own source at time ratio 1: the note is the sample.
RenderNote selfSourceNote(int length, const char* flags) {
  RenderNote note;
  note.sample.format.channels = 1;
  note.sample.format.sampleRate = 44100;
  note.flags = flags;
  note.timing.outputLength = length;
  note.timing.inputFrames = length;
  note.sample.samples.assign(length + 3072, 0);
  note.voiced.assign(length, 0.0);
  note.breath.assign(length, 0.0);
  uint32_t seed = 3;
  for (int i = 0; i < length; ++i) {
    double v = 0.0;
    for (int h = 1; h <= 20; ++h) {
      v += 9000.0 / h * std::sin(2.0 * PI * 200.0 * h * i / 44100.0 + h);
    }
    note.sample.samples[i] = static_cast<int16_t>(std::lround(v * 0.5));
    note.voiced[i] = note.sample.samples[i];
    seed = seed * 1664525u + 1013904223u;
    note.breath[i] = static_cast<double>(seed >> 16) / 65536.0 * 2000.0 - 1000.0;
  }
  setConstantPitch(note, length, 200.0, 200.0);
  return note;
}

}  // namespace

TEST(FormantFilterSettings, PrintsTheLowBandInHzAndBinsGenAndFce) {
  ConsoleCapture console;
  printFormantFilterSettings(FormantFilterSettings{5, 1.0, 1.0});
  EXPECT_EQ(console.text(), "filter low=215.000Hz factor=5 gen=1.00 fce=1.00 \n");
}

TEST(MagnitudeSpectrum, ToneGivesAQuarterAtItsBinAndAnEighthBeside) {
  FftPlan plan;
  ASSERT_EQ(createFftPlan(plan, FILTER_SIZE), FFT_OK);
  auto tables = std::make_unique<FilterTables>();
  buildFilterTables(*tables);
  const int bin = 50;
  const double amplitude = 1000.0;
  std::vector<double> frame(FILTER_SIZE);
  std::vector<double> work(FILTER_SIZE);
  for (int i = 0; i < FILTER_SIZE; ++i) {
    frame[i] = amplitude * std::cos(2.0 * PI * ((i * bin) % FILTER_SIZE) / FILTER_SIZE);
  }
  magnitudeSpectrum(plan, tables->analysisCosine, frame.data(), work.data());
  // The Hann window is 1/2 at its centre bin and 1/4 at each neighbour; the cosine splits into +-bin halves.
  for (int k = 0; k < FILTER_SIZE; ++k) {
    const int distance = std::min(std::abs(k - bin), std::abs(k - (FILTER_SIZE - bin)));
    const double expected = distance == 0 ? amplitude / 4.0 : distance == 1 ? amplitude / 8.0 : 0.0;
    EXPECT_NEAR(frame[k], expected, 1e-10 * amplitude) << "k=" << k;
  }
  releaseFftPlan(plan);
}

namespace {

struct Spectra {
  std::vector<double> source = std::vector<double>(FILTER_SIZE + 1, 0.0);
  std::vector<double> target = std::vector<double>(FILTER_SIZE, 0.0);
};

// Positive spectra with a formant-like hump and harmonic ripple; `zeros` bins of each are exact zeros.
// symmetric: bin 1024 - k holds bin k's value, as in the spectra of real frames.
Spectra makeSpectra(int zeros, bool symmetric = false) {
  Spectra spectra;
  for (int k = 0; k < FILTER_SIZE; ++k) {
    const int x = symmetric ? std::min(k, FILTER_SIZE - k) : k;
    spectra.source[k] =
        2.0 * (1.0 + 40.0 * std::exp(-0.001 * (x - 30) * (x - 30))) * (1.2 + std::cos(x * 0.9));
    spectra.target[k] =
        3.0 * (1.0 + 30.0 * std::exp(-0.0005 * (x - 60) * (x - 60))) * (1.1 + std::sin(x * 0.6));
  }
  for (int z = 0; z < zeros; ++z) {
    spectra.source[100 + 37 * z] = 0.0;
    spectra.target[400 + 41 * z] = 0.0;
    if (symmetric) {
      spectra.source[FILTER_SIZE - 100 - 37 * z] = 0.0;
      spectra.target[FILTER_SIZE - 400 - 41 * z] = 0.0;
    }
  }
  return spectra;
}

}  // namespace

TEST(CorrectionCurve, PerBinLogarithmsAgreeWithThePlainPerTapCurve) {
  struct Case {
    double sourceBin;
    double targetBin;
    double gen;
    double fce;
    int factor;
    double crossoverBin;
    double crossoverGain;
    int zeros;
    bool symmetric;  // spectra mirror-symmetric like those of real frames
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {4.7, 7.2, 1.0, 1.0, 17, 0.0, 1.0, 0, false},    {4.0, 6.0, 1.3, 0.8, 5, 300.0, 0.1, 0, false},
      {9.3, 3.1, 0.5, 1.5, -1, 40.0, 2.0, 0, false},   {30.0, 23.5, 3.16, 1.0, 17, 0.0, 1.0, 3, false},
      {0.6, 0.3, 1.0, 1.0, 0, 0.0, 1.0, 0, false},     {0.0, 5.0, 1.0, 1.0, 17, 0.0, 1.0, 0, false},
      {nan, nan, 1.0, 1.0, 17, 0.0, 1.0, 0, false},    {5.0, 0.0, 0.7, 0.0, 3, 1024.0, 0.063, 2, false},
      {2000.0, 1.0, 1.0, 1.0, 17, 0.0, 1.0, 0, false}, {4.7, 7.2, 1.0, 1.0, 17, 0.0, 1.0, 0, true},
      {4.0, 6.0, 1.3, 0.8, 5, 300.0, 0.1, 2, true},    {600.0, 3.0, 1.0, 1.2, -1, 700.0, 0.5, 3, true},
      {2000.0, 0.0, 1.0, 1.0, 17, 0.0, 1.0, 0, true},
  };
  auto work = std::make_unique<CorrectionWork>();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "sourceBin=" << c.sourceBin << " targetBin=" << c.targetBin << " gen="
                                    << c.gen << " zeros=" << c.zeros << " symmetric=" << c.symmetric);
    const Spectra spectra = makeSpectra(c.zeros, c.symmetric);
    CorrectionInputs inputs;
    inputs.sourceSpectrum = spectra.source.data();
    inputs.sourceCount = 2;
    inputs.targetSpectrum = spectra.target.data();
    inputs.targetCount = 3;
    inputs.sourceBin = c.sourceBin;
    inputs.targetBin = c.targetBin;
    inputs.gen = c.gen;
    inputs.fce = c.fce;
    inputs.factor = c.factor;
    inputs.crossoverBin = c.crossoverBin;
    inputs.crossoverGain = c.crossoverGain;
    std::vector<double> fast(FILTER_SIZE);
    std::vector<double> expected(FILTER_SIZE);
    computeCorrectionCurve(inputs, *work, fast.data());
    plainCorrectionCurve(inputs, expected.data());
    // The fast form computes the same products and sums in the same order, only hoisting cos and log out of
    // the tap loop and taking the exponential within 1 ulp of std::exp (2.2e-16 relative, tested with the
    // array functions); 1e-12 relative leaves room for that, a differently rounded library call or a
    // reordered sum over at most 2047 taps of logarithms below 40 in magnitude.
    for (int o = 0; o < FILTER_SIZE; ++o) {
      ASSERT_TRUE(std::isfinite(fast[o])) << "o=" << o;
      EXPECT_NEAR(fast[o], expected[o], 1e-12 * std::fabs(expected[o])) << "o=" << o;
    }
  }
}

TEST(CorrectionCurve, LowBandIsNeverBoosted) {
  struct Case {
    int factor;
    int cappedBelow;  // bins 0 ... cappedBelow - 1 and 1024 - cappedBelow ... 1023 capped
  };
  const Case cases[] = {{17, 18}, {0, 1}, {-1, 0}, {-5, 0}, {std::numeric_limits<int>::min(), 0}};
  auto work = std::make_unique<CorrectionWork>();
  std::vector<double> source(FILTER_SIZE + 1, 8.0);
  std::vector<double> target(FILTER_SIZE, 1.0);
  source[FILTER_SIZE] = 0.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "factor=" << c.factor);
    CorrectionInputs inputs;
    inputs.sourceSpectrum = source.data();
    inputs.sourceCount = 2;
    inputs.targetSpectrum = target.data();
    inputs.targetCount = 1;
    inputs.sourceBin = 4.5;
    inputs.targetBin = 6.5;
    inputs.factor = c.factor;
    std::vector<double> curve(FILTER_SIZE);
    computeCorrectionCurve(inputs, *work, curve.data());
    for (int o = 0; o < FILTER_SIZE; ++o) {
      const bool capped = o < c.cappedBelow || o >= FILTER_SIZE - c.cappedBelow;
      // Source envelope 8 / 2 = 4 over a target of 1, apart from the interpolation at the last bin.
      if (o < 1020) {
        EXPECT_NEAR(curve[o], capped ? 1.0 : 4.0, 1e-13) << "o=" << o;
      } else {
        EXPECT_EQ(curve[o] == 1.0, capped) << "o=" << o;
      }
    }
  }
}

TEST(CorrectionCurve, ZeroOrUndefinedPitchUsesOneTap) {
  const Spectra spectra = makeSpectra(0);
  auto work = std::make_unique<CorrectionWork>();
  for (double bin : {0.0, -3.0, std::nan(""), 0.5}) {
    SCOPED_TRACE(testing::Message() << "bin=" << bin);
    CorrectionInputs inputs;
    inputs.sourceSpectrum = spectra.source.data();
    inputs.sourceCount = 2;
    inputs.targetSpectrum = spectra.target.data();
    inputs.targetCount = 3;
    inputs.sourceBin = bin;
    inputs.targetBin = bin;
    inputs.factor = -1;
    std::vector<double> curve(FILTER_SIZE);
    computeCorrectionCurve(inputs, *work, curve.data());
    for (int o = 0; o < FILTER_SIZE; ++o) {
      const double expected = (spectra.source[o] / 2.0) / (spectra.target[o] / 3.0);
      EXPECT_NEAR(curve[o], expected, 1e-13 * expected) << "o=" << o;
    }
  }
}

TEST(CorrectionCurve, NoNoteFrameLeavesEveryBinAtOne) {
  // An empty target sum over a count of 0 is undefined in every bin, whatever the source.
  const Spectra spectra = makeSpectra(2);
  const std::vector<double> emptyTarget(FILTER_SIZE, 0.0);
  auto work = std::make_unique<CorrectionWork>();
  CorrectionInputs inputs;
  inputs.sourceSpectrum = spectra.source.data();
  inputs.sourceCount = 2;
  inputs.targetSpectrum = emptyTarget.data();
  inputs.targetCount = 0.0;
  inputs.sourceBin = 4.5;
  inputs.targetBin = 6.5;
  inputs.crossoverBin = 100.0;
  inputs.crossoverGain = 0.1;
  std::vector<double> curve(FILTER_SIZE);
  computeCorrectionCurve(inputs, *work, curve.data());
  for (int o = 0; o < FILTER_SIZE; ++o) {
    ASSERT_EQ(curve[o], 1.0) << "o=" << o;
  }
}

TEST(StretchedTargetFrames, CountFollowsTheSpanAndTransformsStopAtTheNoteEnd) {
  struct Case {
    double inputPerOutput;
    int length;
    int lastFrame;
    double count;
  };
  const Case cases[] = {
      {1.0, 44100, 1, 2.0},      // span 512: the fixed part's two frames
      {0.5, 44100, 2, 3.0},      // twice the length: span 1024
      {0.25, 44100, 4, 5.0},     // span 2048
      {2.0, 44100, 1, 2.0},      // compressed: span 256 still counts two
      {4.0, 44100, 0, 1.0},      // span 128: one
      {0.001, 3000, 6, 1001.0},  // span 512000: frames 7 ... 1000 start past the note but still count
      {0.001, 1, 1, 1001.0},     // a one-sample note: only frame 1 starts inside it
      {-2.09, 44100, 0, 1.0},    // fewer input than fixed frames: span -244
      {-0.25, 44100, -1, 0.0},   // span -2048: no frame at all
      {0.0, 44100, 1, 2.0},      // no stretched input
      {std::nan(""), 44100, 1, 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "W=" << c.inputPerOutput << " length=" << c.length);
    const TargetFrames frames = stretchedTargetFrames(c.inputPerOutput, c.length);
    EXPECT_EQ(frames.lastFrame, c.lastFrame);
    EXPECT_EQ(frames.count, c.count);
  }
}

TEST(ContinueNoteEnd, WithoutAPeriodTheMirrorJoinsTheNoteWithoutStepOrKink) {
  // A sine ending at any phase: the first step past the end is the one the sine itself would take, so a
  // frame across the end holds neither a step (zeros after the note) nor a kink (a plain mirror where the
  // note is steep) for the filter's largest gains to turn into a buzz.
  struct Case {
    double cyclesPerSample;
    double endPhase;  // phase of the sample one past the end [radians]
  };
  const Case cases[] = {{0.002, 0.0}, {0.002, PI / 2}, {0.002, 2.0},   {0.01, 0.7},
                        {0.01, PI},   {0.03, 1.3},     {0.03, -PI / 2}};
  constexpr int COUNT = 600;
  constexpr int LENGTH = 900;
  constexpr double AMPLITUDE = 12000.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cyclesPerSample << " cycles per sample, end phase " << c.endPhase);
    const double omega = 2.0 * PI * c.cyclesPerSample;
    auto sine = [&](int i) { return AMPLITUDE * std::sin(c.endPhase + omega * (i - COUNT)); };
    std::vector<double> joined(COUNT + LENGTH);
    for (int i = 0; i < COUNT; ++i) {
      joined[i] = sine(i);
    }
    continueNoteEnd(joined.data(), COUNT, 0.0, COUNT, joined.data() + COUNT, LENGTH);
    EXPECT_NEAR(joined[COUNT] - joined[COUNT - 1], sine(COUNT) - sine(COUNT - 1),
                0.1 * omega * AMPLITUDE + 1.0);
    // Past the bump it is the note mirrored: about the end, then about the start.
    EXPECT_EQ(joined[COUNT + 100], joined[COUNT - 101]);
    EXPECT_EQ(joined[COUNT + 700], joined[700 - COUNT]);
  }
}

TEST(ContinueNoteEnd, ShortNotesAreMirroredAgainAndEmptyOnesGiveZeros) {
  struct Case {
    std::vector<double> values;
    std::vector<double> continuation;
  };
  const Case cases[] = {
      {{}, {0.0, 0.0, 0.0}},
      {{5.0}, {5.0, 5.0, 5.0, 5.0}},
      {{1.0, 2.0}, {2.0, 1.0, 1.0, 2.0, 2.0, 1.0}},  // too short for a slope: the plain mirror
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values.size());
    std::vector<double> continuation(c.continuation.size(), -1.0);
    continueNoteEnd(c.values.data(), static_cast<int>(c.values.size()), 0.0, 0, continuation.data(),
                    static_cast<int>(continuation.size()));
    EXPECT_EQ(continuation, c.continuation);
  }
}

TEST(ContinueNoteEnd, RepeatsTheNotesLastPeriodWhereItsPitchIsKnown) {
  // A voice-like wave (six harmonics of falling level, a phase each) ending at any phase, its period given
  // by the target, which may lie off the note's own by up to a fifth: the continuation is the wave going
  // on, and starts with the wave's own step. A mirror would put the harmonics out of phase past the end, and
  // the filter's largest gains, in the bins between them, would take up what that scatters.
  struct Case {
    double period;       // of the wave [samples]
    double givenPeriod;  // handed to continueNoteEnd
    double endPhase;     // of the wave one past the end [radians]
  };
  const Case cases[] = {{100.0, 100.0, 0.0}, {100.0, 118.0, 2.0}, {100.0, 84.0, 4.0}, {802.0, 802.0, 1.0},
                        {67.0, 60.0, 5.5},   {97.4, 97.4, 0.3},   {97.4, 110.0, 3.1}, {30.0, 30.0, 1.0}};
  constexpr int COUNT = 4096;
  constexpr int LENGTH = 1000;
  constexpr double AMPLITUDE = 2000.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "period " << c.period << " given " << c.givenPeriod << " end phase "
                                    << c.endPhase);
    auto wave = [&](int i) {
      double value = 0.0;
      for (int h = 1; h <= 6; ++h) {
        value += AMPLITUDE / h * std::sin(h * (c.endPhase + 2.0 * PI * (i - COUNT) / c.period) + 0.7 * h);
      }
      return value;
    };
    double steepest = 0.0;
    std::vector<double> joined(COUNT + LENGTH);
    for (int i = 0; i < COUNT; ++i) {
      joined[i] = wave(i);
      steepest = i > 0 ? std::max(steepest, std::fabs(joined[i] - joined[i - 1])) : 0.0;
    }
    continueNoteEnd(joined.data(), COUNT, c.givenPeriod, COUNT, joined.data() + COUNT, LENGTH);
    double peak = 0.0;
    for (int j = 0; j < LENGTH; ++j) {
      peak = std::max(peak, std::fabs(wave(COUNT + j)));
    }
    // A lag a little off a whole period puts a later repetition a little out of place: a few hundredths of
    // the peak over the 1000 values at the shortest periods, far below the whole peak a mirror is off by.
    for (int j = 0; j < LENGTH; ++j) {
      ASSERT_NEAR(joined[COUNT + j], wave(COUNT + j), 0.05 * peak) << "j=" << j;
    }
    EXPECT_NEAR(joined[COUNT] - joined[COUNT - 1], wave(COUNT) - wave(COUNT - 1), 0.01 * steepest);
  }
}

TEST(ContinueNoteEnd, ANoteTooShortForItsPeriodOrAPeriodOutOfRangeIsMirrored) {
  // Repeating needs the window (the period, at least 64), twice the longest lag (1.25 periods) and one more
  // value before the end.
  std::vector<double> values(400);
  for (size_t i = 0; i < values.size(); ++i) {
    values[i] = 1000.0 * std::sin(0.05 * static_cast<double>(i)) + 0.3 * static_cast<double>(i);
  }
  for (const double period : {130.0, 5000.0, 4.0, -1.0}) {
    SCOPED_TRACE(period);
    std::vector<double> continued(300);
    std::vector<double> mirrored(300);
    continueNoteEnd(values.data(), 400, period, 0, continued.data(), 300);
    continueNoteEnd(values.data(), 400, 0.0, 0, mirrored.data(), 300);
    EXPECT_EQ(continued, mirrored);
  }
  std::vector<double> continued(300);
  continueNoteEnd(values.data(), 400, 100.0, 0, continued.data(), 300);  // 100 + 2 126 + 1 < 400: repeated
  EXPECT_NE(continued[100], values[299]);
}

TEST(LimitNoteEnd, HoldsTheLast512SamplesToTheBodysPeakWithASmoothGain) {
  // A steady sine of amplitude 8000 whose last samples swell to `swell` times that from `from` samples
  // before the end on: held to 1.1 times the body's peak, the samples before the last 512 + 128 untouched,
  // the gain turning down smoothly (the roughness |x[i] - (x[i - 1] + x[i + 1]) / 2| stays near the held
  // sine's own, 1.1 times 8000 (1 - cos w); a step of the gain would stand out).
  // A note with less than 1024 samples before its last 512, or a silent body, is left alone.
  struct Case {
    int length;
    double swell;
    int from;     // samples before the end where the swell starts
    bool silent;  // the body is 0
    bool held;    // the limit applies
  };
  const Case cases[] = {{8000, 2.0, 300, false, true},  {8000, 3.0, 512, false, true},
                        {8000, 1.5, 40, false, true},   {8000, 1.05, 300, false, false},
                        {1500, 2.0, 300, false, false}, {8000, 2.0, 300, true, false}};
  constexpr double AMPLITUDE = 8000.0;
  constexpr double OMEGA = 2.0 * PI / 97.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.length << " swell " << c.swell << " from " << c.from);
    std::vector<double> voice(c.length);
    for (int i = 0; i < c.length; ++i) {
      const int pastSwell = i - (c.length - c.from);
      const double level =
          pastSwell < 0 ? (c.silent ? 0.0 : 1.0) : 1.0 + (c.swell - 1.0) * pastSwell / c.from;
      voice[i] = AMPLITUDE * level * std::sin(OMEGA * i);
    }
    const std::vector<double> before = voice;
    limitNoteEnd(voice.data(), c.length);
    if (!c.held) {
      EXPECT_EQ(voice, before);
      continue;
    }
    const int endStart = c.length - FILTER_HOP;
    double bodyPeak = 0.0;
    for (int i = endStart - NOTE_END_BODY; i < endStart; ++i) {
      bodyPeak = std::max(bodyPeak, std::fabs(before[i]));
    }
    double roughest = 0.0;
    for (int i = 0; i < c.length; ++i) {
      if (i < endStart - 2 * NOTE_END_LIMIT_REACH) {
        ASSERT_EQ(voice[i], before[i]) << "i=" << i;
      }
      ASSERT_LE(std::fabs(voice[i]), NOTE_END_PEAK_LIMIT * bodyPeak * (1.0 + 1e-12)) << "i=" << i;
      if (i > 0 && i + 1 < c.length) {
        roughest = std::max(roughest, std::fabs(voice[i] - (voice[i - 1] + voice[i + 1]) / 2.0));
      }
    }
    EXPECT_LE(roughest, 1.25 * AMPLITUDE * (1.0 - std::cos(OMEGA)));
  }
}

TEST_F(FormantFilterRun, NoteThatIsItsOwnSourceComesBackUnchanged) {
  // Equal envelopes give every weight 1 (up to the rounding of spectra taken in different transform pairs),
  // so the sine-windowed transform must give back every sample, the tail past the last block start and notes
  // shorter than one block included.
  for (int length : {300, 512, 513, 5000, 6144}) {
    SCOPED_TRACE(testing::Message() << "length=" << length);
    RenderNote note = selfSourceNote(length, "");
    const std::vector<double> original = note.voiced;
    const std::vector<double> breath = note.breath;
    ASSERT_TRUE(applyFormantFilter(note.timing, note.sample, note.frequencyList, note.targetCurve,
                                   FormantFilterSettings{17, 1.0, 1.0}, crossoverOf(note), note.voiced,
                                   note.breath));
    // Two transforms of 1024 points and the window products: rounding of some 1e-13 of the peak. The
    // note's last NOTE_END_BLEND values fade into its repetition a period before, read at the period found
    // to a fraction of a sample (220.5 here) between values rounded to whole units: within 1e-3 of the peak,
    // where a fault of the tail's frames moves samples by a good part of it.
    const double bound = 1e-11 * largestAbsolute(original);
    for (int i = 0; i < length; ++i) {
      ASSERT_NEAR(note.voiced[i], original[i], i < length - NOTE_END_BLEND ? bound : 1e8 * bound)
          << "i=" << i;
    }
    EXPECT_EQ(note.breath, breath);  // x absent and u = 0: the breath is not touched
  }
}

TEST_F(FormantFilterRun, PrintsTheStartLineAndOneProgressLinePerBlock) {
  RenderNote note = selfSourceNote(1100, "");
  ASSERT_TRUE(applyFormantFilter(note.timing, note.sample, note.frequencyList, note.targetCurve,
                                 FormantFilterSettings{}, crossoverOf(note), note.voiced, note.breath));
  EXPECT_EQ(consoleText(), "\x83\x74\x83\x42\x83\x8b\x83\x5e\x92\x86\n0->0 \r1->1 \r2->2 \r");
}

TEST_F(FormantFilterRun, FullCrossoverPassesTheVoiceAndScalesTheBreath) {
  RenderNote note = selfSourceNote(3000, "u1024v-6");
  const std::vector<double> voiced = note.voiced;
  const std::vector<double> breath = note.breath;
  ASSERT_TRUE(applyFormantFilter(note.timing, note.sample, note.frequencyList, note.targetCurve,
                                 FormantFilterSettings{17, 1.0, 1.0}, crossoverOf(note), note.voiced,
                                 note.breath));
  const double gain = std::pow(10.0, -6.0 / 20.0);
  const int length = note.timing.outputLength;
  for (int i = 0; i < length; ++i) {
    // As above, the note's last values faded into their repetition within 1e-3 of the peak.
    const double bound = (i < length - NOTE_END_BLEND ? 1e-11 : 1e-3) * largestAbsolute(voiced);
    ASSERT_NEAR(note.voiced[i], voiced[i], bound) << "i=" << i;
    ASSERT_NEAR(note.breath[i], gain * breath[i], 1e-11 * largestAbsolute(breath)) << "i=" << i;
  }
}

TEST_F(FormantFilterRun, CrossoverFromHarmonicsFollowsTheTargetAndPassesBreathWhileZero) {
  // x4: the crossover sits at 4 target harmonics. The target starts below 44100 / 1024 / 4 Hz (crossover 0:
  // the breath passes with gain 1) and rises to 2000 Hz (crossover 185): the breath is cut by v below it.
  // By output position the curve rises at output sample 4096; by input position at input frame 4096 + the
  // offset of 1024, that is output sample 4096 too, since G = E + 1024. Each bin is weighted on its own, the
  // mirror bins included.
  struct Case {
    bool curveByOutput;
    int offsetFrames;
  };
  const Case cases[] = {{true, 0}, {false, 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "curveByOutput=" << c.curveByOutput);
    RenderNote note = selfSourceNote(9000, "x4v-40");
    note.timing.offsetFrames = c.offsetFrames;
    note.sample.samples.insert(note.sample.samples.begin(), c.offsetFrames, 0);
    note.targetCurve.curveByOutput = c.curveByOutput;
    note.targetCurve.curveStep = 256;
    note.targetCurve.frequencies.assign(60, 5.0);
    for (int k = (4096 + (c.curveByOutput ? 0 : c.offsetFrames)) / 256; k < 60; ++k) {
      note.targetCurve.frequencies[k] = 2000.0;
    }
    note.targetCurve.bendStepCount = 59;
    for (int i = 0; i < 9000; ++i) {  // breath: a low tone (bin 10) plus a high one (bin 400)
      note.breath[i] =
          1000.0 * std::sin(2.0 * PI * 10 * i / 1024.0) + 1000.0 * std::sin(2.0 * PI * 400 * i / 1024.0);
    }
    const std::vector<double> breath = note.breath;
    ASSERT_TRUE(applyFormantFilter(note.timing, note.sample, note.frequencyList, note.targetCurve,
                                   FormantFilterSettings{17, 1.0, 1.0}, crossoverOf(note), note.voiced,
                                   note.breath));
    for (int i = 0; i < 3000; ++i) {  // frames wholly before the rise: gain 1
      ASSERT_NEAR(note.breath[i], breath[i], 1e-9) << "i=" << i;
    }
    // Frames wholly after it: bin 10 has gain v, its mirror bin 1014 gain 1, and the real part of the
    // inverse transform takes their mean; the high tone (bins 400 and 624, both above 185) keeps gain 1.
    const double gain = (0.01 + 1.0) / 2.0;
    for (int i = 5200; i < 8192; ++i) {  // (past 8192 the frames reach beyond the note)
      const double expected = gain * 1000.0 * std::sin(2.0 * PI * 10 * i / 1024.0) +
                              1000.0 * std::sin(2.0 * PI * 400 * i / 1024.0);
      // The sine window's side lobe d bins away is 1 / (4 d^2 - 1) of the main lobe; all lobes from D on sum
      // to under 1 / (4 D). Those of the tones that cross the crossover (D = 175 and 215) take the other
      // side's gain: at most 1000 (1/700 + 1/860) = 2.6.
      ASSERT_NEAR(note.breath[i], expected, 2.6) << "i=" << i;
    }
  }
}

TEST_F(FormantFilterRun, FailedAllocationLeavesBothBuffersUnchanged) {
  for (int failing = 0; failing < 6; ++failing) {
    SCOPED_TRACE(testing::Message() << "failing allocation " << failing);
    RenderNote note = selfSourceNote(2000, "u100");
    note.frequencyList.frequencies.assign(note.frequencyList.frequencies.size(), 150.0);  // a real correction
    const std::vector<double> voiced = note.voiced;
    const std::vector<double> breath = note.breath;
    failingNothrowAllocation = failing;
    const bool filtered =
        applyFormantFilter(note.timing, note.sample, note.frequencyList, note.targetCurve,
                           FormantFilterSettings{}, crossoverOf(note), note.voiced, note.breath);
    const bool failed = failingNothrowAllocation < 0;  // the countdown reached its allocation
    failingNothrowAllocation = -1;
    EXPECT_EQ(filtered, !failed);
    if (failed) {
      EXPECT_EQ(note.voiced, voiced);
      EXPECT_EQ(note.breath, breath);
    } else {
      EXPECT_NE(note.voiced, voiced);
    }
  }
}

TEST_F(FormantFilterRun, PositionsOutsideTheListAndCurveStayDefined) {
  // Time maps that send G before the data, past it, or backwards; lists and curves too short for them.
  struct Case {
    const char* name;
    int outputLength;
    int inputFrames;
    int offsetFrames;
    double fixedInputFrames;
    double fixedOutputSamples;
    int listEntries;
    int curveEntries;
    bool curveByOutput;
    int curveStep;
    double average;
    double target;
  };
  const Case cases[] = {
      {"fixed part longer than the note", 3000, 3000, 0, 5000.0, 5000.0, 13, 13, false, 256, 200.0, 200.0},
      {"fixed part as long as the note", 3000, 3000, 0, 3000.0, 3000.0, 13, 13, false, 256, 200.0, 200.0},
      {"fewer input than fixed frames", 3000, 1000, 0, 2000.0, 1500.0, 13, 13, false, 256, 200.0, 200.0},
      {"no note frame counted", 3000, 2500, 0, 3000.0, 1000.0, 13, 13, false, 256, 200.0, 200.0},
      {"negative offset", 3000, 3000, -5000, 0.0, 0.0, 13, 13, false, 256, 200.0, 200.0},
      {"offset far past the data", 3000, 3000, 900000, 0.0, 0.0, 13, 13, true, 512, 200.0, 200.0},
      {"strong compression", 3000, 300000, 0, 0.0, 0.0, 2, 2, false, 256, 200.0, 200.0},
      {"strong stretch", 3000, 10, 0, 0.0, 0.0, 1, 1, false, 256, 200.0, 200.0},
      {"single entries", 3000, 3000, 0, 0.0, 0.0, 1, 1, true, 0, 200.0, 200.0},
      {"empty curve", 3000, 3000, 0, 0.0, 0.0, 13, 0, false, 256, 200.0, 200.0},
      {"zero average and target", 3000, 3000, 0, 0.0, 0.0, 13, 13, false, 256, 0.0, 0.0},
      {"tiny note", 1, 1, 0, 0.0, 0.0, 1, 1, false, 256, 200.0, 200.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderNote note = selfSourceNote(c.outputLength, "x2");
    note.timing.inputFrames = c.inputFrames;
    note.timing.offsetFrames = c.offsetFrames;
    note.timing.fixedInputFrames = c.fixedInputFrames;
    note.timing.fixedOutputSamples = c.fixedOutputSamples;
    note.frequencyList.frequencies.assign(c.listEntries, c.average == 0.0 ? 0.0 : 180.0);
    note.frequencyList.average = c.average;
    note.targetCurve.frequencies.assign(c.curveEntries, c.target);
    note.targetCurve.curveByOutput = c.curveByOutput;
    note.targetCurve.curveStep = c.curveStep;
    note.timing.targetFrequency = c.target;
    ASSERT_TRUE(applyFormantFilter(note.timing, note.sample, note.frequencyList, note.targetCurve,
                                   FormantFilterSettings{17, 1.0, 1.0}, crossoverOf(note), note.voiced,
                                   note.breath));
    for (int i = 0; i < c.outputLength; ++i) {
      ASSERT_TRUE(std::isfinite(note.voiced[i])) << "i=" << i;
      ASSERT_TRUE(std::isfinite(note.breath[i])) << "i=" << i;
    }
  }
}

TEST_F(FormantFilterRun, RaisedVoiceKeepsTheSourceFormants) {
  // A demo vowel at 180 Hz, read 2^(7/12) times faster (seven semitones up, formants moved up with it), then
  // filtered with the source's pitch and a target at the raised pitch.
  VoiceParameters voice;
  voice.f0 = 180.0;
  voice.seconds = 1.2;
  voice.onsetSeconds = 0.0;
  std::vector<int16_t> samples = generateVoice(voice);
  const int frames = static_cast<int>(samples.size());
  samples.resize(samples.size() + 3072, 0);
  const double ratio = std::pow(2.0, 7.0 / 12.0);

  RenderNote note;
  note.sample.format.channels = 1;
  note.sample.format.sampleRate = 44100;
  note.sample.samples = samples;
  note.flags = "";
  note.timing.inputFrames = frames;
  note.timing.outputLength = static_cast<int>((frames - 2) / ratio);
  note.voiced.assign(note.timing.outputLength, 0.0);
  note.breath.assign(note.timing.outputLength, 0.0);
  for (int n = 0; n < note.timing.outputLength; ++n) {
    const double x = n * ratio;
    const int i = static_cast<int>(x);
    note.voiced[n] = samples[i] + (x - i) * (samples[i + 1] - samples[i]);
  }
  note.frequencyList.count = frames / 256 + 1;
  note.frequencyList.average = voice.f0;
  note.targetCurve.bendStepCount = note.frequencyList.count;
  for (int i = 0; i <= note.frequencyList.count; ++i) {
    const double truth = voiceTruthFrequency(voice, i * 256.0 / 44100.0);
    note.frequencyList.frequencies.push_back(truth > UNVOICED_HZ ? truth : UNVOICED_HZ);
    note.targetCurve.frequencies.push_back((truth > 0.0 ? truth : voice.f0) * ratio);
  }
  note.timing.targetFrequency = voice.f0 * ratio;
  const std::vector<double> resampled = note.voiced;

  const FormantFilterSettings settings =
      formantFilterSettingsOf(readVoiceFlags(""), note.timing.targetFrequency, voice.f0);
  ASSERT_TRUE(applyFormantFilter(note.timing, note.sample, note.frequencyList, note.targetCurve, settings,
                                 crossoverOf(note), note.voiced, note.breath));

  std::vector<double> source(frames);
  for (int i = 0; i < frames; ++i) {
    source[i] = samples[i];
  }
  // The steady middle of each: 0.1 s in from both ends.
  const std::vector<double> sourceEnvelope = spectralEnvelope(source, 4410, frames - 4410);
  const int length = note.timing.outputLength;
  const std::vector<double> resampledEnvelope = spectralEnvelope(resampled, 2940, length - 2940);
  const std::vector<double> filteredEnvelope = spectralEnvelope(note.voiced, 2940, length - 2940);

  const double resampledDistance = envelopeDistance(resampledEnvelope, sourceEnvelope);
  const double filteredDistance = envelopeDistance(filteredEnvelope, sourceEnvelope);
  const double resampledShift = formantShift(resampledEnvelope, sourceEnvelope);
  const double filteredShift = formantShift(filteredEnvelope, sourceEnvelope);
  RecordProperty("resampledDistanceDb", std::to_string(resampledDistance));
  RecordProperty("filteredDistanceDb", std::to_string(filteredDistance));
  RecordProperty("resampledShift", std::to_string(resampledShift));
  RecordProperty("filteredShift", std::to_string(filteredShift));
  // Resampling moves the envelope up by the pitch ratio; the filter brings it back near the source's.
  EXPECT_NEAR(resampledShift, ratio, 0.05);
  EXPECT_NEAR(filteredShift, 1.0, 0.05);
  EXPECT_LT(filteredDistance, 0.3 * resampledDistance);
}
