#include "analysis/pitch_detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "demo/voice_generator.h"
#include "dsp/spline.h"
#include "reference/plain_analysis.h"

namespace {

struct Detector {
  ScaleTable scale;
  PitchDetector detector;
  explicit Detector(int sampleRate) {
    buildScaleTable(scale, sampleRate, 3072);
    createPitchDetector(detector, scale, sampleRate);
  }
};

// Analysis blocks of a generated voice, one per given frame (block from 256 frame - 1408 as in stage 1).
std::vector<std::vector<double>> voiceBlocks(const VoiceParameters& voice, const std::vector<int>& frames) {
  std::vector<int16_t> samples = generateVoice(voice);
  samples.resize(samples.size() + 3072 * voice.channels, 0);
  std::vector<std::vector<double>> blocks;
  for (int frame : frames) {
    std::vector<double> block(ANALYSIS_BLOCK_LENGTH);
    convertSamples(block.data(), samples, voice.channels, 256 * frame - 1408, ANALYSIS_BLOCK_LENGTH);
    blocks.push_back(block);
  }
  return blocks;
}

VoiceParameters voiceAt(double f0, int sampleRate) {
  VoiceParameters voice;
  voice.f0 = f0;
  voice.seconds = 0.5;
  voice.sampleRate = sampleRate;
  return voice;
}

TEST(PitchDetector, SilentBlockHasNoPitchAndNoLevel) {
  Detector d(44100);
  const std::vector<double> block(ANALYSIS_BLOCK_LENGTH, 0.0);
  double level = -1.0;
  EXPECT_EQ(detectFramePitch(d.detector, block.data(), level), 0.0);
  EXPECT_EQ(level, 0.0);
  for (double r : d.detector.correlation) {
    ASSERT_EQ(r, 0.0);
  }
}

// The transform-based correlation against the direct double sum: lag 0 (the level) exactly, every other lag
// within 1e-12 of r[0] (|r[lag]| <= r[0] for this weight up to the taper; the transform's rounding is a few
// 1e-15 of the signal energy). Voices of several pitches and rates, noise and a full-scale square.
TEST(PitchDetector, AutocorrelationAgreesWithTheDirectSum) {
  struct Case {
    double f0;
    int rate;
  };
  const Case cases[] = {{80.0, 44100},  {220.0, 44100}, {900.0, 44100},
                        {150.0, 22050}, {440.0, 48000}, {-1.0, 44100}};
  std::vector<double> direct(CORRELATION_LENGTH);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "f0=" << c.f0 << " rate=" << c.rate);
    Detector d(c.rate);
    VoiceParameters voice = voiceAt(c.f0, c.rate);
    if (c.f0 < 0.0) {
      voice.segments = {{0.5, -1.0}};
    }
    for (const std::vector<double>& block : voiceBlocks(voice, {20, 35})) {
      std::vector<double> fast(CORRELATION_LENGTH);
      weightedAutocorrelation(d.detector, block.data(), fast.data());
      plainWeightedAutocorrelation(block.data(), CORRELATION_LENGTH, CORRELATION_LENGTH, direct.data());
      ASSERT_GT(direct[0], 0.0);
      EXPECT_EQ(fast[0], direct[0]);
      double worst = 0.0;
      for (int lag = 0; lag < CORRELATION_LENGTH; ++lag) {
        worst = std::max(worst, std::fabs(fast[lag] - direct[lag]));
      }
      EXPECT_LE(worst, 1e-12 * direct[0]);
    }
  }
  std::vector<double> square(ANALYSIS_BLOCK_LENGTH);
  for (int j = 0; j < ANALYSIS_BLOCK_LENGTH; ++j) {
    square[j] = (j / 50) % 2 == 0 ? 32767.0 : -32768.0;
  }
  Detector d(44100);
  std::vector<double> fast(CORRELATION_LENGTH);
  weightedAutocorrelation(d.detector, square.data(), fast.data());
  plainWeightedAutocorrelation(square.data(), CORRELATION_LENGTH, CORRELATION_LENGTH, direct.data());
  for (int lag = 0; lag < CORRELATION_LENGTH; ++lag) {
    ASSERT_NEAR(fast[lag], direct[lag], 1e-12 * direct[0]) << lag;
  }
}

