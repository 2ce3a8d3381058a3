#include "synthesis/spline.h"

#include <array>

namespace {

// The forward sweep's diagonal l[i] = 4 - 1/l[i-1] (l[0] = 1) does not depend on the data. It reaches its
// fixed point 2 + sqrt(3) in double precision within a few dozen knots; the table holds it up to there and
// every later knot uses the last entry.
constexpr int SWEEP_TABLE_SIZE = 64;

struct SweepTable {
  std::array<double, SWEEP_TABLE_SIZE> diagonal{};  // l[i]
  std::array<double, SWEEP_TABLE_SIZE> upper{};     // mu[i] = 1 / l[i]
};

SweepTable buildSweepTable() {
  SweepTable table;
  table.diagonal[0] = 1.0;
  table.upper[0] = 0.0;
  for (int i = 1; i < SWEEP_TABLE_SIZE; ++i) {
    table.diagonal[i] = 4.0 - table.upper[i - 1];
    table.upper[i] = 1.0 / table.diagonal[i];
  }
  return table;
}

const SweepTable& sweepTable() {
  static const SweepTable table = buildSweepTable();
  return table;
}

}  // namespace

void createSplineBlock(SplineBlock& block, int length, int lead) {
  block.anchor = 0;
  block.length = length;
  block.lead = lead;
  block.samples.assign(length, 0.0);
  block.linear.assign(length, 0.0);
  block.quadratic.assign(length, 0.0);
  block.cubic.assign(length, 0.0);
}

void convertSamples(double* destination, const std::vector<int16_t>& samples, int channels, int start,
                    int count) {
  const long long frames = static_cast<long long>(samples.size()) / channels;
  for (int k = 0; k < count; ++k) {
    const long long frame = static_cast<long long>(start) + k;
    destination[k] = (frame < 0 || frame >= frames) ? 0.0 : static_cast<double>(samples[frame * channels]);
  }
}

void buildSplineCoefficients(const double* y, int n, double* linear, double* quadratic, double* cubic) {
  const SweepTable& table = sweepTable();
  // Forward sweep; z[i] is kept in quadratic[i] until the back substitution replaces it.
  quadratic[0] = 0.0;
  for (int i = 1; i <= n - 2; ++i) {
    const int t = i < SWEEP_TABLE_SIZE ? i : SWEEP_TABLE_SIZE - 1;
    const double r = 3.0 * (y[i + 1] - y[i]) - 3.0 * (y[i] - y[i - 1]);
    quadratic[i] = (r - quadratic[i - 1]) / table.diagonal[t];
  }
  quadratic[n - 1] = 0.0;
  linear[n - 1] = 0.0;
  cubic[n - 1] = 0.0;
  for (int j = n - 2; j >= 0; --j) {
    const int t = j < SWEEP_TABLE_SIZE ? j : SWEEP_TABLE_SIZE - 1;
    quadratic[j] = quadratic[j] - table.upper[t] * quadratic[j + 1];
    linear[j] = (y[j + 1] - y[j]) - (quadratic[j + 1] + 2.0 * quadratic[j]) / 3.0;
    cubic[j] = (quadratic[j + 1] - quadratic[j]) / 3.0;
  }
}

void loadSplineBlock(SplineBlock& block, const std::vector<int16_t>& samples, int channels, int anchor) {
  block.anchor = anchor;
  convertSamples(block.samples.data(), samples, channels, anchor - block.lead, block.length);
  buildSplineCoefficients(block.samples.data(), block.length, block.linear.data(), block.quadratic.data(),
                          block.cubic.data());
}
