#pragma once

#include <cstdint>

// Two doubles operated on element by element (the GCC/Clang vector extension): one SSE2 register on
// x86-64, one NEON register on 64-bit ARM, plain scalar code elsewhere. Every operation is the IEEE double
// operation of each lane (no contraction), so results do not depend on the target.
typedef double DoublePair __attribute__((vector_size(16)));
typedef int64_t IntegerPair __attribute__((vector_size(16)));

// The same vector at the alignment of a double, allowed to alias doubles: for loads and stores anywhere.
typedef double UnalignedPair __attribute__((vector_size(16), aligned(8), may_alias));

// p[0], p[1] (any alignment).
#define LOAD_PAIR(p) (static_cast<DoublePair>(*reinterpret_cast<const UnalignedPair*>(p)))

// Writes v to p[0], p[1] (any alignment).
#define STORE_PAIR(p, v) (*reinterpret_cast<UnalignedPair*>(p) = (v))

// Both lanes x.
inline DoublePair splatPair(double x) {
  return DoublePair{x, x};
}
