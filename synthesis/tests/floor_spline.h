#pragma once

#include <cmath>

#include "dsp/spline.h"

// The spline of block at absolute frame x read with std::floor, as the interpolation defines it: the plain
// form the fast readers are held against.
inline double floorSpline(double x, const SplineBlock& block) {
  const double floored = std::floor(x);
  const double t = x - floored;
  const int k = static_cast<int>(floored) - block.anchor + block.lead + block.origin;
  return ((t * block.cubic[k] + block.quadratic[k]) * t + block.linear[k]) * t + block.samples[k];
}
