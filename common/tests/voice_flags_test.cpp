#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/flags.h"

namespace {

// One letter's entry of the record, numbers as doubles.
struct FlagView {
  bool present = false;
  // Tells a number read from the text from a default: the first test compares value only where the
  // old side has this set.
  bool numbered = false;
  double value = 0.0;
};

FlagView viewOf(const NumberFlag& flag) {
  return {flag.present, flag.numbered, flag.value};
}

// The conversion to double is exact for a 32-bit int, so integer letters can share FlagView and
// still be compared with EXPECT_EQ.
FlagView viewOf(const IntegerFlag& flag) {
  return {flag.present, flag.numbered, static_cast<double>(flag.value)};
}

// A bare bool has no number to report, so only present carries meaning in this view.
FlagView viewOf(bool present) {
  return {present, false, 0.0};
}

// Maps a letter of the text to its field of the record; an unknown letter gives an absent view
// instead of failing, so a missing case shows up as a mismatch in present.
FlagView letterOf(const VoiceFlags& v, char letter) {
  switch (letter) {
    case 'G':
      return viewOf(v.reanalyse);
    case 'T':
      return viewOf(v.exportText);
    case 'A':
      return viewOf(v.ahead);
    case 't':
      return viewOf(v.noteShift);
    case 'W':
      return viewOf(v.sawtooth);
    case 'Y':
      return viewOf(v.breathLevel);
    case 'g':
      return viewOf(v.gender);
    case 'h':
      return viewOf(v.voiceLowPass);
    case 'c':
      return viewOf(v.voiceSmoothing);
    case 'B':
      return viewOf(v.breathiness);
    case 'N':
      return viewOf(v.noFormantFilter);
    case 'F':
      return viewOf(v.lowBandMultiple);
    case 'K':
      return viewOf(v.averageBandMultiple);
    case 'L':
      return viewOf(v.lowBandBins);
    case 'f':
      return viewOf(v.formantStrength);
    case 'u':
      return viewOf(v.crossoverBin);
    case 'x':
      return viewOf(v.crossoverHarmonics);
    case 'v':
      return viewOf(v.crossoverGain);
    case 'C':
      return viewOf(v.smoothing1);
    case 'D':
      return viewOf(v.smoothing2);
    case 'E':
      return viewOf(v.smoothing3);
    case 'H':
      return viewOf(v.lowPass);
    case 'b':
      return viewOf(v.finalBreath);
    case 'P':
      return viewOf(v.normalisation);
    default:
      return {};
  }
}

}  // namespace

