#pragma once

#include <cmath>
#include <vector>

#include "dsp/spline.h"

// The plain forms of the spline in dsp/spline.h, for the tests.

// The natural cubic spline through y[0 ... n-1] (n >= 3) at knots 0 ... n-1 by the textbook tridiagonal
// solve (forward sweep, back substitution), with its own temporary arrays: linear, quadratic and cubic are
// sized to n here, with buildSplineCoefficients's layout (entry n-1 of linear and cubic 0, quadratic[0] =
// quadratic[n-1] = 0).
void plainSpline(const std::vector<double>& y, std::vector<double>& linear, std::vector<double>& quadratic,
                 std::vector<double>& cubic);

// The spline of block at absolute frame x read with std::floor, as the interpolation defines it: the plain
// form the fast readers are held against. The caller keeps x inside the block.
inline double floorSpline(double x, const SplineBlock& block) {
  const double floored = std::floor(x);
  const double t = x - floored;
  const int k = static_cast<int>(floored) - block.anchor + block.lead + block.origin;
  return ((t * block.cubic[k] + block.quadratic[k]) * t + block.linear[k]) * t + block.samples[k];
}
