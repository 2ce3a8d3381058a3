#pragma once

#include "dsp/lanes.h"
#include "dsp/spline.h"
#include "synthesis/breath.h"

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
