/*
 * Checks the pitch grid and the functions that read it: entry frequencies, window lengths, the
 * nearest-entry search and the conversions between frequencies and note names. Each test builds
 * its own table, so the tests share no state and can run in any order. Positions are grid indices,
 * 10 to a semitone and 120 to an octave, counted from A1 = 55 Hz at 0, which puts A4 at 360.
 */
#include "analysis/scale_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// The limit of 3072 lies above the longest window, 2048 at entry 0, so no length is capped in
// these tables.
ScaleTable makeScale(int sampleRate) {
  ScaleTable scale;
  buildScaleTable(scale, sampleRate, 3072);
  return scale;
}

TEST(ScaleTable, FrequenciesAreTenthsOfASemitoneFromA1) {
  const ScaleTable scale = makeScale(44100);
  EXPECT_EQ(scale.frequency[0], 55.0);  // the unvoiced mark, compared exactly by the consumers
  EXPECT_NEAR(scale.frequency[120], 110.0, 110.0 * 1e-14);
  EXPECT_NEAR(scale.frequency[240], 220.0, 220.0 * 1e-14);
  EXPECT_NEAR(scale.frequency[360], 440.0, 440.0 * 1e-14);
  EXPECT_NEAR(scale.frequency[900], 9956.063479106586, 9956.063479106586 * 1e-14);
  for (int i = 1; i < SCALE_SIZE; ++i) {
    ASSERT_GT(scale.frequency[i], scale.frequency[i - 1]) << i;
    ASSERT_NEAR(scale.frequency[i] / scale.frequency[i - 1], std::pow(2.0, 1.0 / 120.0), 1e-14) << i;
  }
}

TEST(ScaleTable, WindowLengthsHalveEveryTwoOctavesAtAnyRate) {
  for (int rate : {8000, 22050, 44100, 48000, 96000, 192000}) {
    SCOPED_TRACE(testing::Message() << "rate=" << rate);
    const ScaleTable scale = makeScale(rate);
    EXPECT_EQ(scale.windowLength[0], 2048);
    // 2048 * 2^(-i / 240) gives 1448.15 at entry 120 and 152.2 at entry 900; the sample rate does
    // not enter.
    EXPECT_EQ(scale.windowLength[120], 1448);
    EXPECT_EQ(scale.windowLength[240], 1024);
    EXPECT_EQ(scale.windowLength[480], 512);
    EXPECT_EQ(scale.windowLength[900], 152);
    for (int i = 1; i < SCALE_SIZE; ++i) {
      ASSERT_LE(scale.windowLength[i], scale.windowLength[i - 1]) << i;
    }
  }
}

TEST(ScaleTable, WindowLengthsAreCappedAtTheLimit) {
  const ScaleTable full = makeScale(44100);
  ScaleTable capped;
  buildScaleTable(capped, 44100, 1000);
  for (int i = 0; i < SCALE_SIZE; ++i) {
    ASSERT_EQ(capped.windowLength[i], full.windowLength[i] > 1000 ? 1000 : full.windowLength[i]) << i;
  }
  EXPECT_EQ(capped.windowLength[0], 1000);
  EXPECT_EQ(capped.windowLength[900], 152);
}

// For 55.2 the distance falls from 0.2 to about 0.12 at entry 1 and grows at entry 2, so the
// result is 1. A tie is not growth, so the scan moves on to the higher entry. For 9900 entry 900
// is farther away than 899 and ends the scan.
TEST(ScaleTable, NearestIndexScansToTheFirstGrowingDistance) {
  const ScaleTable scale = makeScale(44100);
  const double midpoint = 0.5 * (scale.frequency[360] + scale.frequency[361]);
  struct Case {
    double f;
    int expected;
  };
  const Case cases[] = {
      {40.0, 0},
      {55.0, 0},
      {55.2, 1},
      {440.0, 360},
      {439.0, 360},
      {midpoint, 361},  // an exact tie goes to the higher entry
      {std::nextafter(midpoint, 0.0), 360},
      {9956.0, 0},  // past the midpoint of entries 899 and 900 the scan runs off the table: 0
      {9900.0, 899},
      {20000.0, 0},
      {0.0, 0},
      {-100.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "f=" << c.f);
    EXPECT_EQ(nearestScaleIndex(scale, c.f), c.expected);
  }
}

