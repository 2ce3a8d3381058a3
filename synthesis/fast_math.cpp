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

// The two functions: which values the polynomial takes, the polynomial, and the scalar function for the
// others.
struct Exponential {
  static LANES_INLINE bool takes(double x) {
    return std::fabs(x) < FAST_EXP_LIMIT;  // not a number fails
  }
  static LANES_INLINE Lanes polynomial(const Lanes& x) {
    return expLanes(x);
  }
  static double library(double x) {
    return portableExp(x);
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
    return portableLog(x);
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
// values through the scalar function, and so on.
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

namespace {

// A double-double value hi + lo with |lo| <= ulp(hi) / 2. The helpers below use only IEEE additions and
// multiplications in the order written (the build turns off contraction into fused multiply-adds).
struct Twofold {
  double hi = 0.0;
  double lo = 0.0;
};

// a + b exactly as hi + lo, for |a| >= |b| or a = 0.
Twofold quickSum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

// a + b exactly as hi + lo, any order of magnitude.
Twofold exactSum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

// a * b exactly as hi + lo (Dekker's product with Veltkamp's split; |a|, |b| below 2^996).
Twofold exactProduct(double a, double b) {
  constexpr double SPLITTER = 134217729.0;  // 2^27 + 1
  const double p = a * b;
  const double ca = SPLITTER * a;
  const double aHigh = ca - (ca - a);
  const double aLow = a - aHigh;
  const double cb = SPLITTER * b;
  const double bHigh = cb - (cb - b);
  const double bLow = b - bHigh;
  return {p, ((aHigh * bHigh - p) + aHigh * bLow + aLow * bHigh) + aLow * bLow};
}

Twofold twofoldSum(const Twofold& a, const Twofold& b) {
  const Twofold s = exactSum(a.hi, b.hi);
  return quickSum(s.hi, s.lo + (a.lo + b.lo));
}

Twofold twofoldProduct(const Twofold& a, const Twofold& b) {
  const Twofold p = exactProduct(a.hi, b.hi);
  return quickSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

// c[0] + x (c[1] + x (c[2] + ...)): the last tailCount coefficients (tail, highest degree last) in plain
// doubles, where their terms are too small for their rounding to matter, the first twofoldCount ones
// (twofold) in double-double.
Twofold twofoldPolynomial(const Twofold& x, const Twofold* twofold, int twofoldCount, const double* tail,
                          int tailCount) {
  double p = tail[tailCount - 1];
  for (int i = tailCount - 2; i >= 0; --i) {
    p = tail[i] + x.hi * p;
  }
  Twofold result{p, 0.0};
  for (int i = twofoldCount - 1; i >= 0; --i) {
    result = twofoldSum(twofold[i], twofoldProduct(x, result));
  }
  return result;
}

// 1/n! for n = 0 ... 5 in double-double, then for n = 6 ... 18 rounded (hi = 1/n! rounded to the nearest
// double, lo = the rest rounded, from exact rational arithmetic).
constexpr Twofold EXP_TWOFOLD[] = {{1.0, 0.0},
                                   {1.0, 0.0},
                                   {0.5, 0.0},
                                   {0x1.5555555555555p-3, 0x1.5555555555555p-57},
                                   {0x1.5555555555555p-5, 0x1.5555555555555p-59},
                                   {0x1.1111111111111p-7, 0x1.1111111111111p-63}};
constexpr double EXP_TAIL[] = {0x1.6c16c16c16c17p-10, 0x1.a01a01a01a01ap-13, 0x1.a01a01a01a01ap-16,
                               0x1.71de3a556c734p-19, 0x1.27e4fb7789f5cp-22, 0x1.ae64567f544e4p-26,
                               0x1.1eed8eff8d898p-29, 0x1.6124613a86d09p-33, 0x1.93974a8c07c9dp-37,
                               0x1.ae7f3e733b81fp-41, 0x1.ae7f3e733b81fp-45, 0x1.952c77030ad4ap-49,
                               0x1.6827863b97d97p-53};

// ln 2 in three parts: LN2_HIGH (32 significant bits, so that k LN2_HIGH is exact for |k| < 2^21), then
// the next 53 bits and the next again.
constexpr double LN2_MIDDLE = 0x1.a39ef35793c76p-33;
constexpr double LN2_LAST = 0x1.cc01f97b57a08p-87;
constexpr double LN2_TWOFOLD_HIGH = 0x1.62e42fefa39efp-1;  // ln 2 to the nearest double
constexpr double LN2_TWOFOLD_LOW = 0x1.abc9e3b39803fp-56;  // ln 2 - LN2_TWOFOLD_HIGH
constexpr double EXP_OVERFLOW = 709.79;                     // e^x is above the largest double beyond it
constexpr double EXP_UNDERFLOW = -745.2;                    // e^x rounds to 0 below it

double timesPowerOfTwo(double y, int k) {
  // y in [0.7, 1.5) times 2^k with k in -1080 ... 1025: by at most three exact or once-rounding steps.
  auto power = [](int e) { return __builtin_bit_cast(double, static_cast<uint64_t>(e + 1023) << 52); };
  if (k > 1000) {
    return (y * power(1000)) * power(k - 1000);
  }
  if (k < -1000) {
    // Into the normal range exactly, then one rounding into the subnormals.
    return (y * power(k + 1000)) * power(-1000);
  }
  return y * power(k);
}

// e^(x + xLow) for |xLow| <= ulp(x) / 2.
double twofoldExp(double x, double xLow) {
  if (!(x == x)) {
    return x;
  }
  if (x > EXP_OVERFLOW) {
    return __builtin_inf();
  }
  if (x < EXP_UNDERFLOW) {
    return 0.0;
  }
  const double shifted = (x * INVERSE_LN2) + ROUNDING;
  const double k = shifted - ROUNDING;  // x / ln 2 to the nearest integer, |k| <= 1076
  // r = x - k ln 2 in double-double, |r| <= 0.3466 + a little: the first step is exact.
  const Twofold middle = exactProduct(k, LN2_MIDDLE);
  Twofold r = exactSum(x - k * LN2_HIGH, -middle.hi);
  r = quickSum(r.hi, r.lo + ((xLow - middle.lo) - k * LN2_LAST));
  const Twofold y = twofoldPolynomial(r, EXP_TWOFOLD, 6, EXP_TAIL, 13);
  return timesPowerOfTwo(y.hi + y.lo, static_cast<int>(k));
}

// 2 / (2n + 1) for n = 0 ... 2 in double-double, then n = 3 ... 15 rounded: ln((1 + s) / (1 - s)) =
// 2 s (1 + s^2 / 3 + s^4 / 5 + ...).
constexpr Twofold LOG_TWOFOLD[] = {
    {2.0, 0.0}, {0x1.5555555555555p-1, 0x1.5555555555555p-55}, {0x1.999999999999ap-2, -0x1.999999999999ap-56}};
constexpr double LOG_TAIL[] = {0x1.2492492492492p-2, 0x1.c71c71c71c71cp-3, 0x1.745d1745d1746p-3,
                               0x1.3b13b13b13b14p-3, 0x1.1111111111111p-3, 0x1.e1e1e1e1e1e1ep-4,
                               0x1.af286bca1af28p-4, 0x1.8618618618618p-4, 0x1.642c8590b2164p-4,
                               0x1.47ae147ae147bp-4, 0x1.2f684bda12f68p-4, 0x1.1a7b9611a7b96p-4,
                               0x1.0842108421084p-4};

// pi / 2 in four parts of 53 bits each, 2 / pi rounded.
constexpr double HALF_PI_1 = 0x1.921fb54442d18p+0;
constexpr double HALF_PI_2 = 0x1.1a62633145c07p-54;
constexpr double HALF_PI_3 = -0x1.f1976b7ed8fbcp-110;
constexpr double HALF_PI_4 = 0x1.4cf98e804177dp-164;
constexpr double INVERSE_HALF_PI = 0x1.45f306dc9c883p-1;
constexpr double SINE_ARGUMENT_LIMIT = 0x1p60;  // k pi / 2 stays exact in the reduction below it

// (-1)^n / (2n + 1)! (sine) and (-1)^n / (2n)! (cosine): the terms the rounding of whose coefficients
// matters in double-double, the rest rounded (from the same exact rationals as above).
constexpr Twofold SIN_TWOFOLD[] = {{1.0, 0.0},
                                   {-0x1.5555555555555p-3, -0x1.5555555555555p-57},
                                   {0x1.1111111111111p-7, 0x1.1111111111111p-63}};
constexpr double SIN_TAIL[] = {-0x1.a01a01a01a01ap-13, 0x1.71de3a556c734p-19, -0x1.ae64567f544e4p-26,
                               0x1.6124613a86d09p-33, -0x1.ae7f3e733b81fp-41, 0x1.952c77030ad4ap-49,
                               -0x1.2f49b46814157p-57, 0x1.71b8ef6dcf572p-66, -0x1.761b41316381ap-75};
constexpr Twofold COS_TWOFOLD[] = {{1.0, 0.0},
                                   {-0.5, 0.0},
                                   {0x1.5555555555555p-5, 0x1.5555555555555p-59},
                                   {-0x1.6c16c16c16c17p-10, 0x1.f49f49f49f49fp-65}};
constexpr double COS_TAIL[] = {0x1.a01a01a01a01ap-16, -0x1.27e4fb7789f5cp-22, 0x1.1eed8eff8d898p-29,
                               -0x1.93974a8c07c9dp-37, 0x1.ae7f3e733b81fp-45, -0x1.6827863b97d97p-53,
                               0x1.e542ba4020225p-62, -0x1.0ce396db7f853p-70, 0x1.f2cf01972f578p-80};

// sin or cos of x: x = k pi / 2 + r with |r| <= pi / 4 + a little in double-double, then the series of sin r
// or cos r by the quadrant k mod 4.
double sineOrCosine(double x, bool cosine) {
  if (!(x - x == 0.0) || !(std::fabs(x) < SINE_ARGUMENT_LIMIT)) {
    return __builtin_nan("");  // infinities, not a number, and arguments too large to reduce
  }
  const double k = std::nearbyint(x * INVERSE_HALF_PI);
  Twofold r{x, 0.0};
  if (k != 0.0) {
    const Twofold first = exactProduct(k, HALF_PI_1);
    const Twofold second = exactProduct(k, HALF_PI_2);
    const Twofold third = exactProduct(k, HALF_PI_3);
    r = exactSum(x - first.hi, -first.lo);  // x - first.hi is exact: the two are within a factor of 2
    r = twofoldSum(r, {-second.hi, -second.lo});
    r = twofoldSum(r, {-third.hi, -third.lo - k * HALF_PI_4});
  }
  const Twofold square = twofoldProduct(r, r);
  const long long quadrant = (static_cast<long long>(std::fmod(k, 4.0)) + 4 + (cosine ? 1 : 0)) % 4;
  Twofold value;
  if (quadrant % 2 == 0) {
    value = twofoldProduct(r, twofoldPolynomial(square, SIN_TWOFOLD, 3, SIN_TAIL, 9));
  } else {
    value = twofoldPolynomial(square, COS_TWOFOLD, 4, COS_TAIL, 9);
  }
  const double result = value.hi + value.lo;
  return quadrant >= 2 ? -result : result;
}

}  // namespace

double portableExp(double x) {
  return twofoldExp(x, 0.0);
}

double portableLog(double x) {
  if (!(x > 0.0) || x > LARGEST_FINITE) {
    if (x == 0.0) {
      return -__builtin_inf();
    }
    return x > 0.0 ? x : __builtin_nan("");  // +inf, or negative values and not a number
  }
  int exponent = 0;
  if (x < SMALLEST_NORMAL) {
    x *= 0x1p54;  // subnormals into the normal range, exactly
    exponent = -54;
  }
  const uint64_t bits = __builtin_bit_cast(uint64_t, x);
  exponent += static_cast<int>(bits >> 52) - 1023;
  double m = __builtin_bit_cast(double, (bits & MANTISSA) | ONE_BITS);  // [1, 2)
  if (m > 1.4142135623730951) {
    m *= 0.5;
    ++exponent;
  }
  // ln m = 2 atanh(s), s = f / (2 + f) with f = m - 1 (exact): s in double-double.
  const double f = m - 1.0;
  const Twofold denominator = exactSum(2.0, f);
  const double s = f / denominator.hi;
  const Twofold back = exactProduct(s, denominator.hi);
  const double sLow = ((f - back.hi) - back.lo - s * denominator.lo) / denominator.hi;
  const Twofold sTwofold = quickSum(s, sLow);
  const Twofold series =
      twofoldProduct(sTwofold, twofoldPolynomial(twofoldProduct(sTwofold, sTwofold), LOG_TWOFOLD, 3, LOG_TAIL, 13));
  const double e = exponent;
  const Twofold scaled = twofoldSum(exactProduct(e, LN2_TWOFOLD_HIGH), {e * LN2_TWOFOLD_LOW, 0.0});
  const Twofold sum = twofoldSum(scaled, series);
  return sum.hi + sum.lo;
}

double portableSin(double x) {
  return sineOrCosine(x, false);
}

double portableCos(double x) {
  return sineOrCosine(x, true);
}

double portablePowerOfTen(double x) {
  constexpr double LN10_HIGH = 0x1.26bb1bbb55516p+1;
  constexpr double LN10_LOW = -0x1.f48ad494ea3e9p-53;
  if (!(x - x == 0.0)) {
    return x > 0.0 ? x : (x < 0.0 ? 0.0 : x);
  }
  if (x > 400.0 || x < -400.0) {
    return x > 0.0 ? __builtin_inf() : 0.0;
  }
  const Twofold product = exactProduct(x, LN10_HIGH);
  const Twofold z = quickSum(product.hi, product.lo + x * LN10_LOW);
  return twofoldExp(z.hi, z.lo);
}
