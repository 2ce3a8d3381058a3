/*
 * Pins down the number readers and the flag lookup with tables of texts and expected results.
 * Targets are preset to a value that no successful case yields, so a refused text must show both a
 * false return and an unchanged target. The flag cases run each text through the double and the
 * integer reader, because the two may stop at different characters.
 */
#include "common/flags.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>

TEST(ReadInt, FollowsDecimalFormattedInput) {
  struct Case {
    const char* text;
    bool reads;
    int expected;
  };
  // Digits end the number, so "12.9" reads as 12 and leading zeros stay decimal. A sign without a
  // digit directly behind it is no number, and values beyond int saturate instead of failing.
  const Case cases[] = {{"42", true, 42},
                        {"  -7x", true, -7},
                        {"+3", true, 3},
                        {"\t12.9", true, 12},
                        {"abc", false, 99},
                        {"", false, 99},
                        {"-", false, 99},
                        {" + 4", false, 99},
                        {"0012", true, 12},
                        {"99999999999", true, INT_MAX},
                        {"-99999999999", true, INT_MIN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int value = 99;
    EXPECT_EQ(readInt(c.text, value), c.reads);
    EXPECT_EQ(value, c.expected);
  }
}

TEST(ReadDouble, FollowsFloatingFormattedInputWithFiniteValuesOnly) {
  struct Case {
    const char* text;
    bool reads;
    double expected;
  };
  // An exponent letter without digits is left unread, so "2e" is 2, and "120,5" ends at the comma.
  // The range cases differ: "1e999" is refused, while "1e-999" reads as 0.
  const Case cases[] = {{"1.5", true, 1.5},    {" -2.25Hz", true, -2.25}, {"+.5", true, 0.5},
                        {"3.", true, 3.0},     {"1e3", true, 1000.0},     {"2e", true, 2.0},
                        {"x1", false, -1.0},   {".", false, -1.0},        {"", false, -1.0},
                        {"inf", false, -1.0},  {"nan", false, -1.0},      {"1e999", false, -1.0},
                        {"1e-999", true, 0.0}, {"120,5", true, 120.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double value = -1.0;
    EXPECT_EQ(readDouble(c.text, value), c.reads);
    EXPECT_EQ(value, c.expected);
  }
}

TEST(ReadDouble, IgnoresTheProcessLocale) {
  // A locale whose decimal point is a comma must not change how "1.5" reads.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // Copied because a later setlocale call may overwrite the string the earlier one returned.
  std::string saved = previous != nullptr ? previous : "C";
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr &&
      std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") == nullptr) {
    GTEST_SKIP() << "no comma-decimal locale installed";
  }
  double value = 0.0;
  EXPECT_TRUE(readDouble("1.5", value));
  EXPECT_EQ(value, 1.5);
  // Puts the locale back for the tests that follow. The checks above are EXPECT, not ASSERT, so a
  // failing one still reaches this line.
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(FindFlag, FindsTheFirstOccurrenceCaseSensitively) {
  const char* flags = "gB60bG";
  EXPECT_EQ(findFlag(flags, 'B'), flags + 1);
  EXPECT_EQ(findFlag(flags, 'b'), flags + 4);
  EXPECT_EQ(findFlag(flags, 'N'), nullptr);
  EXPECT_EQ(findFlag(nullptr, 'N'), nullptr);
}

TEST(ReadFlag, ReadsTheNumberRightAfterTheLetterOrKeepsThePreset) {
  struct Case {
    const char* flags;
    char letter;
    bool present;
    double expected;
    int expectedInt;
  };
  // In "B1E5" the double reader takes the exponent and gives B 100000, the integer reader stops at
  // E and gives 1, and a search for E itself finds 5. "GB" and "BG" show that a letter without a
  // number is present yet keeps the preset.
  const Case cases[] = {{"GB60", 'B', true, 60.0, 60},    {"B1E5", 'E', true, 5.0, 5},
                        {"B1E5", 'B', true, 100000.0, 1}, {"GB", 'B', true, -1.0, -1},
                        {"BG", 'B', true, -1.0, -1},      {"Y", 'Y', true, -1.0, -1},
                        {"L", 'B', false, -1.0, -1},      {"g-15B20", 'g', true, -15.0, -15},
                        {"P 86", 'P', true, 86.0, 86},    {"F2.5", 'F', true, 2.5, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.flags << " " << c.letter);
    double value = -1.0;
    EXPECT_EQ(readFlagDouble(c.flags, c.letter, value), c.present);
    EXPECT_EQ(value, c.expected);
    int integer = -1;
    EXPECT_EQ(readFlagInt(c.flags, c.letter, integer), c.present);
    EXPECT_EQ(integer, c.expectedInt);
  }
}
