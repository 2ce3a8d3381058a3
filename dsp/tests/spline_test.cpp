/*
 * Holds the spline code to exact results: the faster routines run next to simpler ones and must
 * give equal doubles, not merely close ones. The comparisons form a chain. plainSpline is the
 * standard for buildSplineCoefficients and loadSplineBlock, a loaded block is then the standard
 * for an advanced one, and a whole fit for a refitted window. Evaluation is held to floorSpline in
 * the same way, for single positions and for four lanes at once. Only the constant and the
 * straight line are compared within a tolerance. Inputs come from fixed seeds or formulas, so a
 * failure repeats.
 */
#include "dsp/spline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "reference/plain_spline.h"
#include "synthesis/engine_lanes.h"

#pragma GCC diagnostic ignored "-Wpsabi"  // to the end of the file: see dsp/lanes.h

namespace {

// The first channel counts 0 ... 999 over and over and the other channels hold -1, a value the
// count never takes, so a read from the wrong channel cannot pass for a right one.
std::vector<int16_t> rampSamples(int frames, int channels) {
  std::vector<int16_t> samples(static_cast<size_t>(frames) * channels);
  for (int f = 0; f < frames; ++f) {
    for (int c = 0; c < channels; ++c) {
      samples[static_cast<size_t>(f) * channels + c] = static_cast<int16_t>(c == 0 ? f % 1000 : -1);
    }
  }
  return samples;
}

}  // namespace

TEST(ConvertSamples, TakesTheFirstChannelWithSilenceOutsideTheData) {
  for (int channels : {1, 2, 3}) {
    SCOPED_TRACE(channels);
    const std::vector<int16_t> samples = rampSamples(2000, channels);
    // Prefilled with -5.0, which is neither silence nor a ramp value, so an element convertSamples
    // leaves unwritten fails the comparison.
    std::vector<double> block(3072, -5.0);
    convertSamples(block.data(), samples, channels, -1408, 3072);
    for (int k = 0; k < 3072; ++k) {
      // The conversion starts at frame -1408, so k = 1407 is frame -1 and must be 0.0, while k =
      // 1408 is frame 0, the first one read from the data.
      const int frame = k - 1408;
      const double expected = (frame < 0 || frame >= 2000) ? 0.0 : frame % 1000;
      ASSERT_EQ(block[k], expected) << "k=" << k;
    }
  }
}

TEST(Spline, MatchesThePlainFitBitForBit) {
  std::vector<double> y(3072);
  uint32_t state = 12345;
  for (double& v : y) {
    // Unsigned arithmetic wraps, so the sequence is the same on every run. The upper 16 bits, 0
    // ... 65535, less 32768 cover the whole 16-bit sample range.
    state = state * 1664525u + 1013904223u;
    v = static_cast<double>(static_cast<int>(state >> 16) - 32768);
  }
  std::vector<double> linear(3072), quadratic(3072), cubic(3072);
  buildSplineCoefficients(y.data(), 3072, linear.data(), quadratic.data(), cubic.data());
  std::vector<double> refLinear, refQuadratic, refCubic;
  plainSpline(y, refLinear, refQuadratic, refCubic);
  // 3072 knots bound 3071 segments, so the loop ends at knot 3070. The last knot starts no
  // segment; only its quadratic entry is checked, below, as the natural end condition.
  for (int j = 0; j < 3071; ++j) {
    ASSERT_EQ(linear[j], refLinear[j]) << j;
    ASSERT_EQ(quadratic[j], refQuadratic[j]) << j;
    ASSERT_EQ(cubic[j], refCubic[j]) << j;
  }
  EXPECT_EQ(quadratic[0], 0.0);
  EXPECT_EQ(quadratic[3071], 0.0);
}

