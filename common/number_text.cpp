#include "common/number_text.h"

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
