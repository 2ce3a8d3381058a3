#pragma once

// Exponentials and logarithms of whole arrays, four values at a time by polynomials within 1 ulp of the
// library's functions, for the per-bin work of the formant filter.

// Exponents within +-this give finite, normal exponentials: the polynomial's range.
constexpr double FAST_EXP_LIMIT = 700.0;

// out[i] = e^x[i] for i < count (x and out caller-owned; out may be x): values with |x| < 700 by the
// polynomial (the results are normal), the others, and groups holding any of them, through std::exp.
void exponentials(const double* x, int count, double* out);

// out[i] = ln x[i] for i < count (x and out caller-owned; out may be x): normal, positive, finite values by
// the polynomial, the others, and groups holding any of them, through std::log.
void logarithms(const double* x, int count, double* out);