// Each letter at its first occurrence, with its number or its presets, and the rules across letters.
TEST(VoiceFlags, EachLetterReadsItsNumberOrItsPresets) {
  struct Case {
    const char* flags;
    char letter;
    bool present;
    bool numbered;
    double value;
  };
  const Case cases[] = {
      {"", 'B', false, false, 50.0},
      {nullptr, 'Y', false, false, 100.0},
      {"GB60", 'B', true, true, 60.0},
      {"GB60", 'G', true, false, 0.0},
      {"g-15B20", 'g', true, true, -15.0},
      {"P 86", 'P', true, true, 86.0},  // white space before the number, as formatted input skips it
      {"P", 'P', true, false, 86.0},
      {"F2.5", 'F', true, true, 2.0},  // an integer letter reads "%d"
      {"f2.5", 'f', true, true, 2.5},
      {"t-12", 't', true, true, -12.0},
      {"F99999999999", 'F', true, true, 2147483647.0},
      {"Y", 'Y', true, false, 1.0},
      {"Y-5", 'Y', true, true, -5.0},
      {"v", 'v', true, false, -24.0},
      {"f", 'f', true, false, 1.0},
      {"g10g20", 'g', true, true, 10.0},  // the first occurrence counts
      {"B30B60", 'B', true, true, 30.0},
      {"GG", 'G', true, false, 0.0},
      // A B that is the last character of the flags counts as absent.
      {"GB", 'B', false, false, 50.0},
      {"B", 'B', false, false, 50.0},
      {"BG", 'B', true, false, 50.0},
      {"BGB", 'B', true, false, 50.0},
      {"Bb", 'b', true, false, 0.0},
      // K without a number takes F's value.
      {"K", 'K', true, false, 3.0},
      {"F5K", 'K', true, false, 5.0},
      {"F5K7", 'K', true, true, 7.0},
      {"K7F5", 'F', true, true, 5.0},
      // L and A count only with a number.
      {"L", 'L', true, false, 0.0},
      {"L20", 'L', true, true, 20.0},
      {"A", 'A', true, false, 0.0},
      {"A100", 'A', true, true, 100.0},
      // h above 0 turns c's presets to 0; c's own number still counts.
      {"h5c", 'c', true, false, 0.0},
      {"h5", 'c', false, false, 0.0},
      {"h5c20", 'c', true, true, 20.0},
      {"h0c", 'c', true, false, 0.5},
      {"h-5c", 'c', true, false, 0.5},
      {"hc", 'c', true, false, 0.5},
      {"c", 'c', true, false, 0.5},
      {"", 'c', false, false, 50.0},
      // A host writes each flag as its letter and an integer, so an e or E after a number is the next flag:
      // the number before it ends there, and the letter counts with its own number.
      {"g0B0H0P86E30", 'P', true, true, 86.0},
      {"g0B0H0P86E30", 'E', true, true, 30.0},
      {"f100E50", 'f', true, true, 100.0},
      {"f100E50", 'E', true, true, 50.0},
      {"B1E5", 'B', true, true, 1.0},
      {"B1E5", 'E', true, true, 5.0},
      {"g1e2", 'g', true, true, 1.0},
      {"A1e3", 'A', true, true, 1.0},
      {"Y1e999", 'Y', true, true, 1.0},
      {"g-7.25e1", 'g', true, true, -7.25},
      {"v3E", 'v', true, true, 3.0},
      {"E30f100", 'f', true, true, 100.0},
      {"x2E-5", 'E', true, true, -5.0},
      {"gnan", 'g', true, false, 0.0},
      {"Yinf", 'Y', true, false, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.flags == nullptr ? "(null)" : c.flags) << " " << c.letter);
    const FlagView view = letterOf(readVoiceFlags(c.flags), c.letter);
    EXPECT_EQ(view.present, c.present);
    EXPECT_EQ(view.numbered, c.numbered);
    EXPECT_EQ(view.value, c.value);
  }
  // h's number ends before its e, so h is on and c's preset follows it.
  const VoiceFlags lowPass = readVoiceFlags("h1e-323c");
  EXPECT_EQ(lowPass.voiceLowPass.value, 1.0);
  EXPECT_EQ(lowPass.voiceSmoothing.value, 0.0);
}

// Every letter of the table fills its own field of the record, the table holds every letter once, and the
// record's own presets are the table's.
TEST(VoiceFlags, EveryLetterOfTheTableFillsItsField) {
  std::string letters;
  for (int i = 0; i < FLAG_DESCRIPTION_COUNT; ++i) {
    const FlagDescription& flag = FLAG_DESCRIPTIONS[i];
    SCOPED_TRACE(flag.letter);
    EXPECT_EQ(letters.find(flag.letter), std::string::npos);
    letters += flag.letter;
    const FlagView view = letterOf(readVoiceFlags((std::string(1, flag.letter) + "10").c_str()), flag.letter);
    EXPECT_TRUE(view.present);
    EXPECT_EQ(view.numbered, flag.kind != FLAG_SWITCH);
    EXPECT_EQ(view.value, flag.kind != FLAG_SWITCH ? 10.0 : 0.0);
    EXPECT_FALSE(letterOf(readVoiceFlags("Q"), flag.letter).present);
    // A record made without reading holds the presets of no flags.
    const FlagView unread = letterOf(VoiceFlags{}, flag.letter);
    const FlagView none = letterOf(readVoiceFlags(""), flag.letter);
    EXPECT_EQ(unread.present, none.present);
    EXPECT_EQ(unread.numbered, none.numbered);
    EXPECT_EQ(unread.value, none.value);
  }
  EXPECT_EQ(letters.size(), 24u);
}
