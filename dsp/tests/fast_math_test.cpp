#include "dsp/fast_math.h"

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

namespace {

struct ScalarFunction {
  const char* name;
  double (*portable)(double);
  double (*library)(double);
};

const ScalarFunction SCALAR_FUNCTIONS[] = {
    {"exp", portableExp, [](double v) { return std::exp(v); }},
    {"log", portableLog, [](double v) { return std::log(v); }},
    {"sin", portableSin, [](double v) { return std::sin(v); }},
    {"cos", portableCos, [](double v) { return std::cos(v); }},
    {"pow10", portablePowerOfTen, [](double v) { return std::pow(10.0, v); }},
};

}  // namespace

// The correctly rounded results (from 200-bit arithmetic) at arguments where a platform's library was found
// to round the other way: the double-double evaluation must give these bits.
TEST(FastMath, ScalarFunctionsRoundCorrectlyWhereALibraryDidNot) {
  struct Case {
    double (*function)(double);
    double x;
    double expected;
  };
  const Case cases[] = {
      {portableExp, -0x1.0dd34c629c53cp+0, 0x1.64e7624172953p-2},
      {portableExp, 0x1.de10831cbff80p+8, 0x1.a03e5c3d1b2e9p+689},
      {portableExp, -0x1.689ef3b3b4564p+1, 0x1.e996508932471p-5},
      {portableExp, -0x1.1daf5b257db8dp+2, 0x1.796d917b9dd3dp-7},
      {portableExp, 0x1.15d11821ef674p+2, 0x1.331a3b5041b60p+6},
      {portableLog, 0x1.3844fafb64ac6p+0, 0x1.96ea432733045p-3},
      {portableLog, 0x1.cbf86513e3788p-1, -0x1.b6f0417cf3474p-4},
      {portableLog, 0x1.12d405e7bfbd5p+0, 0x1.22b02a5731b26p-4},
      {portableLog, 0x1.4d9e908428b62p+0, 0x1.0f2dda9077184p-2},
      {portableSin, 0x1.4b6706e604c50p+16, -0x1.3f86d264c3f4dp-2},
      {portableSin, 0x1.75b25540d86b6p+1, 0x1.c31b2dfedc999p-3},
      {portableSin, 0x1.99208cfe9280cp+15, -0x1.c07ec210f09a6p-1},
      {portableSin, 0x1.6b96af65c3ad0p-2, 0x1.63ff32ca32aa3p-2},
      {portableCos, -0x1.244db79556988p+0, 0x1.a9ee60dc05029p-2},
      {portableCos, 0x1.5acb167feec80p+1, -0x1.d0e79fcc3054bp-1},
      {portableCos, 0x1.605a9c0970a84p+16, 0x1.71dca0e16f717p-2},
      {portableCos, -0x1.cf2c2c1837780p+0, -0x1.e3c60d78d45b7p-3},
      {portablePowerOfTen, 0x1.48933d687be70p-3, 0x1.7267b9f6be7e0p+0},
      {portablePowerOfTen, 0x1.30fb27f7c7080p+0, 0x1.f124e5c2f4f46p+3},
      {portablePowerOfTen, -0x1.f78f4e232041ep+0, 0x1.618645d973dbep-7},
      {portablePowerOfTen, -0x1.81a52d3546fd8p-1, 0x1.6981c6522d81cp-3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.function(c.x), c.expected) << std::hexfloat << "x=" << c.x;
  }
}