TEST(Spline, PassesThroughItsKnotsAndReproducesLinesAndConstants) {
  struct Case {
    const char* name;
    double offset;
    double slope;
  };
  const Case cases[] = {{"constant", 1234.0, 0.0}, {"line", -300.0, 0.75}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SplineBlock block;
    createSplineBlock(block, BLOCK_LENGTH, BLOCK_LEAD);
    // The block is filled by hand instead of loaded. Evaluation needs only the anchor, the lead,
    // the origin and the arrays, and createSplineBlock leaves origin at 0, so knot k sits at index
    // k.
    block.anchor = 5000;
    for (int k = 0; k < BLOCK_LENGTH; ++k) {
      block.samples[k] = c.offset + c.slope * k;
    }
    buildSplineCoefficients(block.samples.data(), BLOCK_LENGTH, block.linear.data(), block.quadratic.data(),
                            block.cubic.data());
    // A straight line has no curvature, so the natural end conditions fit it exactly and both
    // higher coefficients vanish up to rounding.
    for (int k = 0; k < BLOCK_LENGTH - 1; ++k) {
      ASSERT_NEAR(block.quadratic[k], 0.0, 1e-12);
      ASSERT_NEAR(block.cubic[k], 0.0, 1e-12);
    }
    // Valid positions run from 5000 - 1408 = 3592 up to 6663, excluded (1663 = 3072 - 1 - 1408).
    // The step of 37.25 visits the fractions 0, 0.25, 0.5 and 0.75. For the line, x = 3629.25 is
    // 37.25 knots in, so -300 + 0.75 * 37.25 = -272.0625 is expected.
    for (double x = 5000.0 - BLOCK_LEAD; x < 5000.0 + 1663.0; x += 37.25) {
      const double expected = c.offset + c.slope * (x - (5000.0 - BLOCK_LEAD));
      ASSERT_NEAR(evaluateSpline(x, block), expected, 1e-9) << x;
    }
  }
}

TEST(Spline, EvaluatesStoredSamplesExactlyAtIntegerPositions) {
  const std::vector<int16_t> samples = rampSamples(6000, 1);
  SplineBlock block;
  createSplineBlock(block, BLOCK_LENGTH, BLOCK_LEAD);
  loadSplineBlock(block, samples, 1, 2560);
  for (int frame = 2560 - BLOCK_LEAD; frame < 2560 + 1663; ++frame) {
    // At a whole frame t is 0, so every term but the stored sample drops out and equality can be
    // exact.
    ASSERT_EQ(evaluateSpline(frame, block), frame < 0 ? 0.0 : frame % 1000) << frame;
  }
}

namespace {

// The 3072 zeros after the noise let a block of the default length run past the last noise frame
// while still reading stored samples.
std::vector<int16_t> noiseSamples(int frames, uint32_t seed) {
  std::vector<int16_t> samples(frames + 3072, 0);
  for (int f = 0; f < frames; ++f) {
    seed = seed * 1664525u + 1013904223u;
    samples[f] = static_cast<int16_t>(static_cast<int>(seed >> 16) - 32768);
  }
  return samples;
}

// Each block is indexed from its own origin, because an advanced block may start anywhere in its
// arrays while a loaded one starts at 0. Both must have the same length. A failed ASSERT leaves
// only this helper, so the calling test goes on to its next anchor.
void expectSameBlock(const SplineBlock& a, const SplineBlock& b) {
  ASSERT_EQ(a.anchor, b.anchor);
  for (int k = 0; k < a.length; ++k) {
    ASSERT_EQ(a.samples[a.origin + k], b.samples[b.origin + k]) << k;
    ASSERT_EQ(a.linear[a.origin + k], b.linear[b.origin + k]) << k;
    ASSERT_EQ(a.quadratic[a.origin + k], b.quadratic[b.origin + k]) << k;
    ASSERT_EQ(a.cubic[a.origin + k], b.cubic[b.origin + k]) << k;
  }
}

}  // namespace

