#pragma once

#include <cassert>
#include <cmath>
#include <cstdint>
#include <vector>

constexpr int BLOCK_LENGTH = 3072;  // input frames of a spline block
constexpr int BLOCK_LEAD = 1408;    // frames of the block before its anchor (5.5 * 256)

// The arrays of a block hold this many times its length: its window of knots slides along them as the block
// advances (advanceSplineBlock), so the knots it keeps are moved back to the start only once its window has
// slid by twice its length (every 24 blocks of the engine) instead of at every block.
constexpr int SPLINE_WINDOW_CAPACITY = 3;

// The input around one anchor, with the natural cubic spline through it (unit knot spacing). Element
// origin + k of every array belongs to absolute input frame anchor - lead + k (k = 0 ... length - 1);
// origin is 0 after loadSplineBlock and moves only in advanceSplineBlock. Sized by createSplineBlock, owned
// by the caller, reused for every anchor.
struct SplineBlock {
  int anchor = 0;                 // absolute input frame the block is built around
  int length = BLOCK_LENGTH;      // knots [input frames]
  int lead = BLOCK_LEAD;          // knots before the anchor [input frames]
  int origin = 0;                 // array index of the block's first knot, 0 ... 2 * length
  std::vector<double> samples;    // first channel, 16-bit units
  std::vector<double> linear;     // coefficient of t per knot
  std::vector<double> quadratic;  // coefficient of t^2 per knot
  std::vector<double> cubic;      // coefficient of t^3 per knot
  std::vector<double> sweep;      // z of the fit's forward sweep, kept for advanceSplineBlock
  bool fitted = false;            // the arrays hold the fit of the frames around anchor (loadSplineBlock)
};

// Sizes block for a spline of length knots.
//   block: its five arrays sized to SPLINE_WINDOW_CAPACITY * length elements; origin 0, fitted false
//   length: knots [input frames, >= 4]; lead: knots before the anchor [input frames, 0 <= lead < length]
void createSplineBlock(SplineBlock& block, int length, int lead);

// destination[k] = first-channel sample of absolute frame start + k as a double, for k = 0 ... count - 1.
//   destination: count values, caller-owned [16-bit units]
//   samples: interleaved 16-bit frames of `channels` samples each (channels >= 1)
//   start, count: [input frames], any values: frames before 0 and at or past the end of samples read as 0.0
void convertSamples(double* destination, const std::vector<int16_t>& samples, int channels, int start,
                    int count);

// Natural cubic spline through y[0 ... n-1] at knots 0, 1, ..., n-1.
//   y: n values, caller-owned; n >= 3
//   linear, quadratic, cubic: n entries each, caller-owned, written here (entry n-1 of linear and cubic is
//     0; quadratic[0] = quadratic[n-1] = 0)
// The segment from knot j is y[j] + linear[j] t + quadratic[j] t^2 + cubic[j] t^3, 0 <= t < 1.
// Reference: reference/plain_spline.h plainSpline(); Spline.MatchesThePlainFitBitForBit holds them together
// bit for bit.
void buildSplineCoefficients(const double* y, int n, double* linear, double* quadratic, double* cubic);

// The natural cubic spline through y[first ... last] (knot k at index k), in arrays shared by windows that
// move along them (the same coefficients as buildSplineCoefficients(y + first, last - first + 1, ...), bit
// for bit).
//   y: values at first ... last [any unit]; 0 <= first, last - first >= 2
//   sweep: z of the forward sweep, kept at first ... last for refitSplineWindow
//   linear, quadratic, cubic: written at first ... last, with buildSplineCoefficients's layout
void fitSplineWindow(const double* y, double* sweep, double* linear, double* quadratic, double* cubic,
                     int first, int last);

// Whether the window first ... last moves on from the window oldFirst ... oldLast fitted before (an empty one
// when oldLast < oldFirst): it starts inside it and ends at or past its end, so refitSplineWindow reuses the
// old fit, and only the knots past oldLast are new.
bool splineWindowMovesOn(int oldFirst, int oldLast, int first, int last);

// The result of fitSplineWindow(y, sweep, linear, quadratic, cubic, first, last), bit for bit, for arrays
// that hold the fit of the window oldFirst ... oldLast of the same y (made by either function): where the
// window moves on from it (splineWindowMovesOn), only the knots near the new ends are fitted, until the fit
// agrees bit for bit with the old one; in any other case the window is fitted whole.
//   y: must hold the values at first ... last (those up to oldLast unchanged since the old fit)
// Reference: fitSplineWindow(); Spline.RefitWindowGivesTheWholeFitBitForBit holds them together bit for bit.
void refitSplineWindow(const double* y, double* sweep, double* linear, double* quadratic, double* cubic,
                       int oldFirst, int oldLast, int first, int last);

