#pragma once

#pragma GCC diagnostic ignored "-Wpsabi"  // see LANES_INLINE

#include <cstdint>

// Four doubles operated on element by element (the GCC/Clang vector extension), for the hot kernels:
// partial sums are kept per lane and combined in a fixed order, so results do not depend on the target.
// Every operation is a plain IEEE double operation per lane (no contraction): an AVX2 build of a kernel
// (KERNEL) and the baseline one, which works on two SSE2 halves, give the same bits.
constexpr int LANE_COUNT = 4;
typedef double Lanes __attribute__((vector_size(32)));

// The hot kernels are defined with KERNEL (dsp/kernels.h): built for AVX2 and for the baseline target, one
// of the two chosen at start-up.
#include "dsp/kernels.h"

// No Lanes value crosses a function call (the calling convention of 32-byte vectors differs with and
// without AVX, and some compilers refuse such calls in baseline code): values are loaded and stored through
// these macros, and helpers take Lanes by reference. LANES_INLINE forces those helpers inline.
#define LANES_INLINE __attribute__((always_inline)) inline

// The same vector at the alignment of a double, allowed to alias doubles: for loads and stores anywhere.
typedef double UnalignedLanes __attribute__((vector_size(32), aligned(8), may_alias));

// Lanes p[0 ... 3] (any alignment), as a value of type Lanes: a helper that binds it to a const Lanes& gets
// a temporary at the alignment of Lanes. clang keeps the temporary of a cast between the two types at the
// alignment of UnalignedLanes (binding a const Lanes& there is undefined), so there the value is made by a
// conversion, which has its own temporary; GCC's cast already has one, and its code stays as it was.
#if defined(__clang__)
#define LOAD_LANES(p) (__builtin_convertvector(*reinterpret_cast<const UnalignedLanes*>(p), Lanes))
#else
#define LOAD_LANES(p) (static_cast<Lanes>(*reinterpret_cast<const UnalignedLanes*>(p)))
#endif

// Writes v to p[0 ... 3] (any alignment).
#define STORE_LANES(p, v) (*reinterpret_cast<UnalignedLanes*>(p) = (v))

// (v0 + v1) + (v2 + v3).
LANES_INLINE double sumLanes(const Lanes& v) {
  return (v[0] + v[1]) + (v[2] + v[3]);
}

// All four lanes x.
LANES_INLINE Lanes splatLanes(double x) {
  return Lanes{x, x, x, x};
}

// Four 64-bit words (the doubles' bit patterns, or the all-ones / all-zeros masks of comparisons) and four
// 32-bit integers.
typedef uint64_t WordLanes __attribute__((vector_size(32)));
typedef int32_t IndexLanes __attribute__((vector_size(16)));

LANES_INLINE WordLanes wordsOf(const Lanes& x) {
  return __builtin_bit_cast(WordLanes, x);
}

LANES_INLINE Lanes doublesOf(const WordLanes& x) {
  return __builtin_bit_cast(Lanes, x);
}

// |x| lane by lane (the sign bit cleared; not a number stays not a number).
LANES_INLINE Lanes absLanes(const Lanes& x) {
  return doublesOf(wordsOf(x) & 0x7fffffffffffffffULL);
}

// p[3], p[2], p[1], p[0] in lanes 0 ... 3 (any alignment), and the store that writes lanes so.
LANES_INLINE Lanes loadReversedLanes(const double* p) {
  const Lanes v = LOAD_LANES(p);
  return __builtin_shufflevector(v, v, 3, 2, 1, 0);
}

LANES_INLINE void storeReversedLanes(double* p, const Lanes& v) {
  STORE_LANES(p, __builtin_shufflevector(v, v, 3, 2, 1, 0));
}

// ifSet where mask is all ones, ifClear where it is zero, lane by lane.
LANES_INLINE Lanes selectLanes(const WordLanes& mask, const Lanes& ifSet, const Lanes& ifClear) {
  return doublesOf((wordsOf(ifSet) & mask) | (wordsOf(ifClear) & ~mask));
}

// Rows and columns of the four vectors swapped: a[r][c] becomes a[c][r].
LANES_INLINE void transposeLanes(Lanes* a) {
  const Lanes low01 = __builtin_shufflevector(a[0], a[1], 0, 4, 2, 6);
  const Lanes high01 = __builtin_shufflevector(a[0], a[1], 1, 5, 3, 7);
  const Lanes low23 = __builtin_shufflevector(a[2], a[3], 0, 4, 2, 6);
  const Lanes high23 = __builtin_shufflevector(a[2], a[3], 1, 5, 3, 7);
  a[0] = __builtin_shufflevector(low01, low23, 0, 1, 4, 5);
  a[1] = __builtin_shufflevector(high01, high23, 0, 1, 4, 5);
  a[2] = __builtin_shufflevector(low01, low23, 2, 3, 6, 7);
  a[3] = __builtin_shufflevector(high01, high23, 2, 3, 6, 7);
}

// Whether every lane, or any lane, of a comparison's mask is set: the two halves combined first, then their
// two lanes.
LANES_INLINE bool allLanesSet(const WordLanes& mask) {
  typedef uint64_t WordHalf __attribute__((vector_size(16)));
  const WordHalf both = WordHalf(__builtin_shufflevector(mask, mask, 0, 1)) &
                        WordHalf(__builtin_shufflevector(mask, mask, 2, 3));
  return (both[0] & both[1]) != 0;
}

LANES_INLINE bool anyLaneSet(const WordLanes& mask) {
  typedef uint64_t WordHalf __attribute__((vector_size(16)));
  const WordHalf either = WordHalf(__builtin_shufflevector(mask, mask, 0, 1)) |
                          WordHalf(__builtin_shufflevector(mask, mask, 2, 3));
  return (either[0] | either[1]) != 0;
}
