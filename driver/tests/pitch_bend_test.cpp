/*
 * Tests how the pitch bend arguments become a curve of target frequencies. It works upwards:
 * single base64 characters, then strings of two-character values with '#' runs, then the whole
 * curve with its step, step count and console message. The curve tests share a helper that passes
 * the texts as a pointer array, as the program's arguments would arrive, and captures what is
 * printed. Expected frequencies are the target times 2 to the power of cents / 1200.
 */
#include "driver/pitch_bend.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/console_texts.h"
#include "driver/tests/test_support.h"

namespace {

// A character's index in this string is its expected value, from 0 to 63.
constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

TEST(Base64Value, MapsTheAlphabetAndEveryOtherByteToZero) {
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    // strchr also finds the terminating zero, which would give byte 0 the value 64, so that byte
    // is kept out of the search.
    const char* found = byte == 0 ? nullptr : std::strchr(ALPHABET, c);
    const int expected = found == nullptr ? 0 : static_cast<int>(found - ALPHABET);
    SCOPED_TRACE(byte);
    EXPECT_EQ(base64Value(c), expected);
  }
}

// Entries start at 0, and the decoder's return value is handed out only when the caller passes a
// place for it.
std::vector<int> decode(const char* text, int count, int* returned = nullptr) {
  std::vector<int> values(count, 0);
  const int length = decodeBendString(text, values.data(), count);
  if (returned != nullptr) {
    *returned = length;
  }
  return values;
}

TEST(DecodeBendString, DecodesPairsAndRuns) {
  struct Case {
    const char* text;
    int count;
    std::vector<int> expected;
  };
  // Two characters form a 12-bit number in two's complement: from 2048 up, 4096 is subtracted, so
  // 4080 becomes -16. A run counts extra copies, so "AB#3#" yields the value 1 four times.
  const Case cases[] = {
      {"AA", 1, {0}},
      {"/w", 1, {-16}},    // 63 * 64 + 48 = 4080
      {"H/", 1, {511}},    // 7 * 64 + 63
      {"gA", 1, {-2048}},  // 2048
      {"f/", 1, {2047}},
      {"//", 1, {-1}},
      {"AB#3#AC", 10, {1, 1, 1, 1, 2, 0, 0, 0, 0, 0}},
      {"#2#AB", 4, {0, 0, 1, 0}},        // a run before any value repeats 0
      {"AB#2", 5, {1, 1, 1, 0, 0}},      // no closing '#': the text ends after the run
      {"AB##AC", 3, {1, 2, 0}},          // an empty run repeats nothing
      {"AB#-5#AC", 3, {1, 2, 0}},        // so does a negative one
      {"ABg", 3, {1, -2048, 0}},         // the lone last character pairs with the terminating zero
      {"AB#1000000000#", 3, {1, 1, 1}},  // values beyond count are dropped
      {"ABACADAE", 2, {1, 2}},
      {"", 2, {0, 0}},
      {"A!", 1, {0}},  // outside the alphabet counts as 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int length = -1;
    EXPECT_EQ(decode(c.text, c.count, &length), c.expected);
    // The returned length is that of the whole text even when count is smaller: "ABACADAE" with
    // count 2 still returns 8.
    EXPECT_EQ(length, static_cast<int>(std::strlen(c.text)));
  }
  int length = -1;
  // A null text decodes like an empty one.
  EXPECT_EQ(decode(nullptr, 2, &length), (std::vector<int>{0, 0}));
  EXPECT_EQ(length, 0);
}

TEST(DecodeBendString, TakesAnyBytesWithinTheText) {
  // Every non-zero byte, and a pseudo-random mix with many '#'s, decoded into buffers of exactly count
  // entries (AddressSanitizer catches a read past the text or a write past count).
  std::string everyByte;
  for (int byte = 1; byte < 256; ++byte) {
    everyByte.push_back(static_cast<char>(byte));
  }
  std::string mixed;
  uint32_t state = 12345;
  for (int i = 0; i < 4000; ++i) {
    // The unsigned state wraps modulo 2^32, so the same byte sequence comes out on each run and
    // platform.
    state = state * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    const int byte = static_cast<int>(state >> 24);
    // Multiples of 7, zero included, become '#', which makes about one character in seven a run
    // mark.
    mixed.push_back(byte % 7 == 0 ? '#' : static_cast<char>(byte == 0 ? 1 : byte));
  }
  for (const std::string& text : {everyByte, mixed, std::string("#"), std::string("#9")}) {
    for (int count : {0, 1, 17, 5000}) {
      SCOPED_TRACE(testing::Message() << "length " << text.size() << " count " << count);
      // The copy holds the text and its terminator and nothing more, so a read beyond it leaves
      // the vector's elements; a std::string may have spare room behind its text.
      std::vector<char> exact(text.begin(), text.end());
      exact.push_back('\0');
      const std::vector<int> values = decode(exact.data(), count);
      for (int v : values) {
        // These are the limits of a signed 12-bit value; entries that the text does not reach stay
        // 0 and fit as well.
        EXPECT_GE(v, -2048);
        EXPECT_LE(v, 2047);
      }
    }
  }
}

