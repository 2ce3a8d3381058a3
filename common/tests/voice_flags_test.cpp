#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/flags.h"

namespace {

// Tricky flags texts: letters alone and with numbers, letters that need another letter, first occurrences,
// signs, an e or E after a number, spaces, numbers out of range and beyond the double range.
const char* const TRICKY_FLAGS[] = {
    "",
    "L",
    "K",
    "FL",
    "F5K",
    "F5K7",
    "K7F5",
    "F2.5",
    "B",
    "b",
    "GB",
    "GB60",
    "BGB",
    "B50b",
    "bB",
    "Bb",
    "B30B60",
    "B-5",
    "B150",
    "B 30",
    "h5c",
    "h5c20",
    "h0c",
    "h-5c",
    "hc",
    "h",
    "c",
    "c30",
    "h1e-323c",
    "h100c",
    "Y",
    "Y50",
    "Y150",
    "Y-5",
    "g-15B20",
    "g1e2",
    "g+20",
    "g10g20",
    "g.5",
    "g-.5",
    "gnan",
    "Yinf",
    "f100E50",
    "B1E5",
    "P",
    "P-5",
    "P150",
    "P 86",
    "P86",
    "BP",
    "t-12",
    "t+3",
    "t",
    "t1.9",
    "L20",
    "L-3",
    "L",
    "F1L",
    "K2F1L",
    "x",
    "x0.5",
    "x200",
    "u",
    "u2000",
    "v",
    "v-100",
    "v5000",
    "A",
    "A100",
    "A-3",
    "A1e3",
    "GG",
    "Fx",
    "F99999999999",
    "F-99999999999",
    "Y1e999",
    "g1e-400",
    "NFKL",
    "C50D60E70H80",
    "g0B0H0P86",
    "GB60T",
    "Tb30N",
    "AW",
    "WA5.5",
};

const char FLAG_LETTERS[] = "GTAtWYghcBNFKLfuxvCDEHbP";

// One letter's entry of the record, numbers as doubles.
struct FlagView {
  bool present = false;
  bool numbered = false;
  double value = 0.0;
};

FlagView viewOf(const NumberFlag& flag) {
  return {flag.present, flag.numbered, flag.value};
}

FlagView viewOf(const IntegerFlag& flag) {
  return {flag.present, flag.numbered, static_cast<double>(flag.value)};
}

FlagView viewOf(bool present) {
  return {present, false, 0.0};
}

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

std::vector<std::string> trickyFlags() {
  std::vector<std::string> texts(std::begin(TRICKY_FLAGS), std::end(TRICKY_FLAGS));
  for (const char* letter = FLAG_LETTERS; *letter != '\0'; ++letter) {
    texts.push_back(std::string(1, *letter));
    texts.push_back(std::string(1, *letter) + "10");
    texts.push_back(std::string(1, *letter) + "-7.25e1");
  }
  return texts;
}

// The old readers, as each stage called them on the flags text.

bool oldFound(const char* flags, char letter) {
  return findFlag(flags, letter) != nullptr;
}

// readFlagDouble over two presets: present, numbered (the number replaced a preset) and the number.
FlagView oldNumber(const char* flags, char letter) {
  double first = -12345.0;
  double second = 54321.0;
  FlagView view;
  view.present = readFlagDouble(flags, letter, first);
  readFlagDouble(flags, letter, second);
  view.numbered = first != -12345.0 || second != 54321.0;
  view.value = first;
  return view;
}

FlagView oldInteger(const char* flags, char letter) {
  int first = -12345;
  int second = 54321;
  FlagView view;
  view.present = readFlagInt(flags, letter, first);
  readFlagInt(flags, letter, second);
  view.numbered = first != -12345 || second != 54321;
  view.value = first;
  return view;
}

// synthesis/effects.cpp: onePoleAmount, threeTapAmount and flagWithText.
double oldOnePoleAmount(const char* flags, char letter) {
  double value = 0.0;
  if (!readFlagDouble(flags, letter, value)) {
    return 0.0;
  }
  double amount = value * 0.01;
  if (amount < 0.0) {
    amount = 0.0;
  } else if (amount >= 1.0) {
    amount = 0.9999999;
  }
  return std::sqrt(amount);
}

double oldThreeTapAmount(const char* flags, char letter, double preset) {
  double value = preset;
  if (!readFlagDouble(flags, letter, value)) {
    return preset;
  }
  return std::max(0.0, std::min(value * 0.01, 1.0));
}

const char* oldFlagWithText(const char* flags, char letter) {
  const char* position = findFlag(flags, letter);
  return (position != nullptr && position[1] != '\0') ? position : nullptr;
}

// Every letter of the record against the old readers: present, and the number where one stands.
TEST(VoiceFlagsAgainstOldReaders, EveryLetterReadsAsItsReaderDid) {
  const char doubles[] = "AYghfuxvCDEHbP";
  const char integers[] = "tFL";
  for (const std::string& text : trickyFlags()) {
    const char* flags = text.c_str();
    SCOPED_TRACE(testing::Message() << "flags \"" << text << "\"");
    const VoiceFlags v = readVoiceFlags(flags);
    for (const char letter : std::string("GTWN")) {
      EXPECT_EQ(letterOf(v, letter).present, oldFound(flags, letter)) << letter;
    }
    for (const char* letter = doubles; *letter != '\0'; ++letter) {
      const FlagView old = oldNumber(flags, *letter);
      const FlagView now = letterOf(v, *letter);
      EXPECT_EQ(now.present, old.present) << *letter;
      EXPECT_EQ(now.numbered, old.numbered) << *letter;
      if (old.numbered) {
        EXPECT_EQ(now.value, old.value) << *letter;
      }
    }
    for (const char* letter = integers; *letter != '\0'; ++letter) {
      const FlagView old = oldInteger(flags, *letter);
      const FlagView now = letterOf(v, *letter);
      EXPECT_EQ(now.present, old.present) << *letter;
      EXPECT_EQ(now.numbered, old.numbered) << *letter;
      if (old.numbered) {
        EXPECT_EQ(now.value, old.value) << *letter;
      }
    }
  }
}

// A host writes each flag as its letter and an integer, so an e or E after a number is the next flag: the
// number before it ends there, and the letter counts with its own number.
TEST(VoiceFlags, AnEOrEAfterANumberIsTheNextFlag) {
  struct Case {
    const char* flags;
    char letter;
    bool present;
    bool numbered;
    double value;
  };
  const Case cases[] = {
      {"g0B0H0P86E30", 'P', true, true, 86.0}, {"g0B0H0P86E30", 'E', true, true, 30.0},
      {"f100E50", 'f', true, true, 100.0},     {"f100E50", 'E', true, true, 50.0},
      {"B1E5", 'B', true, true, 1.0},          {"g1e2", 'g', true, true, 1.0},
      {"A1e3", 'A', true, true, 1.0},          {"Y1e999", 'Y', true, true, 1.0},
      {"g-7.25e1", 'g', true, true, -7.25},    {"v3E", 'v', true, true, 3.0},
      {"E30f100", 'f', true, true, 100.0},     {"x2E-5", 'E', true, true, -5.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.flags << " " << c.letter);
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

// Each stage's own expression of the old code against what the stage computes from the record.
TEST(VoiceFlagsAgainstOldReaders, EachStageGetsTheValueItComputedBefore) {
  const double oldSmoothingThreshold = 86.1328125;
  for (const std::string& text : trickyFlags()) {
    const char* flags = text.c_str();
    SCOPED_TRACE(testing::Message() << "flags \"" << text << "\"");
    const VoiceFlags v = readVoiceFlags(flags);

    // Analysis: the smoothing threshold.
    double threshold = oldSmoothingThreshold;
    readFlagDouble(flags, 'A', threshold);
    EXPECT_EQ(v.ahead.numbered ? v.ahead.value : oldSmoothingThreshold, threshold);
    // Engine: the read-ahead [ms].
    double startOffsetMs = 0.0;
    readFlagDouble(flags, 'A', startOffsetMs);
    EXPECT_EQ(v.ahead.value, startOffsetMs);
    // Command line: the note shift.
    int noteShift = 0;
    readFlagInt(flags, 't', noteShift);
    EXPECT_EQ(v.noteShift.value, noteShift);

    // Breath: level and rate.
    double raw = 1.0;
    EXPECT_EQ(v.breathLevel.present, readFlagDouble(flags, 'Y', raw));
    if (v.breathLevel.present) {
      EXPECT_EQ(v.breathLevel.value, raw);
    }
    raw = 0.0;
    EXPECT_EQ(v.gender.present, readFlagDouble(flags, 'g', raw));
    EXPECT_EQ(v.gender.value, raw);

    // Effects: h and H, c with its preset from h, C, D, E, B and b.
    EXPECT_EQ(oldOnePoleAmount(flags, 'h') > 0.0 ? 0.0 : 0.5,
              v.voiceLowPass.present && v.voiceLowPass.value * 0.01 > 0.0 ? 0.0 : 0.5);
    const double cPreset = oldOnePoleAmount(flags, 'h') > 0.0 ? 0.0 : 0.5;
    EXPECT_EQ(std::max(0.0, std::min(v.voiceSmoothing.value * 0.01, 1.0)),
              oldThreeTapAmount(flags, 'c', cPreset));
    const NumberFlag* smoothings[] = {&v.smoothing1, &v.smoothing2, &v.smoothing3};
    for (int d = 0; d < 3; ++d) {
      const double old = oldThreeTapAmount(flags, "CDE"[d], 0.0);
      EXPECT_EQ(smoothings[d]->present ? std::max(0.0, std::min(smoothings[d]->value * 0.01, 1.0)) : 0.0,
                old);
    }
    const char* b = oldFlagWithText(flags, 'B');
    EXPECT_EQ(v.breathiness.present, b != nullptr);
    if (b != nullptr) {
      double value = 50.0;
      readFlagNumber(b + 1, value);
      EXPECT_EQ(v.breathiness.value, value);
    }
    const char* last = findFlag(flags, 'b');
    EXPECT_EQ(v.finalBreath.present, last != nullptr);
    if (last != nullptr && last[1] != '\0') {
      double value = 0.0;
      readFlagNumber(last + 1, value);
      EXPECT_EQ(v.finalBreath.value, value);
    } else {
      EXPECT_EQ(v.finalBreath.value, 0.0);
    }

    // Formant filter: F, K (over F's multiplier), L (over the band), g, f, x, u, v.
    int multiplier = 3;
    readFlagInt(flags, 'F', multiplier);
    EXPECT_EQ(v.lowBandMultiple.value, multiplier);
    const bool averageBand = readFlagInt(flags, 'K', multiplier);
    EXPECT_EQ(v.averageBandMultiple.present, averageBand);
    EXPECT_EQ(v.averageBandMultiple.value, multiplier);
    for (const int band : {-4, 0, 9, 17}) {
      int factor = band;
      const bool direct = readFlagInt(flags, 'L', factor) && factor > 17;
      int now = band;
      if (v.lowBandBins.present) {
        now = v.lowBandBins.numbered ? v.lowBandBins.value : now;
        now = now > 17 ? 17 : now;
      }
      EXPECT_EQ(now, direct ? 17 : factor) << band;
    }
    double f = 1.0;
    EXPECT_EQ(v.formantStrength.present, readFlagDouble(flags, 'f', f));
    if (v.formantStrength.present) {
      EXPECT_EQ(v.formantStrength.value, f);
    }
    double x = 0.0;
    EXPECT_EQ(v.crossoverHarmonics.present, readFlagDouble(flags, 'x', x));
    EXPECT_EQ(v.crossoverHarmonics.value, x);
    double u = 0.0;
    EXPECT_EQ(v.crossoverBin.present, readFlagDouble(flags, 'u', u));
    EXPECT_EQ(v.crossoverBin.value, u);
    double gain = -24.0;
    EXPECT_EQ(v.crossoverGain.present, readFlagDouble(flags, 'v', gain));
    if (v.crossoverGain.present) {
      EXPECT_EQ(v.crossoverGain.value, gain);
    }

    // Output: the normalisation strength, one form of P's default.
    double p = 86.0;
    const double oldStrength = readFlagDouble(flags, 'P', p) ? std::clamp(p, 0.0, 100.0) * 0.01 : 0.86;
    EXPECT_EQ(std::clamp(v.normalisation.value, 0.0, 100.0) * 0.01, oldStrength);
  }
}

}  // namespace
