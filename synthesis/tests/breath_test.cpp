#include "synthesis/breath.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "driver/stage_settings.h"
#include "dsp/fast_math.h"

TEST(BreathGain, FullBeforeTheEndOfTheFixedPartThenFallsToTheLevel) {
  const BreathState ramp = createBreathState(0.0, 1.0, 1.0, 10000.0);
  for (int n = 0; n < 7354; ++n) {
    ASSERT_EQ(breathGain(ramp, n), 1.0) << n;
  }
  EXPECT_EQ(breathGain(ramp, 7354), 1.0);
  EXPECT_NEAR(breathGain(ramp, 8235), 1.0 / 882.0, 1e-15);
  for (int n = 7354; n < 8235; ++n) {
    // Linear: equal decrements of 1/882.
    ASSERT_NEAR(breathGain(ramp, n) - breathGain(ramp, n + 1), 1.0 / 882.0, 1e-14) << n;
  }
  for (int n = 8236; n < 20000; ++n) {
    ASSERT_EQ(breathGain(ramp, n), 0.0) << n;
  }

  struct Case {
    const char* name;
    double level;
    double fixedOutputSamples;
    double gain;  // at every sample
  };
  const Case cases[] = {{"no fixed part", 1.0, 0.0, 1.0},
                        {"no fixed part, level 0.4", 0.4, 0.0, 0.4},
                        {"short fixed part", 0.4, 2646.0, 0.4},
                        {"short fixed part, full level", 1.0, 1000.0, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BreathState state = createBreathState(c.level, 1.0, 1.0, c.fixedOutputSamples);
    for (int n = 0; n < 5000; ++n) {
      ASSERT_EQ(breathGain(state, n), c.gain) << n;
    }
  }
  // A level above the ramp's value never raises it: the ramp is limited to [Y, 1].
  const BreathState high = createBreathState(0.8, 1.0, 1.0, 4000.0);
  for (int n = 0; n < 6000; ++n) {
    ASSERT_GE(breathGain(high, n), 0.8);
    ASSERT_LE(breathGain(high, n), 1.0);
  }
}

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

// The readers over a run of chunks of varying length against the plain per-sample accumulation: the same
// offsets bit for bit, and weights within 1e-14 of 0.5 - 0.5 cos(pi a / P) of those offsets (at most 15
// rotations of about 4e-16 rounding each, plus the up to 15 roundings of the offset they do not see, each
// 5.7e-14 frames or 3.8e-16 in angle; half of that in the weight), whether the
// time step is constant (weights rotated on between direct evaluations), changes every sample (the speed
// transition), wraps the offsets often or is many wrap lengths per sample (a near-zero time ratio). Readers
// standing at offset 0 keep the weight 0 exactly, which lets the engine skip their taps behind.
TEST(BreathReaders, OffsetsAdvanceExactlyAndWeightsFollowTheirCosine) {
  struct Case {
    const char* name;
    const char* flags;
    double (*step)(int n);  // time step of output sample n [input frames per output sample]
  };
  const Case cases[] = {
      {"stretched, constant step", "", [](int) { return 1.0 / 1.37; }},
      {"rate g-100, a wrap every 300 samples", "g-100", [](int) { return 0.5; }},
      {"rate g100, offsets moving back", "g100", [](int) { return 1.0; }},
      {"step changing every sample", "g30", [](int n) { return 0.75 + 0.25 * std::cos(n * 0.01); }},
      {"constant step with changes now and then", "", [](int n) { return n % 700 < 350 ? 0.5 : 0.8; }},
      {"many wrap lengths per sample", "", [](int n) { return 1e5 + n; }},
      {"standing still", "", [](int) { return 1.0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BreathState state =
        createBreathState(1.0, engineSettingsOf(readVoiceFlags(c.flags)).breathRate, 1.0, 0.0);
    double reference[BREATH_READERS] = {0.0, 0.0, 0.0, 0.0};
    BreathReaders readers;
    double steps[RENDER_CHUNK];
    int n = 0;
    for (int chunk = 0; chunk < 300; ++chunk) {
      const int count = 1 + (chunk * 29 + 63) % RENDER_CHUNK;
      for (int i = 0; i < count; ++i) {
        steps[i] = c.step(n + i);
      }
      advanceBreathReaders(state, steps, count, readers);
      for (int i = 0; i < count; ++i, ++n) {
        for (int k = 0; k < BREATH_READERS; ++k) {
          const double wrap = BREATH_WRAP_LENGTHS[k];
          double a = reference[k] + (state.readerSpeed - c.step(n));
          if (!(a >= -64.0 * wrap && a <= 64.0 * wrap)) {
            a = std::fmod(a, wrap);
          }
          while (a < 0.0) {
            a += wrap;
          }
          while (a > wrap) {
            a -= wrap;
          }
          reference[k] = a;
          const double offset = readers.together ? readers.sharedOffset : readers.phases[i][k];
          const double given = readers.together ? 0.0 : readers.weights[i][k];
          ASSERT_EQ(offset, a) << n << " " << k;
          const double weight = 0.5 - 0.5 * std::cos(3.14159265358979 * a / wrap);
          ASSERT_NEAR(given, weight, 1e-14) << n << " " << k;
          if (a == 0.0) {
            ASSERT_EQ(given, 0.0) << n << " " << k;
          }
        }
      }
    }
  }
}
