#include "synthesis/fast_math.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "synthesis/vector_lanes.h"

namespace {

constexpr double LN2_HIGH = 6.93147180369123816490e-01;  // 0x3FE62E42FEE00000: its multiples by k are exact
constexpr double LN2_LOW = 1.90821492927058770002e-10;   // ln 2 - LN2_HIGH
constexpr double INVERSE_LN2 = 1.44269504088896338700e+00;
constexpr double ROUNDING = 6755399441055744.0;  // 1.5 * 2^52: adding it rounds to an integer

// e^x for |x| < 700: x = k ln 2 + r with |r| <= ln 2 / 2, e^r = 1 + 2 r / (2 - c(r)) with
// c(r) = r - r^2 (P1 + r^2 P2 + ...) from its minimax coefficients, then times 2^k through the exponent
// field.
constexpr double EP1 = 1.66666666666666019037e-01;
constexpr double EP2 = -2.77777777770155933842e-03;
constexpr double EP3 = 6.61375632143793436117e-05;
constexpr double EP4 = -1.65339022054652515390e-06;
constexpr double EP5 = 4.13813679705723846039e-08;

LANES_INLINE Lanes expLanes(const Lanes& x) {
  const Lanes rounding = splatLanes(ROUNDING);
  const Lanes shifted = ((x * splatLanes(INVERSE_LN2)) + rounding);
  const Lanes k = (shifted - rounding);  // x / ln 2 to the nearest integer
  const Lanes high = (x - (k * splatLanes(LN2_HIGH)));
  const Lanes low = (k * splatLanes(LN2_LOW));
  const Lanes r = (high - low);
  const Lanes t = (r * r);
  const Lanes p =
      (splatLanes(EP1) +
       (t * (splatLanes(EP2) + (t * (splatLanes(EP3) + (t * (splatLanes(EP4) + (t * splatLanes(EP5)))))))));
  const Lanes c = (r - (t * p));
  // 1 - ((low - r c / (2 - c)) - high), then times 2^k by adding k to the exponent field.
  const Lanes y = (splatLanes(1.0) - ((low - ((r * c) / (splatLanes(2.0) - c))) - high));
  const WordLanes integer = wordsOf(shifted) - wordsOf(rounding);
  return doublesOf(wordsOf(y) + (integer << 52));
}

// ln x for normal, positive, finite x: x = 2^k (1 + f) with 1 + f in [sqrt(2) / 2, sqrt(2)), s = f / (2 + f),
// and ln(1 + f) = 2 s + s R(s^2) from the minimax polynomial R; of the two ways to round that sum, the one
// fit for f's range is chosen per value.
constexpr double LG1 = 6.666666666666735130e-01;
constexpr double LG2 = 3.999999999940941908e-01;
constexpr double LG3 = 2.857142874366239149e-01;
constexpr double LG4 = 2.222219843214978396e-01;
constexpr double LG5 = 1.818357216161805012e-01;
constexpr double LG6 = 1.531383769920937332e-01;
constexpr double LG7 = 1.479819860511658591e-01;
constexpr double SMALLEST_NORMAL = 2.2250738585072014e-308;
constexpr double LARGEST_FINITE = 1.7976931348623157e308;
constexpr uint64_t MANTISSA = 0x000fffffffffffffULL;
constexpr uint64_t ONE_BITS = 0x3ff0000000000000ULL;

LANES_INLINE Lanes logLanes(const Lanes& x) {
  const WordLanes bits = wordsOf(x);
  const WordLanes mantissa = bits & MANTISSA;
  // Mantissas from sqrt(2) on are halved (exponent one up), so that 1 + f lies around 1.
  const WordLanes up = (mantissa + 0x00095f6400000000ULL) & 0x0010000000000000ULL;
  const WordLanes biasedK = (bits >> 52) + (up >> 52);  // k + 1023
  const Lanes f = (doublesOf(mantissa | (up ^ ONE_BITS)) - splatLanes(1.0));
  const Lanes rounding = splatLanes(ROUNDING);
  const Lanes dk = ((doublesOf(biasedK + wordsOf(rounding)) - rounding) - splatLanes(1023.0));
  const Lanes s = (f / (splatLanes(2.0) + f));
  const Lanes z = (s * s);
  const Lanes w = (z * z);
  const Lanes t1 = (w * (splatLanes(LG2) + (w * (splatLanes(LG4) + (w * splatLanes(LG6))))));
  const Lanes t2 =
      (z * (splatLanes(LG1) + (w * (splatLanes(LG3) + (w * (splatLanes(LG5) + (w * splatLanes(LG7))))))));
  const Lanes r = (t2 + t1);
  const Lanes hfsq = ((splatLanes(0.5) * f) * f);
  const Lanes high = (dk * splatLanes(LN2_HIGH));
  const Lanes low = (dk * splatLanes(LN2_LOW));
  const Lanes withSquare = (high - ((hfsq - ((s * (hfsq + r)) + low)) - f));
  const Lanes withoutSquare = (high - (((s * (f - r)) - low) - f));
  // The first form for mantissas 0x6147a ... 0x6b851 in their top 20 bits (those around sqrt(2)), compared
  // as the doubles 1 + mantissa.
  const Lanes unit = doublesOf(mantissa | ONE_BITS);
  const WordLanes middle =
      __builtin_bit_cast(WordLanes, unit >= splatLanes(__builtin_bit_cast(double, 0x3ff6147a00000000ULL))) &
      __builtin_bit_cast(WordLanes, unit < splatLanes(__builtin_bit_cast(double, 0x3ff6b85200000000ULL)));
  return selectLanes(middle, withSquare, withoutSquare);
}

// The two functions: which values the polynomial takes, the polynomial, and the library's function.
struct Exponential {
  static LANES_INLINE bool takes(double x) {
    return std::fabs(x) < FAST_EXP_LIMIT;  // not a number fails
  }
  static LANES_INLINE Lanes polynomial(const Lanes& x) {
    return expLanes(x);
  }
  static double library(double x) {
    return std::exp(x);
  }
};

struct Logarithm {
  static LANES_INLINE bool takes(double x) {
    return x >= SMALLEST_NORMAL && x <= LARGEST_FINITE;  // not a number fails
  }
  static LANES_INLINE Lanes polynomial(const Lanes& x) {
    return logLanes(x);
  }
  static double library(double x) {
    return std::log(x);
  }
};

// out[i] = f(x[i]) for i < count (a multiple of four) by the polynomial, two groups of four at a time: the
// polynomials' long chains of dependent operations overlap better. A function of its own, without calls,
// so that its constants stay in registers.
template <class Function>
LANES_INLINE void polynomialRun(const double* x, int count, double* out) {
  int i = 0;
  for (; i + 2 * LANE_COUNT <= count; i += 2 * LANE_COUNT) {
    const Lanes first = Function::polynomial(LOAD_LANES(x + i));
    const Lanes second = Function::polynomial(LOAD_LANES(x + i + LANE_COUNT));
    STORE_LANES(out + i, first);
    STORE_LANES(out + i + LANE_COUNT, second);
  }
  for (; i < count; i += LANE_COUNT) {
    STORE_LANES(out + i, Function::polynomial(LOAD_LANES(x + i)));
  }
}

KERNEL_TARGETS __attribute__((noinline)) void exponentialRun(const double* x, int count, double* out) {
  polynomialRun<Exponential>(x, count, out);
}

KERNEL_TARGETS __attribute__((noinline)) void logarithmRun(const double* x, int count, double* out) {
  polynomialRun<Logarithm>(x, count, out);
}

// out[i] = f(x[i]): a run of groups of four the polynomial takes through run, then one group or the last
// values through the library, and so on.
template <class Function>
LANES_INLINE void applyInRuns(const double* x, int count, double* out,
                              void (*run)(const double*, int, double*)) {
  int i = 0;
  while (i < count) {
    int end = i;
    while (end + LANE_COUNT <= count && Function::takes(x[end]) && Function::takes(x[end + 1]) &&
           Function::takes(x[end + 2]) && Function::takes(x[end + 3])) {
      end += LANE_COUNT;
    }
    if (end > i) {
      run(x + i, end - i, out + i);
      i = end;
    }
    for (const int last = std::min(i + LANE_COUNT, count); i < last; ++i) {
      out[i] = Function::library(x[i]);
    }
  }
}

}  // namespace

KERNEL_TARGETS void exponentials(const double* x, int count, double* out) {
  applyInRuns<Exponential>(x, count, out, exponentialRun);
}

KERNEL_TARGETS void logarithms(const double* x, int count, double* out) {
  applyInRuns<Logarithm>(x, count, out, logarithmRun);
}
