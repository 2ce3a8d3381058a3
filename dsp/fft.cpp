#include "dsp/fft.h"

#include <cmath>
#include <new>

#include "dsp/fast_math.h"
#include "dsp/fixed_tables.h"
#include "dsp/lanes.h"

namespace {

constexpr double TWO_PI = 6.283185307179586;

bool isPowerOfTwoFromFour(int n) {
  return n >= 4 && (n & (n - 1)) == 0;
}

// sin(2 pi i / n) for i = 0 ... n/8 and cos(2 pi i / n) at n/4 - i, then the second quarter mirrored from the
// first and the third the first negated.
void fillSineTable(double* table, int n) {
  const int quarter = n / 4;
  // Up to 4096 points the octant comes from the generated circle (dsp/fixed_tables.h), whose entry
  // i * 4096 / n has the same angle: TWO_PI * (i * s) / (n * s) rounds as TWO_PI * i / n for s a power of
  // two. Measured gain: callgrind, one cached run of the 1 s note of bench/cached_note_ratio.sh: about 0.06 M
  // of its 25.8 M instructions (the 1024-point plan).
  const int stride = n <= FIXED_CIRCLE_POINTS ? FIXED_CIRCLE_POINTS / n : 0;
  for (int i = 0; i <= n / 8; ++i) {
    if (stride > 0) {
      table[i] = FIXED_CIRCLE_SINE[i * stride];
      table[quarter - i] = FIXED_CIRCLE_COSINE[i * stride];
      continue;
    }
    const double angle = TWO_PI * i / n;
    table[i] = portableSin(angle);
    table[quarter - i] = portableCos(angle);
  }
  for (int i = 0; i < quarter; ++i) {
    table[n / 2 - i] = table[i];
    table[i + n / 2] = -table[i];
  }
}

// Incremental bit reversal: from the running value subtract n/2, n/4, ... while the subtrahend is not greater
// than it, then add the first one that is greater.
void fillBitReversal(int* table, int n) {
  int value = 0;
  table[0] = 0;
  for (int i = 1; i < n; ++i) {
    int subtrahend = n / 2;
    while (subtrahend <= value) {
      value -= subtrahend;
      subtrahend /= 2;
    }
    value += subtrahend;
    table[i] = value;
  }
}

// The pairs (i, j = bitReversal[i]) with i < j after the table; returns their number (at most n / 2).
int fillSwapPairs(int* table, int n) {
  int count = 0;
  for (int i = 0; i < n; ++i) {
    if (table[i] > i) {
      table[n + 2 * count] = i;
      table[n + 2 * count + 1] = table[i];
      ++count;
    }
  }
  return count;
}

// The twiddles of each stage, contiguous: the stage of span s uses entries j * n / (2 s) of the sine table.
void fillTwiddles(const FftPlan& plan) {
  const int n = plan.size;
  for (int span = 1; span < n; span *= 2) {
    const int step = n / (2 * span);
    for (int j = 0; j < span; ++j) {
      plan.twiddleSin[span - 1 + j] = plan.sineTable[j * step];
      plan.twiddleCos[span - 1 + j] = plan.sineTable[j * step + n / 4];
    }
  }
}

// One group of a stage: (re0, im0) and (re1, im1) are the two halves, span values each (a multiple of 4); the
// twiddle of j is cosine[j] + sign i sine[j]. Four values of j at a time.
LANES_INLINE void butterflies(double* __restrict re0, double* __restrict im0, double* __restrict re1,
                              double* __restrict im1, const double* __restrict cosine,
                              const double* __restrict sine, double sign, int span) {
  const Lanes signs = Lanes{sign, sign, sign, sign};
  for (int j = 0; j < span; j += LANE_COUNT) {
    const Lanes c = LOAD_LANES(cosine + j);
    const Lanes s = (signs * LOAD_LANES(sine + j));
    const Lanes x1 = LOAD_LANES(re1 + j);
    const Lanes y1 = LOAD_LANES(im1 + j);
    const Lanes r = ((x1 * c) - (y1 * s));
    const Lanes m = ((x1 * s) + (y1 * c));
    const Lanes x0 = LOAD_LANES(re0 + j);
    const Lanes y0 = LOAD_LANES(im0 + j);
    STORE_LANES(re1 + j, (x0 - r));
    STORE_LANES(im1 + j, (y0 - m));
    STORE_LANES(re0 + j, (x0 + r));
    STORE_LANES(im0 + j, (y0 + m));
  }
}

// One group of the stages of span s and 2 s in a single pass over its four quarters (s values each, at re,
// re + s, re + 2 s, re + 3 s and likewise im): the first stage pairs quarters 0-1 and 2-3 with twiddle j of
// span s, the second 0-2 and 1-3 with twiddles j and s + j of span 2 s. Every value goes through the same
// operations as in two separate stages, four values of j at a time (s a multiple of 4). In the scaled pass
// (the last inverse stage) the outputs are multiplied by scale, the exact 1 / N.
template <bool scaled>
LANES_INLINE void butterflyPairs(double* __restrict re, double* __restrict im,
                                 const double* __restrict cosine1, const double* __restrict sine1,
                                 const double* __restrict cosine2, const double* __restrict sine2,
                                 double sign, int span, double scale) {
  const Lanes signs = Lanes{sign, sign, sign, sign};
  const Lanes scales = Lanes{scale, scale, scale, scale};
  for (int j = 0; j < span; j += LANE_COUNT) {
    const Lanes c1 = LOAD_LANES(cosine1 + j);
    const Lanes s1 = (signs * LOAD_LANES(sine1 + j));
    const Lanes re1 = LOAD_LANES(re + span + j);
    const Lanes im1 = LOAD_LANES(im + span + j);
    const Lanes re3 = LOAD_LANES(re + 3 * span + j);
    const Lanes im3 = LOAD_LANES(im + 3 * span + j);
    const Lanes rA = ((re1 * c1) - (im1 * s1));
    const Lanes mA = ((re1 * s1) + (im1 * c1));
    const Lanes rB = ((re3 * c1) - (im3 * s1));
    const Lanes mB = ((re3 * s1) + (im3 * c1));
    const Lanes re0 = LOAD_LANES(re + j);
    const Lanes im0 = LOAD_LANES(im + j);
    const Lanes re2 = LOAD_LANES(re + 2 * span + j);
    const Lanes im2 = LOAD_LANES(im + 2 * span + j);
    const Lanes x0 = (re0 + rA);
    const Lanes y0 = (im0 + mA);
    const Lanes x1 = (re0 - rA);
    const Lanes y1 = (im0 - mA);
    const Lanes x2 = (re2 + rB);
    const Lanes y2 = (im2 + mB);
    const Lanes x3 = (re2 - rB);
    const Lanes y3 = (im2 - mB);
    const Lanes c2 = LOAD_LANES(cosine2 + j);
    const Lanes s2 = (signs * LOAD_LANES(sine2 + j));
    const Lanes rC = ((x2 * c2) - (y2 * s2));
    const Lanes mC = ((x2 * s2) + (y2 * c2));
    const Lanes c3 = LOAD_LANES(cosine2 + span + j);
    const Lanes s3 = (signs * LOAD_LANES(sine2 + span + j));
    const Lanes rD = ((x3 * c3) - (y3 * s3));
    const Lanes mD = ((x3 * s3) + (y3 * c3));
    STORE_LANES(re + j, scaled ? ((x0 + rC) * scales) : (x0 + rC));
    STORE_LANES(im + j, scaled ? ((y0 + mC) * scales) : (y0 + mC));
    STORE_LANES(re + 2 * span + j, scaled ? ((x0 - rC) * scales) : (x0 - rC));
    STORE_LANES(im + 2 * span + j, scaled ? ((y0 - mC) * scales) : (y0 - mC));
    STORE_LANES(re + span + j, scaled ? ((x1 + rD) * scales) : (x1 + rD));
    STORE_LANES(im + span + j, scaled ? ((y1 + mD) * scales) : (y1 + mD));
    STORE_LANES(re + 3 * span + j, scaled ? ((x1 - rD) * scales) : (x1 - rD));
    STORE_LANES(im + 3 * span + j, scaled ? ((y1 - mD) * scales) : (y1 - mD));
  }
}

// The columns a[c] = values[s + quarter c ... s + quarter c + 3], c = 0 ... 3.
LANES_INLINE void loadColumns(const double* values, int s, int quarter, Lanes* a) {
  for (int c = 0; c < 4; ++c) {
    a[c] = LOAD_LANES(values + s + quarter * c);
  }
}

// Spans 1 and 2 of the four groups whose bit-reversed inputs are the columns x (real) and y (imaginary) of
// block s (see firstStages), written in place of them as rows: the values of each group, in order.
LANES_INLINE void firstButterflies(Lanes* x, Lanes* y, const Lanes& rotation) {
  // Lane L of column c is input s + L + quarter c, which bit reversal puts at position j of group L with
  // c = 0, 2, 1, 3 for j = 0, 1, 2, 3.
  const Lanes r0 = (x[0] + x[2]);
  const Lanes m0 = (y[0] + y[2]);
  const Lanes r1 = (x[0] - x[2]);
  const Lanes m1 = (y[0] - y[2]);
  const Lanes r2 = (x[1] + x[3]);
  const Lanes m2 = (y[1] + y[3]);
  const Lanes r3 = (x[1] - x[3]);
  const Lanes m3 = (y[1] - y[3]);
  // (r3 + i m3) times -i is m3 - i r3 (rotation 1); times +i it is -m3 + i r3 (rotation -1).
  const Lanes t3 = (m3 * rotation);
  const Lanes u3 = (r3 * -rotation);
  x[0] = (r0 + r2);
  y[0] = (m0 + m2);
  x[2] = (r0 - r2);
  y[2] = (m0 - m2);
  x[1] = (r1 + t3);
  y[1] = (m1 + u3);
  x[3] = (r1 - t3);
  y[3] = (m1 - u3);
  transposeLanes(x);
  transposeLanes(y);
}

// Group L's values (row L of x and y) to positions destination + offset L ... + 3.
LANES_INLINE void storeGroups(double* re, double* im, int destination, int quarter, const Lanes* x,
                              const Lanes* y) {
  const int offsets[4] = {0, 2 * quarter, quarter, 3 * quarter};
  for (int l = 0; l < 4; ++l) {
    STORE_LANES(re + destination + offsets[l], x[l]);
    STORE_LANES(im + destination + offsets[l], y[l]);
  }
}

// The bit-reversal reordering and the stages of span 1 and 2 in one pass, for n >= 16. Position 4 g + j of
// the reordered values holds input rev(g) + (n / 4) rev2(j) (rev reversing the bits of g, rev2 those of j),
// so the four groups whose rev(g) are s ... s + 3 (s a multiple of 4 below n / 4) read four runs of four
// inputs, at s + (n / 4) c, and their results land at rev(s) + {0, n/2, n/4, 3n/4}: the input runs of block
// rev(s). Blocks s and rev(s) are therefore read together and written into each other's places. Every value
// goes through the same operations as in the swaps and the scalar stages.
LANES_INLINE void firstStages(const FftPlan& plan, bool forward, double* re, double* im) {
  const int quarter = plan.size / 4;
  const Lanes rotation = splatLanes(forward ? 1.0 : -1.0);
  for (int s = 0; s < quarter; s += 4) {
    const int partner = plan.bitReversal[s];  // rev(s) over all bits is the block's destination
    if (partner < s) {
      continue;  // done with its partner
    }
    Lanes x[4], y[4];
    loadColumns(re, s, quarter, x);
    loadColumns(im, s, quarter, y);
    if (partner == s) {
      firstButterflies(x, y, rotation);
      storeGroups(re, im, s, quarter, x, y);
      continue;
    }
    Lanes px[4], py[4];
    loadColumns(re, partner, quarter, px);
    loadColumns(im, partner, quarter, py);
    firstButterflies(x, y, rotation);
    firstButterflies(px, py, rotation);
    storeGroups(re, im, partner, quarter, x, y);
    storeGroups(re, im, s, quarter, px, py);
  }
}

}  // namespace