// buildTargetFrequencyCurve over the pitch bend texts (the arguments from argv[12] on), with its console
// output.
struct BuiltCurve {
  TargetFrequencyCurve curve;
  std::string console;
};

BuiltCurve build(const std::vector<std::string>& bend, double target, int inputFrames, int offsetFrames,
                 int outputLength) {
  // The pointers refer to the strings in bend, which outlive the call below.
  std::vector<const char*> texts;
  for (const std::string& text : bend) {
    texts.push_back(text.c_str());
  }
  BuiltCurve built;
  // The capture has to exist before the curve is built, or the split message would be missed.
  ConsoleCapture console;
  // Without bend texts a null pointer goes in together with a count of 0.
  buildTargetFrequencyCurve(texts.empty() ? nullptr : texts.data(), static_cast<int>(texts.size()), target,
                            inputFrames, offsetFrames, outputLength, built.curve);
  built.console = console.text();
  return built;
}

TEST(BuildTargetFrequencyCurve, ChoosesStepAndCountByMode) {
  struct Case {
    std::vector<std::string> bend;
    int outputLength;
    bool byOutput;
    int step;
    int stepCount;
    std::string console;
  };
  // The step count is the covered length divided by the step, plus 1: 44100 / 230 gives 191, so
  // 192 steps. A tempo that is missing, unreadable, zero or negative falls back to step 256, and a
  // tiny tempo is held at INT_MAX.
  const Case cases[] = {
      {{"!120", "AA"}, 44100, true, 230, 192, ""},
      {{"Q120", "0"}, 44100, true, 230, 192, formatText(TEXT_BEND_Q_SPLIT, 192, 230)},
      {{"xQ120", "0"}, 44100, true, 230, 192, formatText(TEXT_BEND_Q_SPLIT, 192, 230)},
      {{"P", "0"}, 1000, true, 256, 4, formatText(TEXT_BEND_P_SPLIT, 4)},
      {{"!Q120P", "0"}, 1000, true, 256, 4, formatText(TEXT_BEND_P_SPLIT, 4)},  // P is looked for first
      {{"5", "0"}, 1000, false, 256, 57, formatText(TEXT_BEND_SPLIT, 57)},      // 14411 / 256 + 1
      {{"!0", "AA"}, 1000, true, 256, 4, ""},
      {{"!-120", "AA"}, 1000, true, 256, 4, ""},
      {{"!fast", "AA"}, 1000, true, 256, 4, ""},
      {{"Q", "0"}, 1000, true, 256, 4, formatText(TEXT_BEND_Q_SPLIT, 4, 256)},
      {{"!100000", "AA"}, 1000, true, 1, 1001, ""},  // the step rounds to 0: one output sample instead
      {{"!1e-300", "AA"}, 1000, true, INT_MAX, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bend[0]);
    const BuiltCurve built = build(c.bend, 440.0, 10000, 4411, c.outputLength);
    EXPECT_EQ(built.curve.curveByOutput, c.byOutput);
    EXPECT_EQ(built.curve.curveStep, c.step);
    EXPECT_EQ(built.curve.bendStepCount, c.stepCount);
    // The curve holds one frequency more than it has steps.
    EXPECT_EQ(built.curve.frequencies.size(), static_cast<size_t>(c.stepCount + 1));
    EXPECT_EQ(built.console, c.console);
  }
}

TEST(BuildTargetFrequencyCurve, WithoutASecondBendTextReadsInputBlocksSilently) {
  // The mode is read only when a second text exists, so "!120" alone gives the same input-block
  // steps as no text at all.
  for (const std::vector<std::string>& bend :
       {std::vector<std::string>{}, std::vector<std::string>{"!120"}}) {
    SCOPED_TRACE(bend.size());
    const BuiltCurve built = build(bend, 440.0, 10000, 4411, 44100);
    EXPECT_FALSE(built.curve.curveByOutput);
    EXPECT_EQ(built.curve.curveStep, 256);
    EXPECT_EQ(built.curve.bendStepCount, 57);
    EXPECT_EQ(built.console, "");
    for (double f : built.curve.frequencies) {
      EXPECT_EQ(f, 440.0);  // "!120" reads as no number: no bend at block 0
    }
  }
}

