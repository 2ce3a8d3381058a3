#pragma once

#include <cstring>

// Two doubles operated on element by element (the GCC/Clang vector extension; one SSE2 register), for the
// analysis kernels: partial sums are kept per lane and combined in a fixed order, so results do not depend
// on the target. Every operation is a plain IEEE double operation per lane (no contraction).
constexpr int LANE_COUNT = 2;
typedef double Lanes __attribute__((vector_size(16)));

// Lanes p[0 ... 1] (any alignment).
inline Lanes loadLanes(const double* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Writes p[0 ... 1] (any alignment).
inline void storeLanes(double* p, Lanes v) {
  std::memcpy(p, &v, sizeof v);
}

// (a0 + a1) + (b0 + b1): the four partial sums of a kernel with two accumulators.
inline double sumLanes(Lanes a, Lanes b) {
  return (a[0] + a[1]) + (b[0] + b[1]);
}
