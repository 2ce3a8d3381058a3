#include "dsp/lanes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#pragma GCC diagnostic ignored "-Wpsabi"  // to the end of the file: see dsp/lanes.h

// The kernels load lanes from arrays at any offset and hand them straight to the lane helpers, which take
// const Lanes&. At every offset from a 32-byte boundary the helpers must see the four doubles there, without
// the reference ever sitting at an address unfit for Lanes (which the sanitizers report as undefined).
TEST(VectorLanes, HelpersTakeValuesLoadedAtAnyOffset) {
  alignas(32) const double values[] = {1.5, -2.25, -0.0, 8.0, 1e300, -3.0, 0.125, -7.5, 2.0, 4.0, -1.0, 0.5};
  for (int offset = 0; offset < LANE_COUNT; ++offset) {
    SCOPED_TRACE(offset);
    const double* p = values + offset;
    const double* q = values + offset + LANE_COUNT;
    EXPECT_EQ(sumLanes(LOAD_LANES(p)), (p[0] + p[1]) + (p[2] + p[3]));
    const Lanes magnitudes = absLanes(LOAD_LANES(p));
    const WordLanes words = wordsOf(LOAD_LANES(p));
    const WordLanes evenLanes = {~0ULL, 0, ~0ULL, 0};
    const Lanes mixed = selectLanes(evenLanes, LOAD_LANES(p), LOAD_LANES(q));
    double reversed[LANE_COUNT] = {};
    storeReversedLanes(reversed, LOAD_LANES(p));
    for (int l = 0; l < LANE_COUNT; ++l) {
      uint64_t bits = 0;
      std::memcpy(&bits, p + l, sizeof bits);
      EXPECT_EQ(words[l], bits);
      EXPECT_EQ(magnitudes[l], std::fabs(p[l]));
      EXPECT_EQ(mixed[l], l % 2 == 0 ? p[l] : q[l]);
      EXPECT_EQ(reversed[l], p[LANE_COUNT - 1 - l]);
    }
  }
}
