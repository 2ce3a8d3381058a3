// The split constants of ln 2 and 1 / ln 2 (LN2_HIGH, LN2_LOW, INVERSE_LN2) and the minimax coefficients
// EP1 ... EP5 and LG1 ... LG7 below are those published with fdlibm (e_exp.c: ln2HI[0], ln2LO[0], invln2,
// P1 ... P5; e_log.c: Lg1 ... Lg7), under this notice (also in LICENSE):
//
//   Copyright (C) 1993 by Sun Microsystems, Inc. All rights reserved.
//
//   Developed at SunPro, a Sun Microsystems, Inc. business.
//   Permission to use, copy, modify, and distribute this software is freely granted, provided that this
//   notice is preserved.
//
// The other constants and tables here are this file's own.

#include "dsp/fast_math.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dsp/lanes.h"

namespace {

// From fdlibm's e_exp.c (ln2HI[0], ln2LO[0], invln2); notice at the top of the file.
constexpr double LN2_HIGH = 6.93147180369123816490e-01;  // 0x3FE62E42FEE00000: its multiples by k are exact
constexpr double LN2_LOW = 1.90821492927058770002e-10;   // ln 2 - LN2_HIGH
constexpr double INVERSE_LN2 = 1.44269504088896338700e+00;
constexpr double ROUNDING = 6755399441055744.0;  // 1.5 * 2^52: adding it rounds to an integer

// e^x for |x| < 700: x = k ln 2 + r with |r| <= ln 2 / 2, e^r = 1 + 2 r / (2 - c(r)) with
// c(r) = r - r^2 (P1 + r^2 P2 + ...) from its minimax coefficients, then times 2^k through the exponent
// field. EP1 ... EP5: fdlibm's e_exp.c P1 ... P5 (notice at the top of the file).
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
// fit for f's range is chosen per value. LG1 ... LG7: fdlibm's e_log.c Lg1 ... Lg7 (notice at the top of the
// file).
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

KERNEL(void, exponentialRun, (x, count, out), const double* x, int count, double* out) {
  polynomialRun<Exponential>(x, count, out);
}

KERNEL(void, logarithmRun, (x, count, out), const double* x, int count, double* out) {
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

KERNEL(void, exponentials, (x, count, out), const double* x, int count, double* out) {
  applyInRuns<Exponential>(x, count, out, exponentialRun);
}

KERNEL(void, logarithms, (x, count, out), const double* x, int count, double* out) {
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

// e^(j / 64) for j = -24 ... 24 and sin(j / 64), cos(j / 64) for j = 0 ... 51, each as hi + lo: hi the value
// rounded to the nearest double, lo the rest rounded (from 80-digit decimal Taylor series, Python's decimal
// module; hi + lo within 2^-104 of the value).
constexpr int EXP_TABLE_MIDDLE = 24;  // entry of j = 0
constexpr Twofold EXP_TABLE[] = {
    {0x1.5fe4615e98e8fp-1, -0x1.5613923fd9eeep-55},  // -24
    {0x1.656f00bf5796ap-1, 0x1.93e6dd6872d13p-55},   // -23
    {0x1.6b0ff72deb89dp-1, -0x1.dabf5975c0c02p-57},  // -22
    {0x1.70c79eba33c07p-1, -0x1.58b71227465a1p-55},  // -21
    {0x1.769652df22f7ep-1, 0x1.3445f7544e0efp-57},   // -20
    {0x1.7c7c70887763cp-1, -0x1.09aa682553231p-60},  // -19
    {0x1.827a561889716p-1, -0x1.6b2eab63020c1p-57},  // -18
    {0x1.8890636e31f54p-1, 0x1.d9c29d8d982edp-56},   // -17
    {0x1.8ebef9eac820bp-1, -0x1.797d4686c5393p-57},  // -16
    {0x1.95067c78379f2p-1, 0x1.f483a3e8cd60fp-55},   // -15
    {0x1.9b674f8f2f3d8p-1, -0x1.51bfdbb129094p-55},  // -14
    {0x1.a1e1d93d687d0p-1, 0x1.e3a6bdaece8f9p-58},   // -13
    {0x1.a876812c0877cp-1, -0x1.fd36226fadd44p-56},  // -12
    {0x1.af25b0a61a7b5p-1, -0x1.676a52a1a618bp-55},  // -11
    {0x1.b5efd29f24c26p-1, 0x1.3d5fd7d70a5edp-56},   // -10
    {0x1.bcd553b9d7b62p-1, 0x1.6ad4c353465b0p-61},   // -9
    {0x1.c3d6a24ed8222p-1, -0x1.e1e0a76cb0685p-55},  // -8
    {0x1.caf42e73a4c7ep-1, -0x1.b5beee8bcee31p-55},  // -7
    {0x1.d22e6a0197c03p-1, -0x1.32ae7bdaf1116p-55},  // -6
    {0x1.d985c89d041a3p-1, 0x1.8798de3138a56p-57},   // -5
    {0x1.e0fabfbc702a4p-1, -0x1.8d0e700fcfb65p-56},  // -4
    {0x1.e88dc6afecfc0p-1, -0x1.38e62149c16e2p-55},  // -3
    {0x1.f03f56a88b5d8p-1, -0x1.bad3fd501a227p-55},  // -2
    {0x1.f80feabfeefa5p-1, -0x1.b60bbd08aac55p-55},  // -1
    {0x1.0000000000000p+0, 0x0.0p+0},                // 0
    {0x1.04080ab55de39p+0, 0x1.7ab864b3e9045p-56},   // 1
    {0x1.08205601127edp+0, -0x1.9c7d0bdf15160p-54},  // 2
    {0x1.0c49236829e8cp+0, -0x1.eb6980ce14da7p-55},  // 3
    {0x1.1082b577d34edp+0, 0x1.f56c680678897p-54},   // 4
    {0x1.14cd4fc989cd6p+0, 0x1.1557a8671b89ep-54},   // 5
    {0x1.192937074e0cdp+0, 0x1.a24f46336ea04p-54},   // 6
    {0x1.1d96b0eff0e79p+0, 0x1.e8ac7a4d3206cp-55},   // 7
    {0x1.2216045b6f5cdp+0, -0x1.8c4a5df1ec7e5p-58},  // 8
    {0x1.26a7793f60164p+0, 0x1.5aeb9860044d0p-55},   // 9
    {0x1.2b4b58b372c79p+0, 0x1.404dd9f031676p-54},   // 10
    {0x1.3001ecf601af7p+0, 0x1.7ab912c69ffebp-61},   // 11
    {0x1.34cb8170b5835p+0, 0x1.6a7062465be33p-55},   // 12
    {0x1.39a862bd3c106p+0, 0x1.7dd1a79cbd0fcp-54},   // 13
    {0x1.3e98deaa11dccp+0, -0x1.5722108fefcffp-54},  // 14
    {0x1.439d443f5f159p+0, -0x1.1c5b2e8735a43p-56},  // 15
    {0x1.48b5e3c3e8186p+0, 0x1.9d9ef0eda6eabp-54},   // 16
    {0x1.4de30ec211e60p+0, 0x1.3b5223eca1712p-56},   // 17
    {0x1.5325180cfacf7p+0, 0x1.b28b660a648dap-54},   // 18
    {0x1.587c53c5a7af0p+0, 0x1.3b0e93c017937p-55},   // 19
    {0x1.5de9176045ff5p+0, 0x1.da89923298baap-55},   // 20
    {0x1.636bb9a983258p+0, 0x1.349cc31f7248dp-54},   // 21
    {0x1.690492cbf9433p+0, -0x1.812833f7d6e43p-55},  // 22
    {0x1.6eb3fc55b1e76p+0, -0x1.2d8a6cc888d03p-54},  // 23
    {0x1.747a513dbef6ap+0, 0x1.88d1e2d966c25p-54},   // 24
};
struct SineAndCosine {
  Twofold sine;
  Twofold cosine;
};
constexpr SineAndCosine SINE_TABLE[] = {
    {{0x0.0p+0, 0x0.0p+0}, {0x1.0000000000000p+0, 0x0.0p+0}},                                          // 0
    {{0x1.fffaaaaeeeed5p-7, -0x1.2ab639a9f0776p-63}, {0x1.fff000155549fp-1, 0x1.28a28a03a5ef3p-55}},   // 1
    {{0x1.ffeaaaeeee86fp-6, -0x1.cd406fb224ae2p-60}, {0x1.ffc00155527d3p-1, -0x1.3b54492d89b5bp-55}},  // 2
    {{0x1.7fdc01032fba9p-5, -0x1.599bdf46e997ap-59}, {0x1.ff7006bfdf99fp-1, -0x1.8b3b560648d5fp-56}},  // 3
    {{0x1.ffaaaeeed4edbp-5, -0x1.2d16d32684b69p-59}, {0x1.ff0015549f4d3p-1, 0x1.328387b99426fp-55}},   // 4
    {{0x1.3facb12d1755bp-4, -0x1.921915299468bp-58}, {0x1.fe7034129ef6fp-1, -0x1.cbf4337c96f97p-57}},  // 5
    {{0x1.7f701032550e4p-4, 0x1.afc2d1800501ap-60}, {0x1.fdc06bf7e6b9bp-1, 0x1.31902b535f8dbp-55}},    // 6
    {{0x1.bf1b78568391dp-4, 0x1.e91841dea4cc8p-58}, {0x1.fcf0c800e99b1p-1, 0x1.ea3d786d186acp-57}},    // 7
    {{0x1.feaaeee86ee36p-4, -0x1.afcb2bcc6f03bp-59}, {0x1.fc015527d5bd3p-1, 0x1.b68f35094efb8p-55}},   // 8
    {{0x1.1f0d3d7afceafp-3, -0x1.6ef95099769a5p-57}, {0x1.faf22263c4bd3p-1, -0x1.52ace133a2769p-58}},  // 9
    {{0x1.3eb312c5d66cbp-3, 0x1.47d666b66cb91p-57}, {0x1.f9c340a7cc428p-1, 0x1.c5b6b063b7462p-55}},    // 10
    {{0x1.5e44fcfa126f3p-3, -0x1.6f443063f89b6p-57}, {0x1.f874c2e1eecf6p-1, -0x1.c6514e1332b16p-55}},  // 11
    {{0x1.7dc102fbaf2b5p-3, 0x1.5ab50e23c97c3p-59}, {0x1.f706bdf9ece1cp-1, -0x1.698c80c36dcb4p-55}},   // 12
    {{0x1.9d252d0cec312p-3, 0x1.9c43d80b1137dp-58}, {0x1.f57948cff6797p-1, 0x1.e3a0d3e03b1d4p-57}},    // 13
    {{0x1.bc6f84edc6199p-3, 0x1.9c1a56a7b0cabp-57}, {0x1.f3cc7c3b3d16ep-1, -0x1.21a3ad28a3494p-57}},   // 14
    {{0x1.db9e15fb5a5d0p-3, -0x1.32e20d6cc6fc2p-57}, {0x1.f20073086649fp-1, 0x1.b940416c1984bp-56}},   // 15
    {{0x1.faaeed4f31577p-3, -0x1.15d88508e32b8p-57}, {0x1.f01549f7deea1p-1, 0x1.d3c1e99e5cafdp-55}},   // 16
    {{0x1.0cd00cef36436p-2, -0x1.9fb0a0c93e2b4p-56}, {0x1.ee0b1fbc0f11cp-1, -0x1.bfd2380bbc3b1p-59}},  // 17
    {{0x1.1c37d64c6b876p-2, 0x1.46076fe0dcff4p-56}, {0x1.ebe214f76efa8p-1, -0x1.02f9f12ba543ep-55}},   // 18
    {{0x1.2b8ddc43eb49fp-2, 0x1.1553899f2d807p-57}, {0x1.e99a4c3a7cd83p-1, -0x1.2264b1bc53ce8p-55}},   // 19
    {{0x1.3ad129769d3d8p-2, 0x1.03d550487839ap-63}, {0x1.e733ea0193d40p-1, -0x1.6428b3546ce13p-55}},   // 20
    {{0x1.4a00c9b0f3d20p-2, 0x1.823ba6bb08eadp-56}, {0x1.e4af14b2a449cp-1, -0x1.68ca02e8a6833p-55}},   // 21
    {{0x1.591bc9fa2f597p-2, 0x1.7c74bac3fe0cbp-57}, {0x1.e20bf49acd6c1p-1, -0x1.660aec7ef636bp-58}},   // 22
    {{0x1.682138a38d7f7p-2, -0x1.d889202444aadp-56}, {0x1.df4ab3ebd875ep-1, -0x1.e2d8a7e6736c4p-55}},  // 23
    {{0x1.7710255764214p-2, -0x1.6ead7314bb6cep-57}, {0x1.dc6b7eb995912p-1, 0x1.4b364776dcd35p-58}},   // 24
    {{0x1.85e7a12826949p-2, 0x1.8a40e9b5face0p-56}, {0x1.d96e82f71a9dcp-1, 0x1.ff61bd5d2039dp-55}},    // 25
    {{0x1.94a6be9f546c5p-2, -0x1.69ce13e683f58p-56}, {0x1.d653f073e4040p-1, -0x1.76236434bec37p-55}},  // 26
    {{0x1.a34c91cc50ccap-2, -0x1.a310e3b50cecdp-58}, {0x1.d31bf8d8d7c06p-1, 0x1.e60dd3089cbddp-56}},   // 27
    {{0x1.b1d8305321617p-2, -0x1.ae242cb99f519p-56}, {0x1.cfc6cfa52ad9fp-1, 0x1.8b5b5508f2a0dp-55}},   // 28
    {{0x1.c048b17b140a3p-2, 0x1.19fe6757e9fa7p-57}, {0x1.cc54aa2b2972ep-1, 0x1.4ee162ba83a98p-57}},    // 29
    {{0x1.ce9d2e3d4a51fp-2, -0x1.2fc8a12dae298p-57}, {0x1.c8c5bf8ce1a84p-1, 0x1.ab3d1a1590123p-56}},   // 30
    {{0x1.dcd4c15329c9ap-2, 0x1.0d4c6e171fd9ap-56}, {0x1.c51a48b8b175ep-1, -0x1.1bbb43b9aa880p-57}},   // 31
    {{0x1.eaee8744b05f0p-2, -0x1.789b43c9b027dp-58}, {0x1.c1528065b7d50p-1, -0x1.892111312e828p-55}},  // 32
    {{0x1.f8e99e76abc97p-2, 0x1.9d950af2d00a3p-58}, {0x1.bd6ea310294f5p-1, 0x1.31bbcc88c109dp-56}},    // 33
    {{0x1.0362939c69955p-1, -0x1.2d8cd78397b01p-55}, {0x1.b96eeef58840ep-1, 0x1.45a3cc78fade0p-58}},   // 34
    {{0x1.0a4021e9e1001p-1, -0x1.6f643a13914f6p-55}, {0x1.b553a410c104ep-1, 0x1.8ff7947027a15p-58}},   // 35
    {{0x1.110d0c4b69c3bp-1, 0x1.d918998809981p-55}, {0x1.b11d04162a4c6p-1, 0x1.1dd561efbc0c2p-56}},    // 36
    {{0x1.17c8e5f2eedb0p-1, 0x1.35e57102e2488p-57}, {0x1.accb526f69de5p-1, 0x1.8fb6a8dd6b6ccp-55}},    // 37
    {{0x1.1e7343236574cp-1, 0x1.22a3fa4f41d5ap-56}, {0x1.a85ed4373e02dp-1, 0x1.9be06385ec792p-57}},    // 38
    {{0x1.250bb93788bbbp-1, 0x1.ea3d02457bccep-56}, {0x1.a3d7d0352bdcfp-1, -0x1.68dbaeca19669p-55}},   // 39
    {{0x1.2b91dea88421ep-1, -0x1.fa371db216ab0p-55}, {0x1.9f368ed912f85p-1, -0x1.1d200c5791606p-55}},  // 40
    {{0x1.32054b148bc4fp-1, 0x1.f6b42095a135bp-55}, {0x1.9a7b5a36a6514p-1, 0x1.722cfcc9fa7a9p-55}},    // 41
    {{0x1.386597456282bp-1, -0x1.10fada93b07a8p-56}, {0x1.95a67e00cb1fdp-1, -0x1.0befda21f862dp-55}},  // 42
    {{0x1.3eb25d36cd53ap-1, -0x1.be570e1570fc0p-58}, {0x1.90b84784ddaf7p-1, -0x1.0feb10ab93b87p-56}},  // 43
    {{0x1.44eb381cf386bp-1, -0x1.3ed6c1e6a5505p-55}, {0x1.8bb105a5dc900p-1, 0x1.863e03e9474c1p-55}},   // 44
    {{0x1.4b0fc46aab761p-1, 0x1.0da05738cc59cp-61}, {0x1.869108d77a6c6p-1, 0x1.338ffe2bfe9ddp-56}},    // 45
    {{0x1.511f9fd7b351cp-1, -0x1.5c0e861c48831p-55}, {0x1.8158a31916d5dp-1, -0x1.de8b90b8228dep-57}},  // 46
    {{0x1.571a6966d59b3p-1, 0x1.c843b4d0fb197p-58}, {0x1.7c0827f09e54fp-1, -0x1.c73d6d72aee68p-57}},   // 47
    {{0x1.5cffc16bf8f0dp-1, 0x1.96cb370eb578ap-55}, {0x1.769fec655211fp-1, -0x1.827d5cf8c68c5p-57}},   // 48
    {{0x1.62cf49921ac79p-1, -0x1.edd9855b6241ap-55}, {0x1.712046fa77678p-1, 0x1.425b0a5029c81p-55}},   // 49
    {{0x1.6888a4e134b2fp-1, -0x1.6b7d37644d5e6p-55}, {0x1.6b898fa9efb5dp-1, 0x1.15ac786ccf4b2p-56}},   // 50
    {{0x1.6e2b77c40bde1p-1, -0x1.0e729857fad53p-56}, {0x1.65dc1fdeb8cbap-1, -0x1.97c1b47337c77p-58}},  // 51
};

// Whether the approximation hi + lo (normalised: hi = hi + lo rounded) of a value lies so far from the
// rounding boundaries on either side of hi, more than 2^-10 units in the last place of hi, that the value
// rounds to hi when the two differ by less than 2^-63 |hi|. Below 2^-959 or beyond the normal range: no.
bool roundsClearly(const Twofold& v) {
  const uint64_t bits = __builtin_bit_cast(uint64_t, v.hi) & 0x7fffffffffffffffULL;
  const uint64_t exponentField = bits >> 52;
  if (exponentField < 64 || exponentField > 2046) {
    return false;
  }
  // A power of two has the boundary below it half as far away: the nearer one counts.
  double unit = __builtin_bit_cast(double, (exponentField - 52) << 52);
  if ((bits & MANTISSA) == 0) {
    unit *= 0.5;
  }
  return std::fabs(v.lo) < unit * (0.5 - 0x1p-10);
}

// e^r for r = hi + lo (|r| <= 0.35) within about 2^-72 |e^r|: e^(j / 64) from the table times e^t for
// t = r - j / 64 (|t| <= 1 / 128 + a little), e^t = 1 + t + t^2 / 2 + t^3 (1 / 6 + t / 24 + ... + t^5 / 8!)
// with the first three terms in double-double.
Twofold tableExp(const Twofold& r) {
  const double j = (r.hi * 64.0 + ROUNDING) - ROUNDING;
  const double t = r.hi - j * 0x1p-6;  // exact: t and r.hi are multiples of ulp(r.hi) and |t| <= 2^-7
  const Twofold square = exactProduct(t, t);
  const Twofold halfSquare{0.5 * square.hi, 0.5 * (square.lo + 2.0 * t * r.lo)};
  const double tail =
      ((t * t) * t) *
      (0x1.5555555555555p-3 +
       t * (0x1.5555555555555p-5 +
            t * (0x1.1111111111111p-7 +
                 t * (0x1.6c16c16c16c17p-10 + t * (0x1.a01a01a01a01ap-13 + t * 0x1.a01a01a01a01ap-16)))));
  const Twofold linear = exactSum(t, halfSquare.hi);
  const double low = ((r.lo + halfSquare.lo) + tail) + linear.lo;
  const Twofold one = quickSum(1.0, linear.hi);
  const Twofold et = quickSum(one.hi, one.lo + low);
  return twofoldProduct(EXP_TABLE[static_cast<int>(j) + EXP_TABLE_MIDDLE], et);
}

// sin r or cos r for r = hi + lo (|r| <= pi / 4 + a little) within about 2^-67 |sin r| or |cos r|: for a =
// |r| = j / 64 + t (|t| <= 1 / 128 + a little), sin a = sin(j / 64) cos t + cos(j / 64) sin t and cos a =
// cos(j / 64) cos t - sin(j / 64) sin t from the table and the short series of sin t and cos t.
Twofold tableSineOrCosine(const Twofold& r, bool cosine) {
  const bool negative = r.hi < 0.0;
  const double aHigh = negative ? -r.hi : r.hi;
  const double aLow = negative ? -r.lo : r.lo;
  const double j = (aHigh * 64.0 + ROUNDING) - ROUNDING;
  const double t = aHigh - j * 0x1p-6;  // exact, as in tableExp
  const Twofold productSquare = exactProduct(t, t);
  const double square = productSquare.hi;
  const double squareLow = productSquare.lo + 2.0 * t * aLow;
  const double sineTail =
      (t * square) *
      (-0x1.5555555555555p-3 +
       square * (0x1.1111111111111p-7 +
                 square * (-0x1.a01a01a01a01ap-13 +
                           square * (0x1.71de3a556c734p-19 + square * -0x1.ae64567f544e4p-26))));
  const Twofold sineT = quickSum(t, aLow + sineTail);
  const double cosineTail =
      (square * square) *
      (0x1.5555555555555p-5 + square * (-0x1.6c16c16c16c17p-10 +
                                        square * (0x1.a01a01a01a01ap-16 + square * -0x1.27e4fb7789f5cp-22)));
  const Twofold one = quickSum(1.0, -0.5 * square);
  const Twofold cosineT = quickSum(one.hi, one.lo + (cosineTail - 0.5 * squareLow));
  Twofold value;
  if (j == 0.0) {
    value = cosine ? cosineT : sineT;
  } else {
    const SineAndCosine& entry = SINE_TABLE[static_cast<int>(j)];
    if (cosine) {
      const Twofold part = twofoldProduct(entry.sine, sineT);
      value = twofoldSum(twofoldProduct(entry.cosine, cosineT), {-part.hi, -part.lo});
    } else {
      value = twofoldSum(twofoldProduct(entry.sine, cosineT), twofoldProduct(entry.cosine, sineT));
    }
  }
  if (negative && !cosine) {
    return {-value.hi, -value.lo};
  }
  return value;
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
constexpr double EXP_OVERFLOW = 709.79;                    // e^x is above the largest double beyond it
constexpr double EXP_UNDERFLOW = -745.2;                   // e^x rounds to 0 below it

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

// e^(x + xLow) for |xLow| <= ulp(x) / 2: by the table where its result is sure to round as the series' does
// (withTable), otherwise by the series.
double twofoldExp(double x, double xLow, bool withTable) {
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
  if (withTable && k >= -1000.0 && k <= 1000.0) {  // normal results, scaled exactly
    const Twofold y = tableExp(r);
    if (roundsClearly(y)) {
      return timesPowerOfTwo(y.hi, static_cast<int>(k));
    }
  }
  const Twofold y = twofoldPolynomial(r, EXP_TWOFOLD, 6, EXP_TAIL, 13);
  return timesPowerOfTwo(y.hi + y.lo, static_cast<int>(k));
}

// 2 / (2n + 1) for n = 0 ... 2 in double-double, then n = 3 ... 15 rounded: ln((1 + s) / (1 - s)) =
// 2 s (1 + s^2 / 3 + s^4 / 5 + ...).
constexpr Twofold LOG_TWOFOLD[] = {{2.0, 0.0},
                                   {0x1.5555555555555p-1, 0x1.5555555555555p-55},
                                   {0x1.999999999999ap-2, -0x1.999999999999ap-56}};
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
constexpr double SIN_TAIL[] = {-0x1.a01a01a01a01ap-13, 0x1.71de3a556c734p-19,  -0x1.ae64567f544e4p-26,
                               0x1.6124613a86d09p-33,  -0x1.ae7f3e733b81fp-41, 0x1.952c77030ad4ap-49,
                               -0x1.2f49b46814157p-57, 0x1.71b8ef6dcf572p-66,  -0x1.761b41316381ap-75};
constexpr Twofold COS_TWOFOLD[] = {{1.0, 0.0},
                                   {-0.5, 0.0},
                                   {0x1.5555555555555p-5, 0x1.5555555555555p-59},
                                   {-0x1.6c16c16c16c17p-10, 0x1.f49f49f49f49fp-65}};
constexpr double COS_TAIL[] = {0x1.a01a01a01a01ap-16,  -0x1.27e4fb7789f5cp-22, 0x1.1eed8eff8d898p-29,
                               -0x1.93974a8c07c9dp-37, 0x1.ae7f3e733b81fp-45,  -0x1.6827863b97d97p-53,
                               0x1.e542ba4020225p-62,  -0x1.0ce396db7f853p-70, 0x1.f2cf01972f578p-80};

// sin or cos of x: x = k pi / 2 + r with |r| <= pi / 4 + a little in double-double, then sin r or cos r by
// the quadrant k mod 4, from the table where its result is sure to round as the series' does (withTable),
// otherwise from the series.
double sineOrCosine(double x, bool cosine, bool withTable) {
  if (!(x - x == 0.0) || !(std::fabs(x) < SINE_ARGUMENT_LIMIT)) {
    return __builtin_nan("");  // infinities, not a number, and arguments too large to reduce
  }
  // x / (pi / 2) to the nearest integer (even on ties, as std::nearbyint), by the addition below 2^51.
  const double quotient = x * INVERSE_HALF_PI;
  const double k = std::fabs(quotient) < 0x1p51 ? (quotient + ROUNDING) - ROUNDING : std::nearbyint(quotient);
  Twofold r{x, 0.0};
  if (k != 0.0) {
    const Twofold first = exactProduct(k, HALF_PI_1);
    const Twofold second = exactProduct(k, HALF_PI_2);
    const Twofold third = exactProduct(k, HALF_PI_3);
    r = exactSum(x - first.hi, -first.lo);  // x - first.hi is exact: the two are within a factor of 2
    r = twofoldSum(r, {-second.hi, -second.lo});
    r = twofoldSum(r, {-third.hi, -third.lo - k * HALF_PI_4});
  }
  // k mod 4 (|k| < 2^60 fits), one on for the cosine.
  const long long quadrant = (static_cast<long long>(k) + (cosine ? 1 : 0)) & 3;
  if (withTable && std::fabs(r.hi) < 0.8) {  // the table's reach; beyond 2^30, r may lie further out
    const Twofold value = tableSineOrCosine(r, quadrant % 2 != 0);
    if (roundsClearly(value)) {
      return quadrant >= 2 ? -value.hi : value.hi;
    }
  }
  const Twofold square = twofoldProduct(r, r);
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
  return twofoldExp(x, 0.0, true);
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
  const Twofold series = twofoldProduct(
      sTwofold, twofoldPolynomial(twofoldProduct(sTwofold, sTwofold), LOG_TWOFOLD, 3, LOG_TAIL, 13));
  const double e = exponent;
  const Twofold scaled = twofoldSum(exactProduct(e, LN2_TWOFOLD_HIGH), {e * LN2_TWOFOLD_LOW, 0.0});
  const Twofold sum = twofoldSum(scaled, series);
  return sum.hi + sum.lo;
}

double portableSin(double x) {
  return sineOrCosine(x, false, true);
}

double portableCos(double x) {
  return sineOrCosine(x, true, true);
}

namespace {

double powerOfTen(double x, bool withTable) {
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
  return twofoldExp(z.hi, z.lo, withTable);
}

}  // namespace

double portablePowerOfTen(double x) {
  return powerOfTen(x, true);
}

double seriesExp(double x) {
  return twofoldExp(x, 0.0, false);
}

double seriesSin(double x) {
  return sineOrCosine(x, false, false);
}

double seriesCos(double x) {
  return sineOrCosine(x, true, false);
}

double seriesPowerOfTen(double x) {
  return powerOfTen(x, false);
}
