#include "dsp/spline.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "dsp/lanes.h"

namespace {

// The forward sweep's diagonal l[i] = 4 - 1/l[i-1] (l[0] = 1) does not depend on the data. It reaches its
// fixed point 2 + sqrt(3) in double precision within a few dozen knots; the table holds it up to there and
// every later knot uses the last entry.
constexpr int SWEEP_TABLE_SIZE = 64;

struct SweepTable {
  std::array<double, SWEEP_TABLE_SIZE> diagonal{};  // l[i]
  std::array<double, SWEEP_TABLE_SIZE> upper{};     // mu[i] = 1 / l[i]
};

SweepTable buildSweepTable() {
  SweepTable table;
  table.diagonal[0] = 1.0;
  table.upper[0] = 0.0;
  for (int i = 1; i < SWEEP_TABLE_SIZE; ++i) {
    table.diagonal[i] = 4.0 - table.upper[i - 1];
    table.upper[i] = 1.0 / table.diagonal[i];
  }
  return table;
}

const SweepTable& sweepTable() {
  static const SweepTable table = buildSweepTable();
  return table;
}

inline int tableIndex(int i) {
  return i < SWEEP_TABLE_SIZE ? i : SWEEP_TABLE_SIZE - 1;
}

inline bool sameBits(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// The right-hand side of the system at knot i (1 <= i <= n - 2).
inline double rightHandSide(const double* y, int i) {
  return 3.0 * (y[i + 1] - y[i]) - 3.0 * (y[i] - y[i - 1]);
}

// One step of the forward sweep at knot i (1 <= i <= n - 2), given z[i - 1].
inline double sweepStep(const double* y, int i, double previous, const SweepTable& table) {
  return (rightHandSide(y, i) - previous) / table.diagonal[tableIndex(i)];
}

// One step of the back substitution at knot j (0 <= j <= n - 2): quadratic[j], given quadratic[j + 1].
inline double substitutionStep(const double* z, int j, double above, const SweepTable& table) {
  return z[j] - table.upper[tableIndex(j)] * above;
}

// out[i] = the right-hand side at knot i for first <= i <= last, four knots at a time (out may be z: nothing
// else is read from it).
KERNEL(void, fillRightHandSides, (y, first, last, out), const double* y, int first, int last, double* out) {
  int i = first;
  for (; i + LANE_COUNT - 1 <= last; i += LANE_COUNT) {
    const Lanes here = LOAD_LANES(y + i);
    STORE_LANES(out + i, ((splatLanes(3.0) * (LOAD_LANES(y + i + 1) - here)) -
                          (splatLanes(3.0) * (here - LOAD_LANES(y + i - 1)))));
  }
  for (; i <= last; ++i) {
    out[i] = rightHandSide(y, i);
  }
}

// linear[j] = (y[j + 1] - y[j]) - (quadratic[j + 1] + 2 quadratic[j]) / 3 and
// cubic[j] = (quadratic[j + 1] - quadratic[j]) / 3 for first <= j <= last, four knots at a time.
KERNEL(void, fillLinearAndCubic, (y, quadratic, first, last, linear, cubic), const double* y,
       const double* quadratic, int first, int last, double* linear, double* cubic) {
  int j = first;
  for (; j + LANE_COUNT - 1 <= last; j += LANE_COUNT) {
    const Lanes q0 = LOAD_LANES(quadratic + j);
    const Lanes q1 = LOAD_LANES(quadratic + j + 1);
    STORE_LANES(linear + j, ((LOAD_LANES(y + j + 1) - LOAD_LANES(y + j)) -
                             ((q1 + (splatLanes(2.0) * q0)) / splatLanes(3.0))));
    STORE_LANES(cubic + j, ((q1 - q0) / splatLanes(3.0)));
  }
  for (; j <= last; ++j) {
    linear[j] = (y[j + 1] - y[j]) - (quadratic[j + 1] + 2.0 * quadratic[j]) / 3.0;
    cubic[j] = (quadratic[j + 1] - quadratic[j]) / 3.0;
  }
}

// The whole fit of block.samples, with z kept in block.sweep.
void fitBlock(SplineBlock& block) {
  const int origin = block.origin;
  fitSplineWindow(block.samples.data() + origin, block.sweep.data() + origin, block.linear.data() + origin,
                  block.quadratic.data() + origin, block.cubic.data() + origin, 0, block.length - 1);
  block.fitted = true;
}

}  // namespace

void createSplineBlock(SplineBlock& block, int length, int lead) {
  block.anchor = 0;
  block.length = length;
  block.lead = lead;
  const size_t capacity = static_cast<size_t>(length) * SPLINE_WINDOW_CAPACITY;
  block.origin = 0;
  block.samples.assign(capacity, 0.0);
  block.linear.assign(capacity, 0.0);
  block.quadratic.assign(capacity, 0.0);
  block.cubic.assign(capacity, 0.0);
  block.sweep.assign(capacity, 0.0);
  block.fitted = false;
}

void convertSamples(double* destination, const std::vector<int16_t>& samples, int channels, int start,
                    int count) {
  if (count <= 0) {
    return;
  }
  const long long frames = static_cast<long long>(samples.size()) / channels;
  // Values k in [first, last) have a frame; those before and after are silence.
  const long long first = std::clamp<long long>(-static_cast<long long>(start), 0, count);
  const long long last = std::clamp<long long>(frames - start, first, count);
  std::fill(destination, destination + first, 0.0);
  const int16_t* from = last > first ? samples.data() + (start + first) * channels : nullptr;
  if (channels == 1) {
    for (long long k = first; k < last; ++k) {
      destination[k] = static_cast<double>(from[k - first]);
    }
  } else {
    for (long long k = first; k < last; ++k) {
      destination[k] = static_cast<double>(from[(k - first) * channels]);
    }
  }
  std::fill(destination + last, destination + count, 0.0);
}

void buildSplineCoefficients(const double* y, int n, double* linear, double* quadratic, double* cubic) {
  const SweepTable& table = sweepTable();
  // Forward sweep; z[i] is kept in quadratic[i] until the back substitution replaces it.
  quadratic[0] = 0.0;
  for (int i = 1; i <= n - 2; ++i) {
    const int t = i < SWEEP_TABLE_SIZE ? i : SWEEP_TABLE_SIZE - 1;
    const double r = 3.0 * (y[i + 1] - y[i]) - 3.0 * (y[i] - y[i - 1]);
    quadratic[i] = (r - quadratic[i - 1]) / table.diagonal[t];
  }
  quadratic[n - 1] = 0.0;
  linear[n - 1] = 0.0;
  cubic[n - 1] = 0.0;
  for (int j = n - 2; j >= 0; --j) {
    const int t = j < SWEEP_TABLE_SIZE ? j : SWEEP_TABLE_SIZE - 1;
    quadratic[j] = quadratic[j] - table.upper[t] * quadratic[j + 1];
    linear[j] = (y[j + 1] - y[j]) - (quadratic[j + 1] + 2.0 * quadratic[j]) / 3.0;
    cubic[j] = (quadratic[j + 1] - quadratic[j]) / 3.0;
  }
}

void fitSplineWindow(const double* y, double* sweep, double* linear, double* quadratic, double* cubic,
                     int first, int last) {
  const SweepTable& table = sweepTable();
  const int n = last - first + 1;
  y += first;
  double* z = sweep + first;
  linear += first;
  quadratic += first;
  cubic += first;
  z[0] = 0.0;
  for (int i = 1; i <= n - 2; ++i) {
    z[i] = sweepStep(y, i, z[i - 1], table);
  }
  z[n - 1] = 0.0;
  quadratic[n - 1] = 0.0;
  linear[n - 1] = 0.0;
  cubic[n - 1] = 0.0;
  double above = 0.0;  // quadratic[j + 1]
  for (int j = n - 2; j >= 0; --j) {
    above = substitutionStep(z, j, above, table);
    quadratic[j] = above;
  }
  fillLinearAndCubic(y, quadratic, 0, n - 2, linear, cubic);
}

// The same argument as advanceSplineBlock's, for windows whose two ends move independently: the sweep from
// the new start runs until it meets the old sweep bit for bit and then goes on from the old window's end;
// the substitution from the new end runs down until it meets the old quadratic, and the knots below the
// sweep's join follow from there.
bool splineWindowMovesOn(int oldFirst, int oldLast, int first, int last) {
  return oldFirst <= oldLast && oldFirst <= first && first <= oldLast && oldLast <= last;
}

void refitSplineWindow(const double* y, double* sweep, double* linear, double* quadratic, double* cubic,
                       int oldFirst, int oldLast, int first, int last) {
  if (!splineWindowMovesOn(oldFirst, oldLast, first, last)) {
    fitSplineWindow(y, sweep, linear, quadratic, cubic, first, last);
    return;
  }
  const SweepTable& table = sweepTable();
  const int n = last - first + 1;
  const int oldEnd = oldLast - first;  // the old natural end: its sweep and quadratic are no fitted values
  y += first;
  double* z = sweep + first;
  linear += first;
  quadratic += first;
  cubic += first;

  // No knot below SWEEP_TABLE_SIZE - 1 takes the last diagonal, so none can join there.
  z[0] = 0.0;
  double previous = 0.0;
  int join = -1;  // first knot where the new sweep equals the old one
  for (int i = 1; i <= n - 2; ++i) {
    const double value = sweepStep(y, i, previous, table);
    if (i >= SWEEP_TABLE_SIZE - 1 && i <= oldEnd - 1 && sameBits(value, z[i])) {
      join = i;
      break;
    }
    z[i] = value;
    previous = value;
  }
  if (join >= 0) {
    previous = z[oldEnd - 1];
    for (int i = oldEnd; i <= n - 2; ++i) {
      previous = sweepStep(y, i, previous, table);
      z[i] = previous;
    }
  }
  z[n - 1] = 0.0;

  quadratic[n - 1] = 0.0;
  linear[n - 1] = 0.0;
  cubic[n - 1] = 0.0;
  double above = 0.0;  // quadratic[j + 1]
  int j = n - 2;
  int meet = -1;  // highest knot where the new quadratic equals the old one, at or above join
  if (join >= 0) {
    for (; j >= join; --j) {
      const double value = substitutionStep(z, j, above, table);
      if (j <= oldEnd - 1 && sameBits(value, quadratic[j])) {
        meet = j;
        break;
      }
      quadratic[j] = value;
      above = value;
    }
  }
  if (meet < 0) {
    for (; j >= 0; --j) {
      above = substitutionStep(z, j, above, table);
      quadratic[j] = above;
    }
    fillLinearAndCubic(y, quadratic, 0, n - 2, linear, cubic);
    return;
  }
  // quadratic, linear and cubic stand from join to meet - 1.
  above = quadratic[join];
  for (j = join - 1; j >= 0; --j) {
    above = substitutionStep(z, j, above, table);
    quadratic[j] = above;
  }
  fillLinearAndCubic(y, quadratic, 0, join - 1, linear, cubic);
  fillLinearAndCubic(y, quadratic, meet, n - 2, linear, cubic);
}

void loadSplineBlock(SplineBlock& block, const std::vector<int16_t>& samples, int channels, int anchor) {
  block.anchor = anchor;
  block.origin = 0;
  convertSamples(block.samples.data(), samples, channels, anchor - block.lead, block.length);
  fitBlock(block);
}

// The fit is a linear recurrence forward (z) and one backward (quadratic) whose influence of the end
// conditions shrinks by 2 - sqrt(3) per knot. Where both blocks use the same sweep coefficients (from knot
// SWEEP_TABLE_SIZE - 1 on) and the new block's value equals the moved one bit for bit, every later step of
// that recurrence repeats the old one exactly, so the moved values stand. The sweeps therefore run only from
// each end until they meet the moved values; should they not meet, they simply run through. Measured gain
// (callgrind instructions of whole runs of the demo voice without it, for the demo note / the demo bend / the
// demo note lengthened to 3000 ms): 64.5 % / 41.9 % / 30.2 % (every block fitted whole by loadSplineBlock).
void advanceSplineBlock(SplineBlock& block, const std::vector<int16_t>& samples, int channels, int anchor) {
  const int knots = block.length;
  const long long shiftFrames = static_cast<long long>(anchor) - block.anchor;
  // Worth it only with an overlap well beyond the two converging stretches.
  if (!block.fitted || shiftFrames <= 0 || shiftFrames > knots - 4 * SWEEP_TABLE_SIZE) {
    loadSplineBlock(block, samples, channels, anchor);
    return;
  }
  const int shift = static_cast<int>(shiftFrames);
  const int kept = knots - shift;  // knots whose old values move to indices 0 ... kept - 1
  // The window of knots slides along its arrays; only where it would leave them is it moved back to the
  // start.
  int origin = block.origin + shift;
  if (static_cast<size_t>(origin) + knots > block.samples.size()) {
    for (std::vector<double>* a :
         {&block.samples, &block.sweep, &block.linear, &block.quadratic, &block.cubic}) {
      std::memmove(a->data(), a->data() + origin, sizeof(double) * kept);
    }
    origin = 0;
  }
  block.origin = origin;
  double* values = block.samples.data() + origin;
  double* sweep = block.sweep.data() + origin;
  double* linear = block.linear.data() + origin;
  double* quadratic = block.quadratic.data() + origin;
  double* cubic = block.cubic.data() + origin;
  block.anchor = anchor;
  convertSamples(values + kept, samples, channels, anchor - block.lead + kept, shift);

  // Moved sweep is valid up to index kept - 2 (the old block's second-to-last knot). The sweep from the new
  // start runs until it meets the moved values; the one over the new knots at the end starts from the last
  // moved value. The two are independent chains of divisions, so they run side by side while both go on.
  // Should the first not meet the moved values, it runs through and overwrites the second's (the second ends
  // long before the first gets there: it has shift - 1 < kept - 2 steps, and it is always ahead of the
  // first). Every knot from SWEEP_TABLE_SIZE - 1 on takes the last diagonal, so do all the new ones (kept - 1
  // >= 255); their right-hand sides are computed beforehand, in place of their sweep.
  const SweepTable& table = sweepTable();
  const double steadyDiagonal = table.diagonal[SWEEP_TABLE_SIZE - 1];
  const int lastMovedSweep = kept - 2;
  fillRightHandSides(values, lastMovedSweep + 1, knots - 2, sweep);
  int endSweepKnot = lastMovedSweep + 1;
  double endPrevious = sweep[lastMovedSweep];
  // One step of the sweep over the new knots, while any is left.
  const auto endStep = [&]() {
    if (endSweepKnot <= knots - 2) {
      endPrevious = (sweep[endSweepKnot] - endPrevious) / steadyDiagonal;
      sweep[endSweepKnot] = endPrevious;
      ++endSweepKnot;
    }
  };
  sweep[0] = 0.0;
  int forwardKnot = 1;
  double previous = 0.0;
  // No knot below SWEEP_TABLE_SIZE - 1 can meet the moved values.
  for (; forwardKnot < SWEEP_TABLE_SIZE - 1; ++forwardKnot) {
    previous = sweepStep(values, forwardKnot, previous, table);
    sweep[forwardKnot] = previous;
    endStep();
  }
  bool joined = false;
  for (; forwardKnot <= knots - 2; ++forwardKnot) {
    const double value = (rightHandSide(values, forwardKnot) - previous) / steadyDiagonal;
    if (forwardKnot <= lastMovedSweep && sameBits(value, sweep[forwardKnot])) {
      joined = true;
      break;
    }
    sweep[forwardKnot] = value;
    previous = value;
    endStep();
  }
  const int sweepJoin = forwardKnot;  // sweep from here to lastMovedSweep is the moved one
  if (joined) {
    while (endSweepKnot <= knots - 2) {
      endStep();
    }
  }
  sweep[knots - 1] = 0.0;

  // Moved quadratic is valid up to index kept - 1 (the old block's last knot, the natural end 0); linear and
  // cubic of a knot stand once quadratic there and at the next knot do. The substitution from the end runs
  // down until it meets the moved values; the knots below lowestJoin follow the new start from the moved
  // quadratic[lowestJoin] on. That second chain runs beside the first while the first is still far above
  // it; should the first not meet the moved values, it runs through and overwrites the second's. Above
  // lowestJoin every knot takes the last upper entry.
  const int lowestJoin = std::max(sweepJoin, SWEEP_TABLE_SIZE - 1);
  const double steadyUpper = table.upper[SWEEP_TABLE_SIZE - 1];
  quadratic[knots - 1] = 0.0;
  linear[knots - 1] = 0.0;
  cubic[knots - 1] = 0.0;
  const bool beside = 2 * lowestJoin <= knots - 2;
  int startSubstitutionKnot = beside ? lowestJoin - 1 : -1;
  // Each chain carries its last value in a register rather than through the array.
  int substitutionKnot = knots - 2;
  bool met = false;
  double above = 0.0;  // quadratic[substitutionKnot + 1]
  double startAbove = startSubstitutionKnot >= 0 ? quadratic[startSubstitutionKnot + 1] : 0.0;
  for (; substitutionKnot >= lowestJoin; --substitutionKnot) {
    const double value = sweep[substitutionKnot] - steadyUpper * above;
    const bool joins = substitutionKnot <= kept - 1 && sameBits(value, quadratic[substitutionKnot]);
    quadratic[substitutionKnot] = value;
    above = value;
    if (joins) {
      met = true;
      break;
    }
    if (startSubstitutionKnot >= 0) {
      startAbove = substitutionStep(sweep, startSubstitutionKnot, startAbove, table);
      quadratic[startSubstitutionKnot] = startAbove;
      --startSubstitutionKnot;
    }
  }
  if (!met) {
    // Through to the start (the second chain's values are overwritten).
    for (; substitutionKnot >= 0; --substitutionKnot) {
      above = substitutionStep(sweep, substitutionKnot, above, table);
      quadratic[substitutionKnot] = above;
    }
    fillLinearAndCubic(values, quadratic, 0, knots - 2, linear, cubic);
  } else {
    const int startEnd = lowestJoin - 1;  // the knots from 0 to here follow the new start
    if (!beside) {
      startSubstitutionKnot = startEnd;
    }
    for (double next = startSubstitutionKnot >= 0 ? quadratic[startSubstitutionKnot + 1] : 0.0;
         startSubstitutionKnot >= 0; --startSubstitutionKnot) {
      next = substitutionStep(sweep, startSubstitutionKnot, next, table);
      quadratic[startSubstitutionKnot] = next;
    }
    fillLinearAndCubic(values, quadratic, substitutionKnot, knots - 2, linear, cubic);
    fillLinearAndCubic(values, quadratic, 0, startEnd, linear, cubic);
  }
  block.fitted = true;
}
