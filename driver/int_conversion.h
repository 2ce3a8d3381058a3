#pragma once

#include <climits>
#include <cmath>

// Double-to-integer conversions of the driver. A static_cast of a double outside the int range (or of
// not-a-number) is undefined, and every length here comes from command-line numbers that can be anything,
// so each conversion goes through one of these.

// x truncated toward zero.
// Returns INT_MIN for x below INT_MIN, INT_MAX above INT_MAX, 0 for not-a-number.
inline int truncateToInt(double x) {
  if (std::isnan(x)) {
    return 0;
  }
  if (x >= static_cast<double>(INT_MAX)) {
    return INT_MAX;
  }
  if (x <= static_cast<double>(INT_MIN)) {
    return INT_MIN;
  }
  return static_cast<int>(x);
}

// x held to the int range.
// Returns INT_MIN for x below INT_MIN, INT_MAX above INT_MAX, else x.
inline int saturateToInt(long long x) {
  if (x > INT_MAX) {
    return INT_MAX;
  }
  if (x < INT_MIN) {
    return INT_MIN;
  }
  return static_cast<int>(x);
}
