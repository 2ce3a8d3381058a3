/*
 * Checks the number readers and the flag search against tables of texts. Each reader is expected
 * to take the longest number at the start of the text, ignore what follows, and leave the caller's
 * variable alone when it finds none. The variable is therefore preset to a value that a failed
 * read must preserve.
 */
#include "common/flags.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <string>

TEST(ReadInt, FollowsDecimalFormattedInput) {
  struct Case {
    const char* text;
    bool reads;
    int expected;
  };
  // Reading stops at the first character that cannot continue the number, so "12.9" gives 12. A
  // sign needs a digit right after it, which is why " + 4" fails. Values out of range still count
  // as read and are clamped to the int limits.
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
  // The two range ends differ: "1e999" overflows and is refused, while "1e-999" underflows to 0
  // and is accepted. In "2e" the exponent has no digits, so only the 2 is used.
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

TEST(ReadDouble, RoundsToTheNearestDouble) {
  // Texts whose nearest double a naive digit-by-digit sum misses: halfway cases, long fractions, the
  // smallest normal value and a denormal.
  struct Case {
    const char* text;
    double expected;
  };
  // 9007199254740993 is 2^53 + 1, midway between two doubles, and the tie goes to the even
  // significand, here downwards. The next entry is also a tie, but its even neighbour lies above,
  // at ...996.
  const Case cases[] = {{"9007199254740993", 9007199254740992.0},
                        {"9007199254740995", 9007199254740996.0},
                        {"0.1", 0.1},
                        {"0.30000000000000004", 0.30000000000000004},
                        {"2.2250738585072014e-308", 2.2250738585072014e-308},
                        {"4.9406564584124654e-324", 4.9406564584124654e-324},
                        {"1.7976931348623157e308", 1.7976931348623157e308},
                        {"123456789012345678901234567890.5", 123456789012345678901234567890.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double value = -1.0;
    EXPECT_TRUE(readDouble(c.text, value));
    EXPECT_EQ(value, c.expected);
  }
}

TEST(ReadFlagNumber, ReadsDigitsAndAFractionButNoExponent) {
  struct Case {
    const char* text;
    bool reads;
    double expected;
  };
  // An E ends the number here: "86E30" gives 86, where readDouble would apply the exponent.
  const Case cases[] = {{"86E30", true, 86.0}, {"100e5", true, 100.0},
                        {"1.5e3", true, 1.5},  {"-7.25e1", true, -7.25},
                        {"+.5E", true, 0.5},   {"3.", true, 3.0},
                        {" 12", true, 12.0},   {"e5", false, -1.0},
                        {".", false, -1.0},    {"inf", false, -1.0},
                        {"0x10", true, 0.0},   {"", false, -1.0},
                        {"0.1", true, 0.1},    {"9007199254740993", true, 9007199254740992.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double value = -1.0;
    EXPECT_EQ(readFlagNumber(c.text, value), c.reads);
    EXPECT_EQ(value, c.expected);
  }
  // Digits beyond the double range, with no exponent to blame: no number.
  const std::string huge = "1" + std::string(400, '0');
  // The text is 10^400, above the largest double of about 1.8 * 10^308.
  double value = -1.0;
  EXPECT_FALSE(readFlagNumber(huge.c_str(), value));
  EXPECT_EQ(value, -1.0);
}

TEST(ReadDouble, IgnoresTheProcessLocale) {
  // A locale whose decimal point is a comma must not change how "1.5" reads.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // Copied because later setlocale calls may overwrite the string behind the returned pointer.
  std::string saved = previous != nullptr ? previous : "C";
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr &&
      std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") == nullptr) {
    GTEST_SKIP() << "no comma-decimal locale installed";
  }
  for (const char* text : {"1.5", "1.5e0", "1,5"}) {
    SCOPED_TRACE(text);
    double value = 0.0;
    EXPECT_TRUE(readDouble(text, value));
    // The comma ends the number even in a comma-decimal locale, so "1,5" gives 1.
    EXPECT_EQ(value, text[1] == ',' ? 1.0 : 1.5);
    value = 0.0;
    EXPECT_TRUE(readFlagNumber(text, value));
    EXPECT_EQ(value, text[1] == ',' ? 1.0 : 1.5);
  }
  // The locale belongs to the whole process, so it is put back for the tests that follow.
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(FindFlag, FindsTheFirstOccurrenceCaseSensitively) {
  const char* flags = "gB60bG";
  // Comparing pointers checks the position as well as the match: B is at index 1, b at index 4.
  EXPECT_EQ(findFlag(flags, 'B'), flags + 1);
  EXPECT_EQ(findFlag(flags, 'b'), flags + 4);
  EXPECT_EQ(findFlag(flags, 'N'), nullptr);
  EXPECT_EQ(findFlag(nullptr, 'N'), nullptr);
}