// The tabled, folded grid spectrum against the one with a cosine and sine per term, over the whole grid
// (lo 1, hi 901: entry 901 is never touched - the spectrum here has exactly SCALE_SIZE entries, so the
// sanitizer build catches a write past it, and the detector's per-entry tables catch a read). Entries
// agree within 1e-12 of the range's maximum; the entries outside lo ... hi-1 stay as they were.
TEST(PitchDetector, GridSpectrumAgreesWithTheDirectTransform) {
  struct Case {
    double f0;
    int rate;
    int lo;
    int hi;
  };
  const Case cases[] = {
      {220.0, 44100, 1, 901}, {80.0, 22050, 1, 901}, {660.0, 48000, 300, 500}, {440.0, 44100, 352, 368}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "f0=" << c.f0 << " rate=" << c.rate << " lo=" << c.lo);
    Detector d(c.rate);
    const std::vector<double> block = voiceBlocks(voiceAt(c.f0, c.rate), {40})[0];
    std::vector<double> fast(SCALE_SIZE, -1.0);
    std::vector<double> direct(SCALE_SIZE, -1.0);
    const double fastMax = scaleSpectrum(d.detector, block.data(), c.lo, c.hi, fast.data());
    const double directMax =
        plainScaleSpectrum(block.data(), ANALYSIS_BLOCK_LENGTH, c.lo, c.hi, c.rate, d.scale, direct.data());
    ASSERT_GT(directMax, 0.0);
    EXPECT_NEAR(fastMax, directMax, 1e-12 * directMax);
    for (int a = 0; a < SCALE_SIZE; ++a) {
      if (a < c.lo || a >= c.hi) {
        ASSERT_EQ(fast[a], -1.0) << a;
      } else {
        ASSERT_NEAR(fast[a], direct[a], 1e-12 * directMax) << a;
      }
    }
    EXPECT_EQ(checkOnScale(d.detector, block.data(), c.lo, c.hi),
              plainCheckOnScale(block.data(), c.lo, c.hi, c.rate, d.scale));
  }
}

TEST(PitchDetector, GridSpectrumPeaksAtAPureTone) {
  Detector d(44100);
  std::vector<double> block(ANALYSIS_BLOCK_LENGTH);
  const double f = d.scale.frequency[300];
  for (int j = 0; j < ANALYSIS_BLOCK_LENGTH; ++j) {
    block[j] = 10000.0 * std::cos(6.28318530717958 * f * (j - 1536) / 44100);
  }
  EXPECT_EQ(checkOnScale(d.detector, block.data(), 280, 320), 300);
  std::vector<double> spectrum(SCALE_SIZE, 0.0);
  scaleSpectrum(d.detector, block.data(), 280, 320, spectrum.data());
  // Amplitude A at the window centre: |sum h A cos| = A W / 2 (sum of the raised cosine), over sqrt(W).
  const int w = d.scale.windowLength[300];
  EXPECT_NEAR(spectrum[300], 10000.0 * w / 2 / std::sqrt(w), 10000.0 * 0.01 * std::sqrt(w));
}

// Synthetic correlations with lobes at chosen lags (value 1 elsewhere 0, r[0] = 10).
std::vector<double> lobes(const std::vector<std::pair<int, double>>& peaks) {
  std::vector<double> r(CORRELATION_LENGTH, 0.0);
  r[0] = 10.0;
  for (const auto& [lag, value] : peaks) {
    r[lag - 1] = 0.5 * value;
    r[lag] = value;
    r[lag + 1] = 0.5 * value;
  }
  return r;
}

