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