// Converts frames anchor - lead ... anchor - lead + length - 1 into block and fits the spline (the same
// coefficients as buildSplineCoefficients, bit for bit).
//   block: made by createSplineBlock; block.anchor = anchor, block.origin = 0 afterwards
//   samples, channels: as convertSamples; anchor: [absolute input frames]
// Reference: reference/plain_spline.h plainSpline(); Spline.LoadFitsLikeThePlainFit holds them together
// bit for bit.
void loadSplineBlock(SplineBlock& block, const std::vector<int16_t>& samples, int channels, int anchor);

// The result of loadSplineBlock(block, samples, channels, anchor), bit for bit, for a block that holds the
// fit of the same, unchanged samples at an anchor below this one (made by loadSplineBlock or by this
// function), as the engine's blocks are: the part that overlaps the previous block is moved instead of
// converted again, and the fit is recomputed only near the two ends, where the new block's end conditions
// make it differ, until it agrees bit for bit with the moved one. In any other case it loads the block.
// Reference: loadSplineBlock(); Spline.AdvanceGivesTheLoadedBlockBitForBit holds them together bit for bit.
void advanceSplineBlock(SplineBlock& block, const std::vector<int16_t>& samples, int channels, int anchor);

// The arrays of a block as plain pointers, for loops that read one block many times. Valid while the block
// stays as it is (no load, advance or resize).
struct SplineView {
  const double* samples = nullptr;
  const double* linear = nullptr;
  const double* quadratic = nullptr;
  const double* cubic = nullptr;
  int knotOffset = 0;  // array index of frame f = f + knotOffset (origin + lead - anchor)
  double first = 0.0;  // first valid position, anchor - lead [absolute input frames]
  double end = 0.0;    // end of the valid positions, first + length - 1 (excluded)
};

inline SplineView viewSplineBlock(const SplineBlock& block) {
  SplineView view;
  view.samples = block.samples.data();
  view.linear = block.linear.data();
  view.quadratic = block.quadratic.data();
  view.cubic = block.cubic.data();
  view.knotOffset = block.origin + block.lead - block.anchor;
  view.first = static_cast<double>(block.anchor - block.lead);
  view.end = view.first + static_cast<double>(block.length - 1);
  return view;
}

// The spline at absolute fractional frame x. Valid for view.first <= x < view.end; the caller keeps x there
// (asserted in debug builds).
// Reference: reference/plain_spline.h floorSpline();
// Spline.TruncatingEvaluationEqualsTheFlooringOneEverywhere holds them together bit for bit.
inline double evaluateSpline(double x, const SplineView& view) {
  assert(x >= view.first && x < view.end);
  // floor(x) and t = x - floor(x) by truncation: x - trunc(x) is exact, and for a negative x with a fraction
  // (x - trunc(x)) + 1 rounds like x - (trunc(x) - 1). Cheaper than std::floor without SSE4.1.
  const int truncated = static_cast<int>(x);
  double t = x - static_cast<double>(truncated);
  int k = truncated + view.knotOffset;
  if (t < 0.0) {
    t += 1.0;
    --k;
  }
  return ((t * view.cubic[k] + view.quadratic[k]) * t + view.linear[k]) * t + view.samples[k];
}

// evaluateSpline where x is valid, 0.0 (silence) elsewhere and for a NaN x. For reads that may fall outside
// the block, such as those before frame 0 at the very start of a note.
inline double evaluateSplineChecked(double x, const SplineView& view) {
  if (!(x >= view.first && x < view.end)) {
    return 0.0;
  }
  return evaluateSpline(x, view);
}

// The spline at absolute fractional frame x. Valid for anchor - lead <= x < anchor - lead + length - 1;
// the caller keeps x there.
inline double evaluateSpline(double x, const SplineBlock& block) {
  return evaluateSpline(x, viewSplineBlock(block));
}

// evaluateSpline where x is valid for block, 0.0 (silence) elsewhere and for a NaN x.
inline double evaluateSplineChecked(double x, const SplineBlock& block) {
  return evaluateSplineChecked(x, viewSplineBlock(block));
}