TEST(PitchDetector, PeakListOrdersLobesByStrength) {
  CorrelationCandidates c;
  const std::vector<double> r = lobes({{100, 5.0}, {200, 8.0}, {300, 5.0}, {400, 3.0}});
  ASSERT_EQ(listCorrelationPeaks(r.data(), CORRELATION_LENGTH, 44100, c), 5);
  EXPECT_EQ(c.candidateHz[0], 44100.0);
  EXPECT_EQ(c.candidateStrength[0], 10.0);
  const double hz[] = {44100.0, 220.0, 441.0, 147.0, 110.0};  // 44100 / lag, truncated; equal strengths
  const double strength[] = {10.0, 8.0, 5.0, 5.0, 3.0};       // keep their order (lag 100 before 300)
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(c.candidateHz[i], hz[i]) << i;
    EXPECT_EQ(c.candidateStrength[i], strength[i]) << i;
  }
}

TEST(PitchDetector, PeakListEdgeCases) {
  CorrelationCandidates c;
  // Lobes below minLag (40 at 44100 Hz: nothing above 1102 Hz) are not lobes; a lobe open at the last lag
  // is dropped.
  std::vector<double> r = lobes({{30, 9.0}, {500, 4.0}});
  r[CORRELATION_LENGTH - 2] = 6.0;
  r[CORRELATION_LENGTH - 1] = 6.0;
  ASSERT_EQ(listCorrelationPeaks(r.data(), CORRELATION_LENGTH, 44100, c), 2);
  EXPECT_EQ(c.candidateHz[1], 88.0);
  // A lobe reaching into minLag starts there.
  r = lobes({{40, 9.0}});
  ASSERT_EQ(listCorrelationPeaks(r.data(), CORRELATION_LENGTH, 44100, c), 2);
  EXPECT_EQ(c.candidateHz[1], 1102.0);  // lag 40 -> 1102 Hz (lag 39, 4.5, is below minLag)
  // More lobes than the list holds: 31 are kept, the count stops at 32.
  std::vector<std::pair<int, double>> many;
  for (int k = 0; k < 40; ++k) {
    many.push_back({60 + 30 * k, 3.0 + k});
  }
  r = lobes(many);
  ASSERT_EQ(listCorrelationPeaks(r.data(), CORRELATION_LENGTH, 44100, c), CANDIDATE_CAPACITY);
  EXPECT_EQ(c.candidateStrength[1], 33.0);  // the first 31 lobes found (strengths 3 ... 33), strongest first
  EXPECT_EQ(c.candidateStrength[31], 3.0);
  // Rates below 1102 Hz: minLag becomes 1, so no lobe sits at lag 0 and nothing divides by zero.
  r.assign(CORRELATION_LENGTH, 0.0);
  r[0] = 10.0;
  r[1] = 9.0;
  r[2] = 9.5;
  ASSERT_EQ(listCorrelationPeaks(r.data(), CORRELATION_LENGTH, 500, c), 2);
  EXPECT_EQ(c.candidateHz[1], 250.0);
  // A zero correlation has no lobe.
  r.assign(CORRELATION_LENGTH, 0.0);
  EXPECT_EQ(listCorrelationPeaks(r.data(), CORRELATION_LENGTH, 44100, c), 1);
}

TEST(PitchDetector, CandidateChoice) {
  struct Case {
    const char* name;
    int n;
    double hz[6];
    double strength[6];
    int expected;
  };
  const Case cases[] = {
      {"no lobe", 1, {44100}, {10}, 0},
      {"one weak lobe", 2, {44100, 300}, {10, 0.001}, 1},
      {"octave pair, stronger low", 3, {44100, 100, 200}, {10, 8, 5}, 2},
      {"octave pair, stronger high", 3, {44100, 200, 100}, {10, 8, 5}, 1},
      {"no pair: the stronger", 3, {44100, 200, 300}, {10, 4, 3}, 1},
      {"no pair: the stronger second", 3, {44100, 300, 200}, {10, 3, 4}, 2},
      // With four or more: an octave pair passes when the higher one's strength / (D + 0.01) > 50.
      {"pair, strong enough", 4, {44100, 200, 100, 150}, {10, 8, 6, 2}, 1},
      {"pair, too weak", 4, {44100, 200, 100, 150}, {10, 0.4, 0.3, 0.2}, 0},
      {"pair off by 52 cents, strong", 4, {44100, 200, 97, 150}, {10, 800, 600, 200}, 1},  // 800 / 9.3
      {"pair off by 52 cents, weak", 4, {44100, 200, 97, 150}, {10, 8, 6, 2}, 0},
      // No pair: the candidate whose half and third are present wins if its score exceeds 50.
      {"half and third present", 5, {44100, 300, 200, 600, 450}, {1000, 900, 800, 700, 600}, 3},
      {"half and third present, score too low", 5, {44100, 300, 200, 600, 450}, {10, 0.1, 0.1, 0.1, 0.1}, 0},
      {"only a fifth lobe relates", 6, {44100, 300, 200, 450, 500, 600}, {10, 9, 8, 7, 6, 5}, 0},
      {"no harmonic relation", 5, {44100, 130, 170, 410, 530}, {1000, 900, 800, 700, 600}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chooseCandidate(c.hz, c.strength, c.n), c.expected);
  }
}

