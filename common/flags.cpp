#include "common/flags.h"

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The white space that formatted input skips (the C locale's isspace).
bool isFormatSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Skips the white space and the sign before a number; nullptr for a null text.
const char* skipToDigits(const char* text, bool& negative) {
  negative = false;
  if (text == nullptr) {
    return nullptr;
  }
  const char* p = text;
  while (isFormatSpace(*p)) {
    ++p;
  }
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  return p;
}

}  // namespace

bool readInt(const char* text, int& value) {
  bool negative = false;
  const char* p = skipToDigits(text, negative);
  if (p == nullptr || !isDigit(*p)) {
    return false;
  }
  long long magnitude = 0;
  for (; isDigit(*p); ++p) {
    if (magnitude <= static_cast<long long>(INT_MAX) + 1) {
      magnitude = magnitude * 10 + (*p - '0');
    }
  }
  long long signedValue = negative ? -magnitude : magnitude;
  if (signedValue > INT_MAX) {
    signedValue = INT_MAX;
  } else if (signedValue < INT_MIN) {
    signedValue = INT_MIN;
  }
  value = static_cast<int>(signedValue);
  return true;
}

namespace {

// The span of a decimal number at p (digits, an optional fraction and, when exponent is set, an optional
// exponent with digits), or 0 when none starts there. A lone "." and an "e" without digits are not part of
// it, as formatted input reads them.
size_t decimalSpan(const char* p, bool exponent) {
  size_t n = 0;
  while (isDigit(p[n])) {
    ++n;
  }
  const size_t integerDigits = n;
  if (p[n] == '.' && (integerDigits > 0 || isDigit(p[n + 1]))) {
    ++n;
    while (isDigit(p[n])) {
      ++n;
    }
  }
  if (n == 0) {
    return 0;
  }
  if (exponent && (p[n] == 'e' || p[n] == 'E')) {
    size_t e = n + 1;
    if (p[e] == '+' || p[e] == '-') {
      ++e;
    }
    if (isDigit(p[e])) {
      while (isDigit(p[e])) {
        ++e;
      }
      n = e;
    }
  }
  return n;
}

// The decimal number of p[0 ... length-1] (a span decimalSpan accepted), rounded to the nearest double by
// strtod. strtod reads the decimal point of the process locale, so the span is handed over with that point
// in place of '.': the result is the same under every locale. A magnitude beyond the double range is
// infinity (refused by the caller); one below it rounds to a tiny or zero value.
double decimalValue(const char* p, size_t length) {
  const char* point = std::localeconv()->decimal_point;
  if (point == nullptr || point[0] == '\0') {
    point = ".";
  }
  std::string text;
  text.reserve(length + std::strlen(point));
  for (size_t i = 0; i < length; ++i) {
    if (p[i] == '.') {
      text += point;
    } else {
      text += p[i];
    }
  }
  return std::strtod(text.c_str(), nullptr);
}

bool readDecimal(const char* text, double& value, bool exponent) {
  bool negative = false;
  const char* p = skipToDigits(text, negative);
  if (p == nullptr) {
    return false;
  }
  // Only the decimal forms count: "inf", "nan" and hexadecimal numbers are not numbers here.
  const size_t length = decimalSpan(p, exponent);
  if (length == 0) {
    return false;
  }
  const double parsed = decimalValue(p, length);
  if (!std::isfinite(parsed)) {
    return false;
  }
  value = negative ? -parsed : parsed;
  return true;
}

}  // namespace

bool readDouble(const char* text, double& value) {
  return readDecimal(text, value, true);
}

bool readFlagNumber(const char* text, double& value) {
  return readDecimal(text, value, false);
}

const char* findFlag(const char* flags, char letter) {
  if (flags == nullptr || letter == '\0') {
    return nullptr;
  }
  return std::strchr(flags, letter);
}

bool readFlagInt(const char* flags, char letter, int& value) {
  const char* position = findFlag(flags, letter);
  if (position == nullptr) {
    return false;
  }
  readInt(position + 1, value);
  return true;
}

bool readFlagDouble(const char* flags, char letter, double& value) {
  const char* position = findFlag(flags, letter);
  if (position == nullptr) {
    return false;
  }
  readFlagNumber(position + 1, value);
  return true;
}

