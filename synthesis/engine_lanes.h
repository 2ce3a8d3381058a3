#pragma once

#include "dsp/fast_math.h"
#include "dsp/lanes.h"
#include "dsp/spline.h"

// Four-lane forms of the engine's per-sample primitives, for its kernels (defined with KERNEL). Each
// lane goes through the same operations as the scalar form, so the results are the same bits.

// The spline of view at four positions.
//   t: each lane's fraction within its segment
//   floor: each lane's segment, starting at the knot of that frame [input frames, a whole number]
// Returns the four spline values. Four knots in a row (positions about a frame apart, as the breath readers'
// at their natural speed are) are read as vectors, others one value at a time. Measured gain (callgrind
// instructions of whole runs of the demo voice without it, for the demo note / the demo bend / the demo note
// lengthened to 3000 ms): the vector reads 0.8 % / 5.6 % / 13.1 %.
LANES_INLINE Lanes evaluateSegmentsLanes(const Lanes& t, const Lanes& floor, const SplineView& view) {
  const WordLanes inRow =
      __builtin_bit_cast(WordLanes, (floor - splatLanes(floor[0])) == Lanes{0.0, 1.0, 2.0, 3.0});
  if (allLanesSet(inRow)) {
    const int j = static_cast<int>(floor[0]) + view.knotOffset;
    return ((t * LOAD_LANES(view.cubic + j) + LOAD_LANES(view.quadratic + j)) * t +
            LOAD_LANES(view.linear + j)) *
               t +
           LOAD_LANES(view.samples + j);
  }
  const IndexLanes k = __builtin_convertvector(floor, IndexLanes) + view.knotOffset;
  const Lanes cubic = Lanes{view.cubic[k[0]], view.cubic[k[1]], view.cubic[k[2]], view.cubic[k[3]]};
  const Lanes quadratic =
      Lanes{view.quadratic[k[0]], view.quadratic[k[1]], view.quadratic[k[2]], view.quadratic[k[3]]};
  const Lanes linear = Lanes{view.linear[k[0]], view.linear[k[1]], view.linear[k[2]], view.linear[k[3]]};
  const Lanes samples = Lanes{view.samples[k[0]], view.samples[k[1]], view.samples[k[2]], view.samples[k[3]]};
  return ((t * cubic + quadratic) * t + linear) * t + samples;
}

// floor(x) of four values.
//   x: 0 <= x < 2^52
// Adding and subtracting 2^52 rounds x to a whole number, one less where that rounded up. Cheaper than the
// conversions to and from integers.
LANES_INLINE Lanes floorOfPositiveLanes(const Lanes& x) {
  const Lanes shift = splatLanes(4503599627370496.0);
  const Lanes rounded = ((x + shift) - shift);
  return rounded - selectLanes(__builtin_bit_cast(WordLanes, rounded > x), splatLanes(1.0), splatLanes(0.0));
}

// evaluateSpline at four positions.
//   x: positions, each valid for view and not negative
LANES_INLINE Lanes evaluateSplineLanes(const Lanes& x, const SplineView& view) {
  const Lanes floor = floorOfPositiveLanes(x);
  return evaluateSegmentsLanes(x - floor, floor, view);
}

// evaluateSplineChecked at four positions.
//   x: positions, any values (not a number included)
// Returns the spline's values, 0.0 in the lanes whose position is not valid for view.
LANES_INLINE Lanes evaluateSplineCheckedLanes(const Lanes& x, const SplineView& view) {
  const WordLanes inside = __builtin_bit_cast(WordLanes, x >= splatLanes(view.first)) &
                           __builtin_bit_cast(WordLanes, x < splatLanes(view.end));
  const Lanes safe = selectLanes(inside, x, splatLanes(view.first));
  // The floor: truncation, one less for a negative position with a fraction (x - (trunc(x) - 1) rounds like
  // the scalar form's (x - trunc(x)) + 1).
  Lanes floor = __builtin_convertvector(__builtin_convertvector(safe, IndexLanes), Lanes);
  floor = floor - selectLanes(__builtin_bit_cast(WordLanes, safe < floor), splatLanes(1.0), splatLanes(0.0));
  return selectLanes(inside, evaluateSegmentsLanes(safe - floor, floor, view), splatLanes(0.0));
}

// evaluateSplineLanes, or evaluateSplineCheckedLanes when checkedReads.
template <bool checkedReads>
LANES_INLINE Lanes readSplineLanes(const Lanes& x, const SplineView& view) {
  if constexpr (checkedReads) {
    return evaluateSplineCheckedLanes(x, view);
  } else {
    return evaluateSplineLanes(x, view);
  }
}

