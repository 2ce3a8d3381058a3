#pragma once

#include "synthesis/breath.h"
#include "synthesis/spline.h"
#include "synthesis/vector_lanes.h"

// Four-lane forms of the engine's per-sample primitives, for its kernels (built with KERNEL_TARGETS). Each
// lane goes through the same operations as the scalar form, so the results are the same bits.

// The spline of view at the four positions x, each lane's segment starting at knot index k with fraction t:
// four knots in a row (positions about a frame apart, as the breath readers' at their natural speed are)
// are read as vectors, others one value at a time.
LANES_INLINE Lanes evaluateSegmentsLanes(const Lanes& t, const IndexLanes& k, const SplineView& view) {
  const Lanes knots = __builtin_convertvector(k, Lanes);
  const WordLanes inRow =
      __builtin_bit_cast(WordLanes, (knots - splatLanes(knots[0])) == Lanes{0.0, 1.0, 2.0, 3.0});
  if (allLanesSet(inRow)) {
    const int j = k[0];
    return ((t * LOAD_LANES(view.cubic + j) + LOAD_LANES(view.quadratic + j)) * t +
            LOAD_LANES(view.linear + j)) *
               t +
           LOAD_LANES(view.samples + j);
  }
  const Lanes cubic = Lanes{view.cubic[k[0]], view.cubic[k[1]], view.cubic[k[2]], view.cubic[k[3]]};
  const Lanes quadratic =
      Lanes{view.quadratic[k[0]], view.quadratic[k[1]], view.quadratic[k[2]], view.quadratic[k[3]]};
  const Lanes linear = Lanes{view.linear[k[0]], view.linear[k[1]], view.linear[k[2]], view.linear[k[3]]};
  const Lanes samples = Lanes{view.samples[k[0]], view.samples[k[1]], view.samples[k[2]], view.samples[k[3]]};
  return ((t * cubic + quadratic) * t + linear) * t + samples;
}

// evaluateSpline at the four positions x, each valid for view and not negative (truncation is the floor).
LANES_INLINE Lanes evaluateSplineLanes(const Lanes& x, const SplineView& view) {
  const IndexLanes truncated = __builtin_convertvector(x, IndexLanes);
  const Lanes t = x - __builtin_convertvector(truncated, Lanes);
  return evaluateSegmentsLanes(t, truncated + view.knotOffset, view);
}

// evaluateSplineChecked at the four positions x: 0.0 in the lanes whose position is not valid for view.
LANES_INLINE Lanes evaluateSplineCheckedLanes(const Lanes& x, const SplineView& view) {
  const WordLanes inside = __builtin_bit_cast(WordLanes, x >= splatLanes(view.first)) &
                           __builtin_bit_cast(WordLanes, x < splatLanes(view.end));
  const Lanes safe = selectLanes(inside, x, splatLanes(view.first));
  // The floor: truncation, one less for a negative position with a fraction (x - (trunc(x) - 1) rounds like
  // the scalar form's (x - trunc(x)) + 1).
  Lanes floor = __builtin_convertvector(__builtin_convertvector(safe, IndexLanes), Lanes);
  floor = floor - selectLanes(__builtin_bit_cast(WordLanes, safe < floor), splatLanes(1.0), splatLanes(0.0));
  const IndexLanes k = __builtin_convertvector(floor, IndexLanes) + view.knotOffset;
  return selectLanes(inside, evaluateSegmentsLanes(safe - floor, k, view), splatLanes(0.0));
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