TEST(Spline, LoadFitsLikeThePlainFit) {
  const std::vector<int16_t> samples = noiseSamples(9000, 99);
  SplineBlock block;
  createSplineBlock(block, BLOCK_LENGTH, BLOCK_LEAD);
  loadSplineBlock(block, samples, 1, 4096);
  std::vector<double> y(block.samples.begin(),
                        block.samples.begin() + BLOCK_LENGTH);  // origin 0 after a load
  std::vector<double> linear, quadratic, cubic;
  plainSpline(y, linear, quadratic, cubic);
  for (int j = 0; j < BLOCK_LENGTH - 1; ++j) {
    ASSERT_EQ(block.linear[j], linear[j]) << j;
    ASSERT_EQ(block.quadratic[j], quadratic[j]) << j;
    ASSERT_EQ(block.cubic[j], cubic[j]) << j;
  }
}

// Advancing a block along increasing anchors gives exactly what loading each anchor afresh gives, for the
// engine's steps of one block, for skipped blocks, for shifts too long to reuse anything, and for the longer
// blocks of high sample rates, also where the sliding window of knots reaches the end of its arrays and is
// moved back to their start.
TEST(Spline, AdvanceGivesTheLoadedBlockBitForBit) {
  struct Case {
    const char* name;
    int length;
    int lead;
    std::vector<int> anchors;
  };
  // The shift between anchors decides how much is reused: 4352 to 7424 moves by 3072, the whole
  // block length, so nothing overlaps, and 5376 to 13568 moves by 8192, more than the 8044 knots
  // of the long block. The arrays allow a slide of twice the length, 6144 frames for the default
  // block, so the anchor 50 * 256 = 12800 lies past two such slides (12288).
  const Case cases[] = {
      {"one block at a time",
       BLOCK_LENGTH,
       BLOCK_LEAD,
       {0, 256, 512, 768, 1024, 1280, 1536, 1792, 2048, 2304}},
      {"skipped blocks", BLOCK_LENGTH, BLOCK_LEAD, {256, 768, 2048, 2304, 4352, 7424, 7680}},
      {"long block", 8044, 3493, {0, 256, 512, 1024, 5120, 5376, 13568}},
      {"same anchor again", BLOCK_LENGTH, BLOCK_LEAD, {1024, 1024, 1280}},
      {"fifty blocks, the window moved back twice", BLOCK_LENGTH, BLOCK_LEAD, {}},
      {"long block, window moved back", 8044, 3493, {0, 5120, 10240, 15360, 17664}},
  };
  const std::vector<int16_t> noise = noiseSamples(30000, 7);
  std::vector<int16_t> toneSamples(30000 + 3072, 0);
  for (int f = 0; f < 30000; ++f) {
    toneSamples[f] =
        static_cast<int16_t>(std::lround(9000.0 * std::sin(f * 0.031) + 3000.0 * std::sin(f * 0.47)));
  }
  const std::vector<int16_t>& tone = toneSamples;
  for (const std::vector<int16_t>* samples : {&noise, &tone}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (samples == &noise ? ", noise" : ", tone"));
      // advanced carries its state from anchor to anchor, so an error left by one step can show in
      // a later one; loaded is fitted afresh at each anchor.
      SplineBlock advanced, loaded;
      createSplineBlock(advanced, c.length, c.lead);
      createSplineBlock(loaded, c.length, c.lead);
      std::vector<int> anchors = c.anchors;
      // Runs only for the case that lists no anchors and fills in 0, 256, ... 12800.
      for (int b = 0; anchors.empty() && b <= 50; ++b) {
        anchors.push_back(b * 256);  // one block at a time
      }
      for (int anchor : anchors) {
        SCOPED_TRACE(anchor);
        advanceSplineBlock(advanced, *samples, 1, anchor);
        loadSplineBlock(loaded, *samples, 1, anchor);
        expectSameBlock(advanced, loaded);
      }
    }
  }
}