TEST(BuildTargetFrequencyCurve, NumericFormBendsEachStepByItsArgument) {
  const BuiltCurve built = build({"1200", "-1200", "100", "x"}, 440.0, 1000, 0, 0);
  ASSERT_EQ(built.curve.frequencies.size(), 5u);  // 1000 / 256 + 1 = 4 steps
  EXPECT_NEAR(built.curve.frequencies[0], 880.0, 1e-12 * 880.0);
  EXPECT_NEAR(built.curve.frequencies[1], 220.0, 1e-12 * 220.0);
  EXPECT_NEAR(built.curve.frequencies[2], 440.0 * std::pow(2.0, 1.0 / 12.0), 1e-12 * 466.2);
  EXPECT_EQ(built.curve.frequencies[3], 440.0);  // does not read: 0 cents
  EXPECT_EQ(built.curve.frequencies[4], 440.0);  // no argument
}

TEST(BuildTargetFrequencyCurve, StringFormFollowsTheDecodedCents) {
  const BuiltCurve built = build({"!120", "AB#3#AC"}, 440.0, 0, 0, 2300);
  ASSERT_EQ(built.curve.bendStepCount, 11);  // 2300 / 230 + 1
  // Twelve entries for eleven steps: the decoded string fills the first five, and the rest, with
  // the extra one at the end, carry no bend.
  const int cents[] = {1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0};
  for (int k = 0; k <= 11; ++k) {
    SCOPED_TRACE(k);
    if (cents[k] == 0) {
      EXPECT_EQ(built.curve.frequencies[k], 440.0);
    } else {
      const double expected = 440.0 * std::pow(2.0, cents[k] / 1200.0);
      EXPECT_NEAR(built.curve.frequencies[k], expected, 1e-12 * expected);
    }
  }
  // An output length of 0 still yields a step, so index 0 can be read.
  const BuiltCurve octave = build({"!120", "S3"}, 440.0, 0, 0, 0);  // 18 * 64 + 55 = 1207 cents
  EXPECT_NEAR(octave.curve.frequencies[0], 440.0 * std::pow(2.0, 1207.0 / 1200.0), 1e-9);
}

TEST(BuildTargetFrequencyCurve, LeadingExclamationMarkDecodesTheStringInEveryMode) {
  // "!" with P or Q inside: the letters choose the step, the "!" still makes bend text 1 the string form
  // ("5A" would read as 5 cents in the numeric form; as a string it is 57 * 64 + 0 = 3648, i.e. -448).
  const double expected = 440.0 * std::pow(2.0, -448.0 / 1200.0);
  for (const char* mode : {"!P", "!Q120"}) {
    SCOPED_TRACE(mode);
    const BuiltCurve built = build({mode, "5A"}, 440.0, 0, 0, 1000);
    // Index 1 is read below, hence the fatal check.
    ASSERT_GE(built.curve.frequencies.size(), 2u);
    EXPECT_NEAR(built.curve.frequencies[0], expected, 1e-12 * expected);
    // The string holds a single value, so the second entry is already unbent.
    EXPECT_EQ(built.curve.frequencies[1], 440.0);
  }
}

TEST(BuildTargetFrequencyCurve, StaysFiniteForAnyTargetAndBend) {
  // Target 1e300 leaves little headroom: a bend factor above about 1.8e8 would overflow a double,
  // so the bend of 1e300 cents cannot be applied as it stands.
  for (double target : {0.0, -220.0, 1e300}) {
    SCOPED_TRACE(target);
    for (const std::vector<std::string>& bend :
         {std::vector<std::string>{"1e300", "-1e300", "2400"}, std::vector<std::string>{"!120", "gA/w//"}}) {
      const BuiltCurve built = build(bend, target, 1000, 0, 1000);
      for (double f : built.curve.frequencies) {
        EXPECT_TRUE(std::isfinite(f));
        // A zero target must stay zero, and any other must keep its sign, so even -1e300 cents may
        // not shrink the frequency to 0.
        EXPECT_TRUE(target == 0.0 ? f == 0.0 : (f > 0.0) == (target > 0.0));
      }
    }
  }
}

}  // namespace