int createFftPlan(FftPlan& plan, int n) {
  plan = FftPlan{};
  if (!isPowerOfTwoFromFour(n)) {
    return FFT_BAD_SIZE;
  }
  plan.size = n;
  plan.sineTable = new (std::nothrow) double[3 * n / 4];
  plan.bitReversal = new (std::nothrow) int[2 * n];
  plan.twiddleCos = new (std::nothrow) double[n - 1];
  plan.twiddleSin = new (std::nothrow) double[n - 1];
  if (plan.sineTable == nullptr || plan.bitReversal == nullptr || plan.twiddleCos == nullptr ||
      plan.twiddleSin == nullptr) {
    releaseFftPlan(plan);
    return FFT_NO_MEMORY;
  }
  fillSineTable(plan.sineTable, n);
  fillBitReversal(plan.bitReversal, n);
  plan.swapCount = fillSwapPairs(plan.bitReversal, n);
  fillTwiddles(plan);
  return FFT_OK;
}

KERNEL(void, runFft, (plan, inverse, re, im), const FftPlan& plan, int inverse, double* re, double* im) {
  const int n = plan.size;
  const bool forward = inverse == 0;
  if (n >= 16) {
    firstStages(plan, forward, re, im);
  } else {
    const int* pairs = plan.bitReversal + n;
    for (int p = 0; p < plan.swapCount; ++p) {
      const int i = pairs[2 * p];
      const int j = pairs[2 * p + 1];
      const double r = re[i];
      re[i] = re[j];
      re[j] = r;
      const double m = im[i];
      im[i] = im[j];
      im[j] = m;
    }
    // Spans 1 and 2 together: their twiddles are 1 and -i (forward) or +i (inverse), applied exactly.
    for (int i = 0; i < n; i += 4) {
      const double r0 = re[i] + re[i + 1];
      const double m0 = im[i] + im[i + 1];
      const double r1 = re[i] - re[i + 1];
      const double m1 = im[i] - im[i + 1];
      const double r2 = re[i + 2] + re[i + 3];
      const double m2 = im[i + 2] + im[i + 3];
      const double r3 = re[i + 2] - re[i + 3];
      const double m3 = im[i + 2] - im[i + 3];
      // (r3 + i m3) times -i is m3 - i r3; times +i it is -m3 + i r3.
      const double t3 = forward ? m3 : -m3;
      const double u3 = forward ? -r3 : r3;
      re[i] = r0 + r2;
      im[i] = m0 + m2;
      re[i + 2] = r0 - r2;
      im[i + 2] = m0 - m2;
      re[i + 1] = r1 + t3;
      im[i + 1] = m1 + u3;
      re[i + 3] = r1 - t3;
      im[i + 3] = m1 - u3;
    }
  }
  // Forward: w = cos - i sin; inverse: w = cos + i sin. The remaining stages two at a time, the last one
  // alone when their number is odd; the inverse's 1 / N (a power of two: exact) goes with the last pair.
  const double sign = forward ? -1.0 : 1.0;
  const double inverseScale = 1.0 / n;
  bool scaled = forward;
  int span = 4;
  for (; 4 * span <= n; span *= 4) {
    const bool last = !forward && 4 * span == n;
    for (int start = 0; start < n; start += 4 * span) {
      if (last) {
        butterflyPairs<true>(re + start, im + start, plan.twiddleCos + span - 1, plan.twiddleSin + span - 1,
                             plan.twiddleCos + 2 * span - 1, plan.twiddleSin + 2 * span - 1, sign, span,
                             inverseScale);
      } else {
        butterflyPairs<false>(re + start, im + start, plan.twiddleCos + span - 1, plan.twiddleSin + span - 1,
                              plan.twiddleCos + 2 * span - 1, plan.twiddleSin + 2 * span - 1, sign, span,
                              1.0);
      }
    }
    scaled = scaled || last;
  }
  if (span < n) {
    butterflies(re, im, re + span, im + span, plan.twiddleCos + span - 1, plan.twiddleSin + span - 1, sign,
                span);
  }
  if (!scaled) {
    for (int i = 0; i < n; ++i) {
      re[i] *= inverseScale;
      im[i] *= inverseScale;
    }
  }
}

void releaseFftPlan(FftPlan& plan) {
  delete[] plan.sineTable;
  delete[] plan.bitReversal;
  delete[] plan.twiddleCos;
  delete[] plan.twiddleSin;
  plan = FftPlan{};
}
