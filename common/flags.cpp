#include "common/flags.h"

#include <charconv>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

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

bool readDouble(const char* text, double& value) {
  bool negative = false;
  const char* p = skipToDigits(text, negative);
  // from_chars takes no sign of its own here, and only the decimal forms: "inf", "nan" and hexadecimal
  // numbers are not accepted as numbers.
  if (p == nullptr || (!isDigit(*p) && !(*p == '.' && isDigit(p[1])))) {
    return false;
  }
  double parsed = 0.0;
#if defined(_LIBCPP_VERSION)
  // libc++ has no from_chars for double: the decimal form's characters are copied and read by strtod.
  const char* end = p;
  while (isDigit(*end)) {
    ++end;
  }
  if (*end == '.') {
    for (++end; isDigit(*end); ++end) {
    }
  }
  if ((*end == 'e' || *end == 'E') &&
      (isDigit(end[1]) || ((end[1] == '+' || end[1] == '-') && isDigit(end[2])))) {
    for (end += 2; isDigit(*end); ++end) {
    }
  }
  // strtod reads the decimal point of the C locale: the copy spells it so.
  std::string number(p, end);
  const size_t point = number.find('.');
  if (point != std::string::npos) {
    number.replace(point, 1, std::localeconv()->decimal_point);
  }
  parsed = std::strtod(number.c_str(), nullptr);
#else
  const std::from_chars_result result =
      std::from_chars(p, p + std::strlen(p), parsed, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    // Beyond the double range: strtod tells an underflow (a tiny or zero value, kept) from an overflow
    // (infinity, refused). morvane never changes the C locale, so its decimal point is '.'.
    parsed = std::strtod(p, nullptr);
  } else if (result.ec != std::errc()) {
    return false;
  }
#endif
  if (!std::isfinite(parsed)) {
    return false;
  }
  value = negative ? -parsed : parsed;
  return true;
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
  readDouble(position + 1, value);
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
    flag.numbered = readDouble(position + 1, flag.value);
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