namespace {

NumberFlag readNumberFlag(const char* flags, char letter, double noNumber, double absent) {
  NumberFlag flag;
  flag.value = absent;
  const char* position = findFlag(flags, letter);
  if (position != nullptr) {
    flag.present = true;
    flag.value = noNumber;
    flag.numbered = readFlagNumber(position + 1, flag.value);
  }
  return flag;
}

IntegerFlag readIntegerFlag(const char* flags, char letter, int noNumber, int absent) {
  IntegerFlag flag;
  flag.value = absent;
  const char* position = findFlag(flags, letter);
  if (position != nullptr) {
    flag.present = true;
    flag.value = noNumber;
    flag.numbered = readInt(position + 1, flag.value);
  }
  return flag;
}

}  // namespace

VoiceFlags readVoiceFlags(const char* flags) {
  VoiceFlags v;
  v.reanalyse = findFlag(flags, 'G') != nullptr;
  v.exportText = findFlag(flags, 'T') != nullptr;
  v.ahead = readNumberFlag(flags, 'A', 0.0, 0.0);
  v.noteShift = readIntegerFlag(flags, 't', 0, 0);
  v.sawtooth = findFlag(flags, 'W') != nullptr;
  v.breathLevel = readNumberFlag(flags, 'Y', BREATH_LEVEL_NO_NUMBER, BREATH_LEVEL_ABSENT);
  v.gender = readNumberFlag(flags, 'g', 0.0, 0.0);
  v.voiceLowPass = readNumberFlag(flags, 'h', 0.0, 0.0);
  // h is on when its amount, the hundredth of its number (limited to 0 ... 1), is above 0.
  const bool lowPassOn = v.voiceLowPass.present && v.voiceLowPass.value * 0.01 > 0.0;
  v.voiceSmoothing = readNumberFlag(flags, 'c', lowPassOn ? 0.0 : VOICE_SMOOTHING_NO_NUMBER,
                                    lowPassOn ? 0.0 : VOICE_SMOOTHING_ABSENT);
  const char* breathiness = findFlag(flags, 'B');
  if (breathiness != nullptr && breathiness[1] != '\0') {
    v.breathiness = readNumberFlag(flags, 'B', BREATHINESS_NO_NUMBER, BREATHINESS_NO_NUMBER);
  }
  v.noFormantFilter = findFlag(flags, 'N') != nullptr;
  v.lowBandMultiple = readIntegerFlag(flags, 'F', LOW_BAND_MULTIPLE_PRESET, LOW_BAND_MULTIPLE_PRESET);
  v.averageBandMultiple = readIntegerFlag(flags, 'K', v.lowBandMultiple.value, v.lowBandMultiple.value);
  v.lowBandBins = readIntegerFlag(flags, 'L', 0, 0);
  v.formantStrength = readNumberFlag(flags, 'f', FORMANT_STRENGTH_NO_NUMBER, FORMANT_STRENGTH_ABSENT);
  v.crossoverBin = readNumberFlag(flags, 'u', 0.0, 0.0);
  v.crossoverHarmonics = readNumberFlag(flags, 'x', 0.0, 0.0);
  v.crossoverGain = readNumberFlag(flags, 'v', CROSSOVER_GAIN_NO_NUMBER, 0.0);
  v.smoothing1 = readNumberFlag(flags, 'C', 0.0, 0.0);
  v.smoothing2 = readNumberFlag(flags, 'D', 0.0, 0.0);
  v.smoothing3 = readNumberFlag(flags, 'E', 0.0, 0.0);
  v.lowPass = readNumberFlag(flags, 'H', 0.0, 0.0);
  v.finalBreath = readNumberFlag(flags, 'b', 0.0, 0.0);
  v.normalisation = readNumberFlag(flags, 'P', NORMALISATION_PRESET, NORMALISATION_PRESET);
  return v;
}

