#include "common/flags.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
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
  const std::from_chars_result result =
      std::from_chars(p, p + std::strlen(p), parsed, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    // Beyond the double range: strtod tells an underflow (a tiny or zero value, kept) from an overflow
    // (infinity, refused). morvane never changes the C locale, so its decimal point is '.'.
    parsed = std::strtod(p, nullptr);
  } else if (result.ec != std::errc()) {
    return false;
  }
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
