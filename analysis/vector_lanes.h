#pragma once

#include <cstring>

#pragma GCC diagnostic ignored "-Wpsabi"  // see LANES_INLINE

// Four doubles operated on element by element (the GCC/Clang vector extension), for the analysis kernels:
// partial sums are kept per lane and combined in a fixed order, so results do not depend on the target.
// Every operation is a plain IEEE double operation per lane (no contraction): an AVX2 build of a kernel
// (KERNEL_TARGETS) and the baseline one, which works on two SSE2 halves, give the same bits.
constexpr int LANE_COUNT = 4;
typedef double Lanes __attribute__((vector_size(32)));

// The hot kernels are built for AVX2 and for the baseline target; the loader picks one per machine.
#define KERNEL_TARGETS __attribute__((target_clones("avx2", "default")))

// Every function that takes or returns Lanes is forced inline (LANES_INLINE, also without optimisation), so
// no Lanes value ever crosses a real call and the calling convention of 32-byte vectors, which differs
// with and without AVX, never comes into play. Files using Lanes silence the compiler's note about it.
#define LANES_INLINE __attribute__((always_inline)) inline

// Lanes p[0 ... 3] (any alignment).
LANES_INLINE Lanes loadLanes(const double* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Writes p[0 ... 3] (any alignment).
LANES_INLINE void storeLanes(double* p, Lanes v) {
  std::memcpy(p, &v, sizeof v);
}

// (v0 + v1) + (v2 + v3).
LANES_INLINE double sumLanes(Lanes v) {
  return (v[0] + v[1]) + (v[2] + v[3]);
}