// clang-format off
const FlagDescription FLAG_DESCRIPTIONS[] = {
    {'g', "gen", FLAG_NUMBER, "number", -100, 100, 0, false,
     "gender: positive lowers the formants (deeper, larger voice), negative raises them"},
    {'B', "bre", FLAG_NUMBER, "number", 0, 100, 0, false,
     "breathiness: 0 the voice only, 50 (or B absent) the sample's own mix, 100 the breath only"},
    {'H', "lpf", FLAG_NUMBER, "percent", 0, 100, 0, false,
     "one-pole low-pass after the formant filter, stronger with larger values"},
    {'P', "norm", FLAG_NUMBER, "percent", 0, 100, 86, false,
     "peak normalisation: 100 brings the peak to half of full scale, 0 keeps the level"},
    {'E', "sm3", FLAG_NUMBER, "percent", 0, 100, 0, false,
     "three-tap smoothing after the formant filter, cutting around 7.3 kHz"},
    {'Y', "brl", FLAG_NUMBER, "percent", 0, 100, 100, false,
     "level of the breath part during the stretched part of the note"},
    {'b', "fbr", FLAG_NUMBER, "number", 0, 100, 0, false,
     "breath mixed in once more at the end, on B's scale (b30 adds it at 0.6)"},
    {'t', "nsh", FLAG_INTEGER, "tenths of a semitone", -120, 120, 0, false,
     "shifts a note-name pitch (t10 is one semitone up)"},
    {'h', "lpv", FLAG_NUMBER, "percent", 0, 100, 0, false,
     "one-pole low-pass on the voice before the breath mix; above 0 it turns c off"},
    {'c', "smv", FLAG_NUMBER, "percent", 0, 100, 50, false,
     "three-tap smoothing of the voice before the breath mix"},
    {'f', "fstr", FLAG_NUMBER, "percent", 0, 200, 100, false,
     "strength of the restored formants"},
    {'F', "lbf", FLAG_INTEGER, "times the note's pitch", 0, 20, 3, false,
     "the formant filter boosts nothing below this many times the note's pitch"},
    {'K', "lbk", FLAG_INTEGER, "times the sample's pitch", 0, 20, 0, true,
     "as F, in multiples of the sample's own average pitch"},
    {'L', "lbb", FLAG_INTEGER, "FFT bins of 43 Hz", 0, 17, 0, true,
     "the band the formant filter never boosts, set directly in bins"},
    {'u', "xbin", FLAG_NUMBER, "FFT bins of 43 Hz", 0, 1024, 0, false,
     "crossover bin: above it the voice is attenuated by v, below it the breath"},
    {'x', "xhar", FLAG_NUMBER, "times the note's pitch", 0, 100, 0, true,
     "puts the crossover at this many times the note's pitch, following the bend"},
    {'v', "xdb", FLAG_NUMBER, "dB", -60, 20, 0, false,
     "gain of the attenuated side of the crossover (-24 dB for v alone)"},
    {'C', "sm1", FLAG_NUMBER, "percent", 0, 100, 0, false,
     "three-tap smoothing after the formant filter, cutting around 22 kHz"},
    {'D', "sm2", FLAG_NUMBER, "percent", 0, 100, 0, false,
     "three-tap smoothing after the formant filter, cutting around 11 kHz"},
    {'A', "ahd", FLAG_NUMBER, "Hz and ms", 0, 500, 0, true,
     "voices pitched below this many Hz get a smoothed pitch track; the voice is read this many ms ahead"},
    {'N', "nof", FLAG_SWITCH, "", 0, 0, 0, false,
     "no formant filter: the formants move with the pitch (faster; F K L f u x v are ignored)"},
    {'W', "saw", FLAG_SWITCH, "", 0, 0, 0, false,
     "a sawtooth at the note's pitch in place of the voice, for checking pitch and timing"},
    {'G', "anl", FLAG_SWITCH, "", 0, 0, 0, false,
     "analyse the sample again even when its frequency list exists, and store the new list"},
    {'T', "frt", FLAG_SWITCH, "", 0, 0, 0, false,
     "also write the frequency list as text beside the sample (voice_wav.frt)"},
};
// clang-format on
const int FLAG_DESCRIPTION_COUNT = static_cast<int>(sizeof(FLAG_DESCRIPTIONS) / sizeof(FLAG_DESCRIPTIONS[0]));