// Refitting a window in the arrays of an earlier fit gives exactly the whole fit of the window, along chains
// of windows whose ends move independently (as the analysis moves its windows from frame to frame), where the
// ends do not move, where the overlap is too short to reuse anything, and where the new window is not ahead
// of the old one (then it is fitted whole).
TEST(Spline, RefitWindowGivesTheWholeFitBitForBit) {
  struct Window {
    int first;
    int last;
  };
  struct Case {
    const char* name;
    std::vector<Window> windows;  // fitted in turn in the same arrays
  };
  std::vector<Window> analysisSteps;
  for (int k = 0; k < 12; ++k) {
    // Both ends vary yet still move forward at every step: the start gains at least 256 - 12 = 244
    // and the end at least 256 - 82 = 174. Steps 0 and 1 give 0 ... 1370 and 259 ... 1667.
    analysisSteps.push_back({256 * k + 3 * (k % 5), 256 * k + 1370 + 41 * (k % 3)});
  }
  // "short overlap" shares just 11 knots, 990 ... 1000 and then 1990 ... 2000. In "moved back or
  // shrunk" each window after the first starts before the old one or ends before its end, so
  // splineWindowMovesOn is false. "short windows" begins with three knots, the fewest a fit takes.
  const Case cases[] = {
      {"analysis steps", analysisSteps},
      {"only the end moves", {{100, 1000}, {100, 1500}, {100, 1501}}},
      {"only the start moves", {{100, 1500}, {300, 1500}, {1000, 1500}}},
      {"the same window", {{200, 1800}, {200, 1800}}},
      {"short overlap", {{0, 1000}, {990, 2000}, {1990, 2100}}},
      {"disjoint", {{0, 1000}, {1500, 2500}}},
      {"moved back or shrunk", {{500, 1500}, {400, 1600}, {600, 1400}, {700, 1300}}},
      {"short windows", {{0, 2}, {1, 3}, {2, 80}, {10, 200}}},
  };
  const std::vector<int16_t> noise = noiseSamples(6000, 11);
  std::vector<int16_t> toneSamples(6000);
  for (int f = 0; f < 6000; ++f) {
    toneSamples[f] =
        static_cast<int16_t>(std::lround(9000.0 * std::sin(f * 0.031) + 3000.0 * std::sin(f * 0.47)));
  }
  const std::vector<int16_t>& tone = toneSamples;
  for (const std::vector<int16_t>* samples : {&noise, &tone}) {
    std::vector<double> y(6000);
    convertSamples(y.data(), *samples, 1, 0, 6000);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (samples == &noise ? ", noise" : ", tone"));
      std::vector<double> sweep(6000, -7.0), linear(6000, -7.0), quadratic(6000, -7.0), cubic(6000, -7.0);
      Window old = {0, -1};  // nothing fitted yet
      for (const Window& w : c.windows) {
        SCOPED_TRACE(testing::Message() << w.first << " ... " << w.last);
        refitSplineWindow(y.data(), sweep.data(), linear.data(), quadratic.data(), cubic.data(), old.first,
                          old.last, w.first, w.last);
        const int n = w.last - w.first + 1;
        std::vector<double> wholeLinear(n), wholeQuadratic(n), wholeCubic(n);
        buildSplineCoefficients(y.data() + w.first, n, wholeLinear.data(), wholeQuadratic.data(),
                                wholeCubic.data());
        // The last knot is compared too: its linear and cubic entries must be 0 even where an
        // earlier, longer window left other values at that index.
        for (int j = 0; j < n; ++j) {
          ASSERT_EQ(linear[w.first + j], wholeLinear[j]) << j;
          ASSERT_EQ(quadratic[w.first + j], wholeQuadratic[j]) << j;
          ASSERT_EQ(cubic[w.first + j], wholeCubic[j]) << j;
        }
        // The next refit must be told which window the arrays now hold, as it reuses coefficients
        // on the strength of these bounds.
        old = w;
      }
    }
  }
}

