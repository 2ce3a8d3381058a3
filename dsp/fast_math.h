#pragma once

// Exponentials and logarithms of whole arrays, four values at a time by polynomials within 1 ulp of the
// library's functions, for the per-bin work of the formant filter.

constexpr double LOG_OF_TWO = 0x1.62e42fefa39efp-1;  // ln 2 rounded to the nearest double
constexpr double QUARTER_PI = 0x1.921fb54442d18p-1;  // pi / 4 rounded to the nearest double

// Exponents within +-this give finite, normal exponentials: the polynomial's range.
constexpr double FAST_EXP_LIMIT = 700.0;

// out[i] = e^x[i] for i = 0 ... count - 1.
//   x, out: count values each, caller-owned; out may be x
// Values with |x| < 700 go by the polynomial (the results are normal); the others, and groups holding any of
// them, through std::exp.
// Reference: std::exp; FastMath.ExponentialsAreWithinOneUlpOfTheLibrary holds them together within 1 ulp.
void exponentials(const double* x, int count, double* out);

// out[i] = ln x[i] for i = 0 ... count - 1.
//   x, out: count values each, caller-owned; out may be x
// Normal, positive, finite values go by the polynomial; the others, and groups holding any of them, through
// std::log.
// Reference: std::log; FastMath.LogarithmsAreWithinOneUlpOfTheLibrary holds them together within 1 ulp.
void logarithms(const double* x, int count, double* out);

// Single values, nearly correctly rounded and the same bits on every platform: each is computed in
// double-double arithmetic (about 2^-70 relative error before the last rounding) from IEEE additions,
// multiplications and divisions alone, with no call into the platform's math library, so that every number
// that reaches an output byte is the same whichever library the program is linked with. The result is the
// correctly rounded one except where the exact value lies within about 2^-17 units in the last place of a
// rounding boundary. The exponential, sine and cosine take a table-driven shortcut (about 20 ns) wherever
// its result is sure to round to the same double as the series alone, and the series (about 100 ns) for the
// rest, a few in a thousand: the bits are those of the series. For tables and per-note values, not for
// per-sample work.

// e^x.
//   x: any
// Returns +inf above 709.78, 0 below -745.14, subnormal results within one unit in the last place, not a
// number for not a number.
double portableExp(double x);

// ln x.
//   x: any, subnormal included
// Returns -inf for 0 (either sign), not a number for negative values and not a number, +inf for +inf.
double portableLog(double x);

// sin x and cos x.
//   x: [radians], reduced by pi/2 known to 217 bits
// Returns not a number for infinities, not a number and |x| >= 2^60. For |x| up to 2^30 the results hold the
// accuracy above (x very near a multiple of pi/2 may lose some); beyond that they lose accuracy but stay the
// same on every platform.
double portableSin(double x);
double portableCos(double x);

// 10^x.
//   x: any
// Computed as e^(x ln 10) with the product kept in double-double: results as portableExp.
double portablePowerOfTen(double x);

// The same functions by the series alone, never the shortcut: the same bits as the ones above for every
// argument, slower. For tests that check the shortcut against them.
// Reference of the shortcuts above: FastMath.ShortcutsGiveTheSeriesBits sweeps each against its series and
// holds them together bit for bit.
double seriesExp(double x);
double seriesSin(double x);
double seriesCos(double x);
double seriesPowerOfTen(double x);