TEST(PitchDetector, FirstPeakOfTheSpectrum) {
  struct Case {
    const char* name;
    std::vector<double> values;  // entries lo ... hi-1
    int lo;
    double threshold;
    int expected;
  };
  const Case cases[] = {
      {"all at or below the threshold", {1, 2, 2, 1}, 10, 2.0, 0},
      {"rising to the end", {1, 3, 4, 5}, 10, 2.0, 13},
      {"first entry already above", {5, 4, 3}, 10, 2.0, 10},
      {"climb then fall", {1, 3, 6, 4, 9}, 10, 2.0, 12},
      {"plateau stops at its first entry", {1, 3, 6, 6, 7}, 10, 2.0, 12},
      {"climb ends below the threshold", {3, 4, 1, 9}, 10, 2.0, 11},
      {"a rise from below after a fall", {3, 2.5, 1, 9, 8}, 10, 2.0, 10},
      {"entry 0 never starts a climb", {5, 3, 4, 2}, 0, 2.0, 2},
      {"empty range", {}, 10, 2.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> spectrum(SCALE_SIZE, 100.0);  // values outside the range must not matter
    for (size_t k = 0; k < c.values.size(); ++k) {
      spectrum[c.lo + k] = c.values[k];
    }
    EXPECT_EQ(pickFirstPeak(spectrum.data(), c.lo, c.lo + static_cast<int>(c.values.size()), c.threshold),
              c.expected);
  }
}

// The first estimate is coarse and may be missing (or a sub-octave) on single frames; most frames of a voice
// with vibrato give f0 within 3 %, and every estimate is a whole number of hertz, at most 1102 Hz.
TEST(PitchDetector, FirstEstimateOfVoices) {
  std::vector<int> frames;
  for (int i = 20; i < 80; i += 3) {
    frames.push_back(i);
  }
  for (double f0 : {100.0, 220.0, 440.0, 800.0}) {
    SCOPED_TRACE(testing::Message() << "f0=" << f0);
    Detector d(44100);
    int near = 0;
    for (const std::vector<double>& block : voiceBlocks(voiceAt(f0, 44100), frames)) {
      double level = 0.0;
      const double f = detectFramePitch(d.detector, block.data(), level);
      EXPECT_GT(level, 0.0);
      EXPECT_EQ(f, std::floor(f));
      EXPECT_LE(f, 1102.0);
      near += std::fabs(f - f0) <= 0.03 * f0 ? 1 : 0;
    }
    EXPECT_GE(near, static_cast<int>(frames.size()) * 3 / 4);
  }
  // Noise: whatever is chosen stays at or below 1102 Hz and whole.
  Detector d(44100);
  VoiceParameters noise = voiceAt(0.0, 44100);
  noise.segments = {{0.5, -1.0}};
  for (const std::vector<double>& block : voiceBlocks(noise, frames)) {
    double level = 0.0;
    const double f = detectFramePitch(d.detector, block.data(), level);
    EXPECT_LE(f, 1102.0);
    EXPECT_EQ(f, std::floor(f));
  }
}

}  // namespace