// Over the arguments the program uses and far beyond: within one ulp of the library's results (themselves
// within one ulp of the exact ones), and the same infinities, zeros and not-a-numbers. Only against a
// library known to be that accurate (GNU's); others, such as Windows' runtime, stray further.
TEST(FastMath, ScalarFunctionsAgreeWithTheLibrary) {
#if !defined(__GLIBC__)
  GTEST_SKIP() << "the platform's math library is not known to be within one ulp";
#endif
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  std::vector<double> x;
  for (int i = -300000; i <= 300000; ++i) {
    x.push_back(i * 2.5e-3 + i * 1e-13);  // -750 ... 750: every branch of the exponential's scaling
  }
  for (const double v : randomPositive(100000, 1, 2046, 37)) {
    x.push_back(v);
    x.push_back(-v);
  }
  for (double special : {0.0,
                         -0.0,
                         1.0,
                         -1.0,
                         0.5,
                         2.0,
                         1.4142135623730951,
                         1.4142135623730954,
                         0.78539816339744828,
                         1.5707963267948966,
                         3.1415926535897931,
                         1e6,
                         0x1p30,
                         0x1p59,
                         4.9e-324,
                         2.2250738585072009e-308,
                         2.2250738585072014e-308,
                         1.7976931348623157e308,
                         709.78,
                         709.7827128933840,
                         709.79,
                         -745.13,
                         -745.14,
                         -746.0,
                         308.25,
                         308.26,
                         -323.3,
                         -324.0,
                         400.5,
                         -400.5,
                         inf,
                         -inf,
                         nan}) {
    x.push_back(special);
    x.push_back(-special);
  }
  for (const ScalarFunction& f : SCALAR_FUNCTIONS) {
    const bool periodic = f.portable == portableSin || f.portable == portableCos;
    for (const double v : x) {
      if (periodic && !(std::fabs(v) < 0x1p30)) {
        continue;  // the documented range of the sine's and cosine's accuracy
      }
      const double expected = f.library(v);
      const double got = f.portable(v);
      if (std::isnan(expected)) {
        ASSERT_TRUE(std::isnan(got)) << f.name << " x=" << v;
      } else if (!std::isfinite(expected) || expected == 0.0) {
        ASSERT_EQ(got, expected) << f.name << " x=" << v;
      } else {
        ASSERT_LE(ulpDistance(got, expected), 1)
            << f.name << std::hexfloat << " x=" << v << " got " << got << " want " << expected;
      }
    }
  }
}

// Beyond the reduction's reach the sine and cosine say so instead of returning a value of no meaning.
TEST(FastMath, SineAndCosineOfHugeArgumentsAreNotANumber) {
  for (const double v : {0x1p60, -0x1p60, 1e300, -1.7976931348623157e308}) {
    EXPECT_TRUE(std::isnan(portableSin(v))) << v;
    EXPECT_TRUE(std::isnan(portableCos(v))) << v;
  }
}

namespace {

// Reproducible doubles spread evenly over [low, high).
std::vector<double> randomUniform(int count, double low, double high, uint64_t seed) {
  std::vector<double> values(count);
  for (double& v : values) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    v = low + (high - low) * (static_cast<double>(seed >> 11) * 0x1p-53);
  }
  return values;
}

struct ShortcutCase {
  const char* name;
  double (*portable)(double);
  double (*series)(double);
  double low;  // range of the uniform arguments
  double high;
};

}  // namespace

// The table-driven shortcut gives the bits of the series alone: a million arguments per function over the
// ranges the program uses and beyond, arguments of every size, and the kernel and window angles.
TEST(FastMath, ShortcutsGiveTheSeriesBits) {
  const ShortcutCase cases[] = {{"exp", portableExp, seriesExp, -746.0, 710.0},
                                {"sin", portableSin, seriesSin, -8.0, 8.0},
                                {"cos", portableCos, seriesCos, -8.0, 8.0},
                                {"pow10", portablePowerOfTen, seriesPowerOfTen, -401.0, 401.0}};
  for (const ShortcutCase& c : cases) {
    std::vector<double> x = randomUniform(400000, c.low, c.high, 11);
    for (const double v : randomUniform(300000, -4.0, 4.0, 13)) {
      x.push_back(v);  // around the used bends, gains and angles
    }
    for (const double v : randomPositive(150000, 900, 1090, 17)) {
      x.push_back(v);  // 2^-123 ... 2^67
      x.push_back(-v);
    }
    for (int bin = 1; bin <= 200; ++bin) {
      for (int k = 0; k <= bin; ++k) {
        x.push_back(k * 3.14159265358979323846 / (bin + 0.37 * (k % 3)));
      }
    }
    int mismatches = 0;
    for (const double v : x) {
      const double expected = c.series(v);
      const double got = c.portable(v);
      if (std::memcmp(&expected, &got, sizeof got) != 0) {
        ++mismatches;
        ADD_FAILURE() << c.name << std::hexfloat << " x=" << v << " got " << got << " want " << expected;
        ASSERT_LT(mismatches, 10);
      }
    }
    EXPECT_GE(x.size(), 1000000u) << c.name;
  }
}
