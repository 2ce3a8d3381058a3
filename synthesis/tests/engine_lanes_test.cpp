#include "synthesis/engine_lanes.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "dsp/fast_math.h"

// The fast cosine against std::cos: within one unit of the result's magnitude times DBL_EPSILON, so the
// weights 0.5 -+ 0.5 cos agree to about 1e-16 and every rendered sample to about 1e-11 in 16-bit units.
// Against the correctly rounded cosine (portableCos; the platform's library may be off by more than an ulp).
TEST(HalfTurnCosine, AgreesWithTheCorrectlyRoundedCosine) {
  double worst = 0.0;
  for (long i = 0; i <= 2000000; ++i) {
    const double x = -3.2 + 6.4 * static_cast<double>(i) / 2000000.0;
    const double expected = portableCos(x);
    const double difference = std::fabs(halfTurnCosine(x) - expected);
    ASSERT_LE(difference, DBL_EPSILON * std::fabs(expected) + DBL_MIN) << x;
    worst = std::max(worst, difference);
  }
  EXPECT_LE(worst, 1.2e-16);
  // The arguments the weights meet exactly, and values outside the folded range.
  for (double x : {0.0, -0.0, 3.14159265358979, -3.14159265358979, 1.5707963267948966, 0.78539816339744828,
                   2.3561944901923448, 3.2000001, 10.0, -1e6}) {
    SCOPED_TRACE(x);
    EXPECT_NEAR(halfTurnCosine(x), portableCos(x), DBL_EPSILON * std::fabs(portableCos(x)) + DBL_MIN);
  }
  EXPECT_EQ(halfTurnCosine(0.0), 1.0);
  EXPECT_TRUE(std::isnan(halfTurnCosine(std::numeric_limits<double>::quiet_NaN())));
}

// Four lanes whose values call for different series, or all for the same one, each get their one-lane value.
TEST(HalfTurnCosine, EachLaneGetsItsOwnValueWhateverTheOthersAre) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Lanes groups[] = {{0.1, 1.0, 2.9, -1.2}, {0.1, -0.2, 0.7, 3.0},
                          {1.0, -1.1, 1.2, 2.3}, {0.5, 3.3, 1.0, nan},
                          {2.5, -2.9, 3.1, 0.0}, {0.78539816339744828, 0.7854, 2.35, 2.36}};
  for (const Lanes& group : groups) {
    const Lanes result = halfTurnCosineLanes(group);
    for (int l = 0; l < LANE_COUNT; ++l) {
      SCOPED_TRACE(group[l]);
      const double one = halfTurnCosine(group[l]);
      if (std::isnan(one)) {
        EXPECT_TRUE(std::isnan(result[l]));
      } else {
        EXPECT_EQ(result[l], one);
      }
    }
  }
}