// C4 lies nine semitones below A4: 360 - 90 = 270. An accidental moves the index by 10, so Cb4 is
// 260, and shift adds single grid steps. D#9 is the last entry, so a shift of 1 leaves the table
// and gives 0.0.
TEST(ScaleTable, NoteNamesGiveGridFrequencies) {
  const ScaleTable scale = makeScale(44100);
  struct Case {
    const char* text;
    int shift;
    int index;  // expected grid entry, or -1 for 0.0
  };
  // "%d" skips leading blanks and ignores what follows the number.
  const Case cases[] = {
      {"A4", 0, 360}, {"C4", 0, 270},  {"A#3", 0, 250}, {"Db5", 0, 400}, {"Cb4", 0, 260},
      {"A4", 5, 365}, {"D#9", 0, 900}, {"A1", 0, 0},    {"A4x", 0, 360}, {"A 4", 0, 360},
      {"E9", 0, -1},  {"D#9", 1, -1},  {"a4", 0, -1},   {"H4", 0, -1},   {"C#", 0, -1},
      {"C", 0, -1},   {"120", 0, -1},  {"", 0, -1},     {"Cx", 0, -1},   {"C#x", 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "text=" << c.text << " shift=" << c.shift);
    EXPECT_EQ(parseNoteName(scale, c.text, c.shift), c.index < 0 ? 0.0 : scale.frequency[c.index]);
  }
  EXPECT_EQ(parseNoteName(scale, nullptr, 0), 0.0);
}

TEST(ScaleTable, NoteNamesBelowTheTableAreComputed) {
  const ScaleTable scale = makeScale(44100);
  EXPECT_NEAR(parseNoteName(scale, "C0", 0), 55.0 * std::pow(2.0, -210.0 / 120.0), 1e-12);
  EXPECT_NEAR(parseNoteName(scale, "C0", 0), 16.3516, 1e-4);
  EXPECT_NEAR(parseNoteName(scale, "C-1", 0), 8.1758, 1e-4);
  EXPECT_NEAR(parseNoteName(scale, "A1", -120), 27.5, 1e-12);
  // A saturated octave must neither overflow nor fail: far below the table is (close to) zero Hz.
  EXPECT_EQ(parseNoteName(scale, "C99999999999", 0), 0.0);
  EXPECT_GE(parseNoteName(scale, "C-99999999999", 0), 0.0);
  // A bound instead of an exact zero accepts both an underflow to 0 and a tiny positive result.
  EXPECT_LT(parseNoteName(scale, "C-99999999999", 0), 1e-300);
}

TEST(ScaleTable, NoteNameOfAFrequency) {
  const ScaleTable scale = makeScale(44100);
  struct Case {
    double f;
    const char* expected;
  };
  const Case cases[] = {
      {55.0, "A1"},
      {scale.frequency[25], "B1 +0.5"},
      {scale.frequency[26], "C2 -0.4"},
      {scale.frequency[30], "C2"},
      {440.0, "A4"},
      {100.0, "G2 +0.3"},
      {scale.frequency[270], "C4"},
      {30.0, "A1"},
      {scale.frequency[900], "A1"},  // the nearest-entry scan runs off the table there (see above)
      {scale.frequency[899], "D#9 -0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "f=" << c.f);
    char text[NOTE_NAME_SIZE];
    // Non-zero filling makes the terminator formatNoteName's own job; a zeroed buffer would hide a
    // missing one.
    std::memset(text, 'x', sizeof text);
    formatNoteName(scale, c.f, text);
    EXPECT_STREQ(text, c.expected);
  }
}

TEST(ScaleTable, NoteNamesRoundTripOverTheWholeGrid) {
  const ScaleTable scale = makeScale(44100);
  // The last entry is left out because it formats as "A1", which would parse back to 55 Hz.
  for (int i = 0; i < SCALE_SIZE - 1; i += 10) {
    char text[NOTE_NAME_SIZE];
    formatNoteName(scale, scale.frequency[i], text);
    // Checked separately because parsing ignores what follows the octave number: "A4 +0.1" would
    // still come back as entry 360.
    ASSERT_EQ(std::strchr(text, ' '), nullptr) << i << " " << text;  // whole semitones have no deviation
    EXPECT_EQ(parseNoteName(scale, text, 0), scale.frequency[i]) << text;
  }
}

}  // namespace