// The sine series of halfTurnCosineLanes.
//   a: four angles [radians], pi/4 < a <= 3 pi/4
// Returns cos(a) = sin(pi/2 - a).
LANES_INLINE Lanes halfTurnSineSide(const Lanes& a) {
  const Lanes b = ((splatLanes(1.5707963267948966) - a) + splatLanes(6.123233995736766e-17));
  const Lanes z = (b * b);
  Lanes p = splatLanes(2.8114572543455206e-15);
  p = ((p * z) - splatLanes(7.647163731819816e-13));
  p = ((p * z) + splatLanes(1.6059043836821613e-10));
  p = ((p * z) - splatLanes(2.505210838544172e-08));
  p = ((p * z) + splatLanes(2.7557319223985893e-06));
  p = ((p * z) - splatLanes(0.0001984126984126984));
  p = ((p * z) + splatLanes(0.008333333333333333));
  p = ((p * z) - splatLanes(0.16666666666666666));
  return (b + (b * (z * p)));
}

// The cosine series of halfTurnCosineLanes.
//   a: four angles [radians], a <= pi/4, or a > 3 pi/4 in the lanes of farSide
// Returns cos(a), computed as -cos(pi - a) where farSide.
LANES_INLINE Lanes halfTurnCosineSide(const Lanes& a, const WordLanes& farSide) {
  const Lanes c =
      selectLanes(farSide, ((splatLanes(3.1415926535897931) - a) + splatLanes(1.2246467991473532e-16)), a);
  const Lanes sign = selectLanes(farSide, splatLanes(-1.0), splatLanes(1.0));
  const Lanes y = (c * c);
  Lanes q = splatLanes(4.779477332387385e-14);
  q = ((q * y) - splatLanes(1.1470745597729725e-11));
  q = ((q * y) + splatLanes(2.08767569878681e-09));
  q = ((q * y) - splatLanes(2.755731922398589e-07));
  q = ((q * y) + splatLanes(2.48015873015873e-05));
  q = ((q * y) - splatLanes(0.001388888888888889));
  q = ((q * y) + splatLanes(0.041666666666666664));
  q = ((q * y) - splatLanes(0.5));
  return (sign * (splatLanes(1.0) + (y * q)));
}

// cos(x) of the four values x.
//   x: [radians], any value (not a number included)
// Returns within 2^-53 of std::cos(x) for |x| <= 3.2, plain std::cos elsewhere. The raised-cosine weights of
// the engine and of the breath readers use it: their arguments lie in [-pi, pi], and a weight
// 0.5 -+ 0.5 cos differs from the one std::cos gives by at most one unit in the last place of 0.5.
// |x| is folded to at most pi/4 (the subtractions are exact; the low parts of pi/2 and pi restore the rest),
// then the Taylor series of cos to degree 16 or of sin to degree 17, whose truncation is below 5e-17 there,
// each lane taking the one its value calls for. The weights' arguments move slowly from sample to sample, so
// the four lanes mostly call for the same series: only that one is computed then.
LANES_INLINE Lanes halfTurnCosineLanes(const Lanes& x) {
  const Lanes a = absLanes(x);
  const WordLanes sineSide = __builtin_bit_cast(WordLanes, a > splatLanes(0.78539816339744828)) &
                             __builtin_bit_cast(WordLanes, a <= splatLanes(2.3561944901923448));
  const WordLanes farSide = __builtin_bit_cast(WordLanes, a > splatLanes(2.3561944901923448));
  Lanes result;
  if (!anyLaneSet(sineSide)) {
    result = halfTurnCosineSide(a, farSide);
  } else if (allLanesSet(sineSide)) {
    result = halfTurnSineSide(a);
  } else {
    result = selectLanes(sineSide, halfTurnSineSide(a), halfTurnCosineSide(a, farSide));
  }
  const WordLanes inRange = __builtin_bit_cast(WordLanes, a <= splatLanes(3.2));
  if (!allLanesSet(inRange)) {
    for (int i = 0; i < 4; ++i) {
      if (inRange[i] == 0) {
        result[i] = portableCos(x[i]);
      }
    }
  }
  return result;
}

// halfTurnCosineLanes of one value.
inline double halfTurnCosine(double x) {
  return halfTurnCosineLanes(splatLanes(x))[0];
}
