/*
 * Checks the gain that pulls a note towards half scale and the step that turns double samples into
 * 16-bit ones. Flag texts pass through readVoiceFlags first, so the parsing of P is tested
 * together with the arithmetic. The gain tests call normalisationGain directly, while most
 * conversion tests go through one helper that fills a fresh buffer. One test repeats the
 * arithmetic independently and compares sample by sample.
 */
#include "driver/pcm_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

std::vector<int16_t> convert(const std::vector<double>& voiced, double peak, const char* flags,
                             double volume) {
  // The filler makes an entry that the conversion leaves unwritten show up as a mismatch instead
  // of passing as silence.
  std::vector<int16_t> output(voiced.size(), 12345);
  convertToPcm16(voiced, peak, readVoiceFlags(flags).normalisation, volume, output);
  return output;
}

TEST(NormalisationGain, BlendsTowardsHalfScaleWithTheStrengthOfFlagP) {
  struct Case {
    double peak;
    const char* flags;
    double gain;
  };
  const Case cases[] = {
      {0.0, "L", 1.0},        // silence: the peak counts as 16384
      {16384.0, "B30", 1.0},  //
      {32768.0, "L", 0.57},   // 0.86 * 0.5 + 0.14
      {8192.0, "P100", 2.0},  //
      {8192.0, "P150", 2.0},  // held to 100
      {8192.0, "P0", 1.0},    // only the volume applies
      {8192.0, "P-20", 1.0},  // held to 0
      {8192.0, "P50", 1.5},   //
      {8192.0, "BP", 1.86},   // P without a number: 86
      {4096.0, "", 3.58},     // 4 * 0.86 + 0.14
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.peak << " " << c.flags);
    // The tolerance grows with the gain and leaves room for a few double rounding steps, since the
    // blend's product and sum need not round like the decimal literal.
    EXPECT_NEAR(normalisationGain(c.peak, readVoiceFlags(c.flags).normalisation), c.gain, 1e-15 * c.gain);
  }
  EXPECT_EQ(normalisationGain(0.0, readVoiceFlags("L").normalisation),
            1.0);  // exactly: silence stays silence
  // Both ends of the blend must be exact, because samples are truncated afterwards: a gain just
  // below 1 would turn 20000 into 19999.
  EXPECT_EQ(normalisationGain(8192.0, readVoiceFlags("P0").normalisation), 1.0);
  EXPECT_EQ(normalisationGain(8192.0, readVoiceFlags("P100").normalisation), 2.0);
}

TEST(ConvertToPcm16, ScalesClampsAndTruncatesTowardZero) {
  struct Case {
    const char* what;
    double peak;
    const char* flags;
    double volume;
    std::vector<double> voiced;
    std::vector<int16_t> expected;
  };
  // In the P100 case gain 2 times volume 2 gives 4, so 8192 becomes 32768 and is clamped, while
  // 8191.75 reaches 32767 without clamping.
  const Case cases[] = {
      {"silence", 0.0, "L", 1.0, {0.0, 0.0, 0.0}, {0, 0, 0}},
      {"P0 leaves the level", 20000.0, "P0", 1.0, {20000.0, -1234.9, 0.4}, {20000, -1234, 0}},
      {"volume alone", 20000.0, "P0", 0.5, {20000.0, -1001.0}, {10000, -500}},
      {"P100, peak 8192, volume 200 %",
       8192.0,
       "P100",
       2.0,
       {8192.0, -8192.0, 4096.0, 8191.75},
       {32767, -32767, 16384, 32767}},
      {"truncation, not rounding", 1.0, "P0", 1.0, {-10.7, 10.7, -0.99, 0.99}, {-10, 10, 0, 0}},
      {"never -32768", 1.0, "P0", 1.0, {-32768.0, -1e9, 1e9, -32767.5}, {-32767, -32767, 32767, -32767}},
      {"not a number is silence", 1.0, "P0", 1.0, {std::numeric_limits<double>::quiet_NaN(), 5.0}, {0, 5}},
      {"infinity is clamped",
       1.0,
       "P0",
       1.0,
       {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()},
       {32767, -32767}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(convert(c.voiced, c.peak, c.flags, c.volume), c.expected);
  }
}

TEST(ConvertToPcm16, DefaultStrengthBringsTheLargestSampleNearHalfScale) {
  // Peak 32768 without flag P: gain 0.57, so the peak sample lands at 18677.76 -> 18677.
  const std::vector<int16_t> output = convert({32768.0, -32768.0, 1001.0}, 32768.0, "B30", 1.0);
  // The third sample is 1001 * 0.57 = 570.57, cut to 570.
  EXPECT_EQ(output, (std::vector<int16_t>{18677, -18677, 570}));
}

TEST(ConvertToPcm16, AgreesWithAStraightforwardConversion) {
  std::vector<double> voiced;
  for (int i = -70000; i <= 70000; ++i) {
    // The inputs reach 51100 either way; with a total factor of about 0.887 both ends pass the
    // clamp, and neighbours lie less than one output step apart.
    voiced.push_back(i * 0.73);
  }
  const double gain = normalisationGain(30000.0, readVoiceFlags("P70").normalisation);
  const std::vector<int16_t> output = convert(voiced, 30000.0, "P70", 1.3);
  for (size_t i = 0; i < voiced.size(); ++i) {
    // The comparison is exact, so the order of the factors matters: another grouping can round
    // differently next to a whole number.
    double v = voiced[i] * gain * 1.3;
    if (v > 32767.0) {
      v = 32767.0;
    } else if (v < -32767.0) {
      v = -32767.0;
    }
    ASSERT_EQ(output[i], static_cast<int16_t>(std::trunc(v))) << "sample " << voiced[i];
  }
}

TEST(ConvertToPcm16, ConvertsOnlyWhatBothBuffersHold) {
  const std::vector<double> voiced = {100.0, 200.0, 300.0};
  std::vector<int16_t> shorter(2, 7);
  convertToPcm16(voiced, 0.0, readVoiceFlags("P0").normalisation, 1.0, shorter);
  EXPECT_EQ(shorter, (std::vector<int16_t>{100, 200}));
  std::vector<int16_t> longer(4, 7);
  // The smaller length decides how many samples are converted, so the fourth entry keeps its 7.
  convertToPcm16(voiced, 0.0, readVoiceFlags("P0").normalisation, 1.0, longer);
  EXPECT_EQ(longer, (std::vector<int16_t>{100, 200, 300, 7}));
}

}  // namespace
