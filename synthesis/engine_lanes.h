#pragma once

#include "synthesis/breath.h"
#include "synthesis/spline.h"
#include "synthesis/vector_lanes.h"

// Four-lane forms of the engine's per-sample primitives, for its kernels (built with KERNEL_TARGETS). Each
// lane goes through the same operations as the scalar form, so the results are the same bits.

// evaluateSpline at the four positions x (each valid for view).
LANES_INLINE Lanes evaluateSplineLanes(const Lanes& x, const SplineView& view) {
  const IndexLanes truncated = __builtin_convertvector(x, IndexLanes);
  Lanes t = x - __builtin_convertvector(truncated, Lanes);
  // A negative position with a fraction: t + 1 and the knot before.
  const auto negative = t < splatLanes(0.0);
  t = t + selectLanes(__builtin_bit_cast(WordLanes, negative), splatLanes(1.0), splatLanes(0.0));
  const IndexLanes k = truncated + view.knotOffset + __builtin_convertvector(negative, IndexLanes);
  const Lanes cubic = Lanes{view.cubic[k[0]], view.cubic[k[1]], view.cubic[k[2]], view.cubic[k[3]]};
  const Lanes quadratic =
      Lanes{view.quadratic[k[0]], view.quadratic[k[1]], view.quadratic[k[2]], view.quadratic[k[3]]};
  const Lanes linear = Lanes{view.linear[k[0]], view.linear[k[1]], view.linear[k[2]], view.linear[k[3]]};
  const Lanes samples = Lanes{view.samples[k[0]], view.samples[k[1]], view.samples[k[2]], view.samples[k[3]]};
  return ((t * cubic + quadratic) * t + linear) * t + samples;
}

// evaluateSplineChecked at the four positions x: 0.0 in the lanes whose position is not valid for view.
LANES_INLINE Lanes evaluateSplineCheckedLanes(const Lanes& x, const SplineView& view) {
  const WordLanes inside = __builtin_bit_cast(WordLanes, x >= splatLanes(view.first)) &
                           __builtin_bit_cast(WordLanes, x < splatLanes(view.end));
  const Lanes safe = selectLanes(inside, x, splatLanes(view.first));
  return selectLanes(inside, evaluateSplineLanes(safe, view), splatLanes(0.0));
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

// The breath sample of chunk entry i, whose offsets advanceBreathReaders has set: the comb residual
// d(x) = S(x) - S(x + period) of the four readers side by side, each u w + (1 - w) v of the tap behind
// (u = d(pos + a - P)) and the tap ahead (v = d(pos + a)), summed in reader order, * 0.125 * gain. pos: the
// engine's input position [input frames]; period: the source period Tp [input frames], 50 or more. The reads
// reach from pos - max(period, 801.8) to pos + period + 801.8; the caller keeps them inside block
// (checkedReads = false) or lets the checked reads give silence outside it (checkedReads = true). Readers
// at offset 0 weigh 0: u * 0 + 1 * v is v exactly (the spline values are finite and never -0), so their
// taps behind are not read, and readers standing together read the same taps ahead once.
template <bool checkedReads>
LANES_INLINE double breathSampleLanes(const BreathReaders& readers, int i, double pos, double period,
                                      double gain, const SplineView& view) {
  const double* offsets = readers.phases[i];
  const double* weights = readers.weights[i];
  const Lanes a = LOAD_LANES(offsets);
  const Lanes here = splatLanes(pos);
  const Lanes there = splatLanes(pos + period);
  const bool standing = weights[0] == 0.0 && weights[1] == 0.0 && weights[2] == 0.0 && weights[3] == 0.0;
  double sum = 0.0;
  if (standing && offsets[1] == offsets[0] && offsets[2] == offsets[0] && offsets[3] == offsets[0]) {
    const Lanes x =
        Lanes{pos + offsets[0], pos + period + offsets[0], pos + offsets[0], pos + period + offsets[0]};
    const Lanes s = readSplineLanes<checkedReads>(x, view);
    const double v = s[0] - s[1];
    sum = (((sum + v) + v) + v) + v;
  } else if (standing) {
    const Lanes v =
        (readSplineLanes<checkedReads>((here + a), view) - readSplineLanes<checkedReads>((there + a), view));
    sum = (((sum + v[0]) + v[1]) + v[2]) + v[3];
  } else {
    const Lanes w = LOAD_LANES(weights);
    const Lanes behind = (a - LOAD_LANES(BREATH_WRAP_LENGTHS));
    const Lanes v =
        (readSplineLanes<checkedReads>((here + a), view) - readSplineLanes<checkedReads>((there + a), view));
    const Lanes u = (readSplineLanes<checkedReads>((here + behind), view) -
                     readSplineLanes<checkedReads>((there + behind), view));
    const Lanes value = ((u * w) + ((splatLanes(1.0) - w) * v));
    sum = (((sum + value[0]) + value[1]) + value[2]) + value[3];
  }
  return sum * 0.125 * gain;
}
