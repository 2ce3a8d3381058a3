#include "synthesis/fast_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Distance in units in the last place between two finite doubles (adjacent doubles are 1 apart).
int64_t ulpDistance(double a, double b) {
  auto ordered = [](double v) {
    int64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return bits < 0 ? std::numeric_limits<int64_t>::min() - bits : bits;
  };
  const int64_t difference = ordered(a) - ordered(b);
  return difference < 0 ? -difference : difference;
}

// Reproducible doubles with random bits in [low, high) of the exponent field, positive.
std::vector<double> randomPositive(int count, int lowExponent, int highExponent, uint64_t seed) {
  std::vector<double> values(count);
  for (double& v : values) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    const uint64_t exponent = lowExponent + (seed >> 33) % (highExponent - lowExponent);
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    const uint64_t bits = (exponent << 52) | (seed >> 12);
    std::memcpy(&v, &bits, sizeof v);
  }
  return values;
}

// out must match reference bit for bit where it is infinite, 0 or not a number, and be within one ulp
// elsewhere.
void expectLibraryAgreement(const std::vector<double>& x, const std::vector<double>& out,
                            double (*reference)(double)) {
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double expected = reference(x[i]);
    if (std::isnan(expected)) {
      ASSERT_TRUE(std::isnan(out[i])) << "x=" << x[i];
    } else if (!std::isfinite(expected) || expected == 0.0) {
      ASSERT_EQ(out[i], expected) << "x=" << x[i];
    } else {
      ASSERT_LE(ulpDistance(out[i], expected), 1)
          << "x=" << x[i] << " got " << out[i] << " want " << expected;
    }
  }
}

}  // namespace

TEST(FastMath, ExponentialsAreWithinOneUlpOfTheLibrary) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  std::vector<double> x;
  // e^x over the whole polynomial range -700 ... 700, near 0, and beyond it.
  for (int i = -1000000; i <= 1000000; ++i) {
    x.push_back(i * 7e-4 + i * 1e-12);
  }
  for (const double v : randomPositive(100000, 900, 1024, 29)) {
    x.push_back(v);  // 2^-123 ... 2: small and moderate exponents of both signs
    x.push_back(-v);
  }
  for (double special : {0.0, -0.0, 1e-300, -1e-300, 699.999, -699.999, 700.0, -700.0, 709.7, -745.0, 800.0,
                         -800.0, inf, -inf, nan}) {
    x.push_back(special);
    x.push_back(0.5);
  }
  x.push_back(5.0);  // an odd count: the last value alone
  std::vector<double> out(x.size());
  exponentials(x.data(), static_cast<int>(x.size()), out.data());
  expectLibraryAgreement(x, out, [](double v) { return std::exp(v); });
}

TEST(FastMath, LogarithmsAreWithinOneUlpOfTheLibrary) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  std::vector<double> x;
  // Both sides of the two roundings' boundaries and of sqrt(2), around 1, and over the whole normal range.
  for (int i = 1; i <= 1000000; ++i) {
    x.push_back(0.5 + i * 3e-6 + i * 1e-15);
  }
  for (const double v : randomPositive(200000, 1, 2046, 31)) {
    x.push_back(v);
  }
  for (double special : {0.0, -0.0, 1.0, 2.0, 0.5, 1.4142135623730951, 4.9e-324, 2.2250738585072009e-308,
                         2.2250738585072014e-308, 1.7976931348623157e308, -1.0, inf, -inf, nan}) {
    x.push_back(special);
    x.push_back(0.75);
  }
  x.push_back(3.0);  // an odd count: the last value alone
  std::vector<double> out(x.size());
  logarithms(x.data(), static_cast<int>(x.size()), out.data());
  expectLibraryAgreement(x, out, [](double v) { return std::log(v); });
}
