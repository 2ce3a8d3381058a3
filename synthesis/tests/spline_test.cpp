/*
 * Checks the sample conversion and the cubic spline on synthetic data. The fit is compared with a
 * second solver written out here, and evaluation with inputs whose result is known in closed form:
 * constants, lines and a ramp. A block's coefficients have to be fitted before it is evaluated,
 * either by calling the fit on hand-filled samples or through loadSplineBlock.
 */
#include "synthesis/spline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Straightforward natural cubic spline with its own temporary arrays, as a reference for the fitted one.
void referenceSpline(const std::vector<double>& y, std::vector<double>& linear, std::vector<double>& quadratic,
                     std::vector<double>& cubic) {
  // Knots are one apart, so the tridiagonal system has 4 on its diagonal and 1 beside it. For y =
  // {0, 1, 0}: r[1] = -6, l[1] = 4, z[1] = -1.5, giving quadratic {0, -1.5, 0}, linear {1.5, 0, 0}
  // and cubic {-0.5, 0.5, 0}.
  const int n = static_cast<int>(y.size());
  std::vector<double> r(n, 0.0), l(n, 0.0), mu(n, 0.0), z(n, 0.0);
  for (int i = 1; i <= n - 2; ++i) {
    r[i] = 3.0 * (y[i + 1] - y[i]) - 3.0 * (y[i] - y[i - 1]);
  }
  l[0] = 1.0;
  for (int i = 1; i <= n - 2; ++i) {
    l[i] = 4.0 - mu[i - 1];
    mu[i] = 1.0 / l[i];
    z[i] = (r[i] - z[i - 1]) / l[i];
  }
  linear.assign(n, 0.0);
  quadratic.assign(n, 0.0);
  cubic.assign(n, 0.0);
  // Runs backwards because each step needs quadratic[j + 1]; the zero left at n - 1 is the natural
  // end condition.
  for (int j = n - 2; j >= 0; --j) {
    quadratic[j] = z[j] - mu[j] * quadratic[j + 1];
    linear[j] = (y[j + 1] - y[j]) - (quadratic[j + 1] + 2.0 * quadratic[j]) / 3.0;
    cubic[j] = (quadratic[j + 1] - quadratic[j]) / 3.0;
  }
}

std::vector<int16_t> rampSamples(int frames, int channels) {
  std::vector<int16_t> samples(static_cast<size_t>(frames) * channels);
  for (int f = 0; f < frames; ++f) {
    for (int c = 0; c < channels; ++c) {
      // The other channels hold -1, a value the ramp never takes, so reading the wrong channel
      // shows.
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
    // The -5.0 marks entries the conversion failed to write, silent ones included.
    std::vector<double> block(3072, -5.0);
    convertSamples(block.data(), samples, channels, -1408, 3072);
    for (int k = 0; k < 3072; ++k) {
      const int frame = k - 1408;
      const double expected = (frame < 0 || frame >= 2000) ? 0.0 : frame % 1000;
      ASSERT_EQ(block[k], expected) << "k=" << k;
    }
  }
}

TEST(Spline, MatchesTheStraightforwardFitBitForBit) {
  std::vector<double> y(3072);
  uint32_t state = 12345;
  for (double& v : y) {
    // Unsigned wrap-around keeps the sequence the same on every run; the upper 16 bits shifted
    // down by 32768 span the int16_t range.
    state = state * 1664525u + 1013904223u;
    v = static_cast<double>(static_cast<int>(state >> 16) - 32768);
  }
  std::vector<double> linear(3072), quadratic(3072), cubic(3072);
  buildSplineCoefficients(y.data(), 3072, linear.data(), quadratic.data(), cubic.data());
  std::vector<double> refLinear, refQuadratic, refCubic;
  referenceSpline(y, refLinear, refQuadratic, refCubic);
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
    block.anchor = 5000;
    for (int k = 0; k < BLOCK_LENGTH; ++k) {
      // Entry k stands for position anchor - BLOCK_LEAD + k, which the expected value below has to
      // undo.
      block.samples[k] = c.offset + c.slope * k;
    }
    buildSplineCoefficients(block.samples.data(), BLOCK_LENGTH, block.linear.data(), block.quadratic.data(),
                            block.cubic.data());
    for (int k = 0; k < BLOCK_LENGTH - 1; ++k) {
      ASSERT_NEAR(block.quadratic[k], 0.0, 1e-12);
      ASSERT_NEAR(block.cubic[k], 0.0, 1e-12);
    }
    // The step of 37.25 visits the fractions 0, 0.25, 0.5 and 0.75 between knots in turn.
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
    ASSERT_EQ(evaluateSpline(frame, block), frame < 0 ? 0.0 : frame % 1000) << frame;
  }
}