TEST(Spline, TruncatingEvaluationEqualsTheFlooringOneEverywhere) {
  const std::vector<int16_t> samples = noiseSamples(4000, 3);
  SplineBlock block;
  createSplineBlock(block, BLOCK_LENGTH, BLOCK_LEAD);
  loadSplineBlock(block, samples, 1, 256);  // valid from frame -1152 on: negative positions included
  for (double x = -1152.0; x < 256.0 + 1663.0; x += 0.3721) {
    ASSERT_EQ(evaluateSpline(x, block), floorSpline(x, block)) << x;
  }
  // The places where truncation and floor part ways: -0.5 truncates to 0 with t = -0.5, which
  // becomes t = 0.5 one knot lower, while -1.0 leaves t = 0 and must not step down. At -1152.0
  // such a step would read before the array.
  for (double x : {-1152.0, -1.0, -0.5, -1e-9, 0.0, 1e-300, 1918.999}) {
    ASSERT_EQ(evaluateSpline(x, block), floorSpline(x, block)) << x;
  }
}

TEST(Spline, CheckedEvaluationGivesSilenceOutsideTheBlock) {
  const std::vector<int16_t> samples = noiseSamples(4000, 5);
  SplineBlock block;
  createSplineBlock(block, BLOCK_LENGTH, BLOCK_LEAD);
  loadSplineBlock(block, samples, 1, 2048);
  const double first = 2048.0 - BLOCK_LEAD;
  const double end = first + BLOCK_LENGTH - 1;
  for (double x : {first, first + 0.5, 2048.25, end - 1e-9}) {
    EXPECT_EQ(evaluateSplineChecked(x, block), evaluateSpline(x, block)) << x;
  }
  // The end itself is outside, since no segment starts at the last knot. A NaN fails both range
  // comparisons and so takes the silent branch.
  for (double x : {first - 1e-9, first - 700.0, end, end + 3000.0, std::nan("")}) {
    EXPECT_EQ(evaluateSplineChecked(x, block), 0.0) << x;
  }
}

// The engine's four-lane reads against the floor read, bit for bit: knots in a row (read as vectors) and
// scattered ones (read one by one), negative positions on the checked path, silence outside the block there.
TEST(Spline, FourLaneReadsEqualTheFlooringOne) {
  const std::vector<int16_t> samples = noiseSamples(4000, 7);
  SplineBlock block;
  createSplineBlock(block, BLOCK_LENGTH, BLOCK_LEAD);
  loadSplineBlock(block, samples, 1, 256);  // valid from frame -1152 up to 1919
  const SplineView view = viewSplineBlock(block);
  // A step of 1.0 puts the lanes on consecutive knots. With 0.999999 from x = -1152 the knots are
  // -1152, -1152, -1151 and -1150, nearly a row but with one repeated; 37.5 scatters them.
  for (double step : {1.0, 0.999999, 0.71, 2.0, 37.5}) {
    for (double x = -1152.0; x + 3 * step < 1918.0; x += 0.9173 + step) {
      const Lanes xs = Lanes{x, x + step, x + 2 * step, x + 3 * step};
      const Lanes checked = evaluateSplineCheckedLanes(xs, view);
      // evaluateSplineLanes is called only when the lowest lane is at or above 0; below that the
      // checked result stands in, so the second comparison repeats the first.
      const Lanes unchecked = x >= 0.0 ? evaluateSplineLanes(xs, view) : checked;
      for (int i = 0; i < LANE_COUNT; ++i) {
        ASSERT_EQ(checked[i], floorSpline(xs[i], block)) << xs[i];
        ASSERT_EQ(unchecked[i], floorSpline(xs[i], block)) << xs[i];
      }
    }
  }
  // The valid range is -1152 up to 1919, excluded, so three lanes are outside for different
  // reasons and must not disturb the valid fourth.
  const Lanes outside = evaluateSplineCheckedLanes(Lanes{-1153.0, 1919.0, std::nan(""), 100.0}, view);
  EXPECT_EQ(outside[0], 0.0);
  EXPECT_EQ(outside[1], 0.0);
  EXPECT_EQ(outside[2], 0.0);
  EXPECT_EQ(outside[3], floorSpline(100.0, block));
}
