#include "analysis/pitch_detector.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/huge_pages.h"
#include "dsp/fast_math.h"
#include "dsp/fixed_tables.h"
#include "dsp/lanes.h"

namespace {

constexpr int FFT_SIZE = CORRELATION_FFT_SIZE;
constexpr int ANGLE_BLOCK = 32;  // rotation tables: angles computed directly at every 32nd offset

// One radix-2 butterfly on lanes: (a, b) -> (a + w b, a - w b).
LANES_INLINE void butterfly(Lanes& ar, Lanes& ai, Lanes& br, Lanes& bi, const Lanes& wr, const Lanes& wi) {
  const Lanes tr = br * wr - bi * wi;
  const Lanes ti = br * wi + bi * wr;
  br = ar - tr;
  bi = ai - ti;
  ar = ar + tr;
  ai = ai + ti;
}

// One decimation-in-frequency butterfly on lanes: (a, b) -> (a + b, (a - b) w).
LANES_INLINE void butterflyDif(Lanes& ar, Lanes& ai, Lanes& br, Lanes& bi, const Lanes& wr, const Lanes& wi) {
  const Lanes dr = ar - br;
  const Lanes di = ai - bi;
  ar = ar + br;
  ai = ai + bi;
  br = dr * wr - di * wi;
  bi = dr * wi + di * wr;
}

// In-place radix-2 decimation-in-time transform of size values (a power of two >= 4, at most FFT_SIZE)
// already in bit-reversed order: X[k] = sum x[n] e^(-2 pi i k n / size), unscaled. The twiddles of the stage
// with half-size h are twiddleRe/Im[h ... 2h-1]. The first two stages, whose twiddles are 1 and -i, run
// as one pass without multiplications.
KERNEL(void, runTransform, (detector, re, im, size), const PitchDetector& detector, double* re, double* im,
       int size) {
  for (int start = 0; start < size; start += 4) {
    double* r = re + start;
    double* m = im + start;
    const double r0 = r[0] + r[1];
    const double m0 = m[0] + m[1];
    const double r1 = r[0] - r[1];
    const double m1 = m[0] - m[1];
    const double r2 = r[2] + r[3];
    const double m2 = m[2] + m[3];
    const double r3 = r[2] - r[3];
    const double m3 = m[2] - m[3];
    r[0] = r0 + r2;
    m[0] = m0 + m2;
    r[2] = r0 - r2;
    m[2] = m0 - m2;
    r[1] = r1 + m3;  // (r3, m3) * -i = (m3, -r3)
    m[1] = m1 - r3;
    r[3] = r1 - m3;
    m[3] = m1 + r3;
  }
  // The remaining stages two at a time (half-sizes h and 2h over blocks of 4h): the same butterflies in
  // the same order per element as one stage after the other, with half the passes over the arrays.
  int half = 4;
  for (; 4 * half <= size; half *= 4) {
    const double* wr = detector.tables->twiddleRe.data() + half;
    const double* wi = detector.tables->twiddleIm.data() + half;
    const double* vr = detector.tables->twiddleRe.data() + 2 * half;
    const double* vi = detector.tables->twiddleIm.data() + 2 * half;
    for (int start = 0; start < size; start += 4 * half) {
      double* r0 = re + start;
      double* i0 = im + start;
      for (int k = 0; k < half; k += LANE_COUNT) {
        const Lanes cr = LOAD_LANES(wr + k);
        const Lanes ci = LOAD_LANES(wi + k);
        Lanes ar = LOAD_LANES(r0 + k), ai = LOAD_LANES(i0 + k);
        Lanes br = LOAD_LANES(r0 + k + half), bi = LOAD_LANES(i0 + k + half);
        Lanes cr2 = LOAD_LANES(r0 + k + 2 * half), ci2 = LOAD_LANES(i0 + k + 2 * half);
        Lanes dr = LOAD_LANES(r0 + k + 3 * half), di = LOAD_LANES(i0 + k + 3 * half);
        butterfly(ar, ai, br, bi, cr, ci);
        butterfly(cr2, ci2, dr, di, cr, ci);
        butterfly(ar, ai, cr2, ci2, LOAD_LANES(vr + k), LOAD_LANES(vi + k));
        butterfly(br, bi, dr, di, LOAD_LANES(vr + k + half), LOAD_LANES(vi + k + half));
        STORE_LANES(r0 + k, ar);
        STORE_LANES(i0 + k, ai);
        STORE_LANES(r0 + k + half, br);
        STORE_LANES(i0 + k + half, bi);
        STORE_LANES(r0 + k + 2 * half, cr2);
        STORE_LANES(i0 + k + 2 * half, ci2);
        STORE_LANES(r0 + k + 3 * half, dr);
        STORE_LANES(i0 + k + 3 * half, di);
      }
    }
  }
  for (; half < size; half *= 2) {
    const double* wr = detector.tables->twiddleRe.data() + half;
    const double* wi = detector.tables->twiddleIm.data() + half;
    for (int start = 0; start < size; start += 2 * half) {
      double* r0 = re + start;
      double* i0 = im + start;
      for (int k = 0; k < half; k += LANE_COUNT) {
        Lanes ar = LOAD_LANES(r0 + k), ai = LOAD_LANES(i0 + k);
        Lanes br = LOAD_LANES(r0 + k + half), bi = LOAD_LANES(i0 + k + half);
        butterfly(ar, ai, br, bi, LOAD_LANES(wr + k), LOAD_LANES(wi + k));
        STORE_LANES(r0 + k, ar);
        STORE_LANES(i0 + k, ai);
        STORE_LANES(r0 + k + half, br);
        STORE_LANES(i0 + k + half, bi);
      }
    }
  }
}

// In-place radix-2 decimation-in-frequency transform of FFT_SIZE values in natural order; the result
// X[k] = sum x[n] e^(-2 pi i k n / FFT_SIZE), unscaled, is left in bit-reversed order (X[k] at position
// the 12-bit reversal of k). Stages run two at a time (half-sizes 2h then h over blocks of 4h); the last two,
// whose twiddles are 1 and -i, without multiplications.
KERNEL(void, runForwardTransform, (detector, re, im), const PitchDetector& detector, double* re, double* im) {
  for (int half = FFT_SIZE / 4; half >= 4; half /= 4) {
    const double* wr = detector.tables->twiddleRe.data() + 2 * half;  // stage 2h
    const double* wi = detector.tables->twiddleIm.data() + 2 * half;
    const double* vr = detector.tables->twiddleRe.data() + half;  // stage h
    const double* vi = detector.tables->twiddleIm.data() + half;
    for (int start = 0; start < FFT_SIZE; start += 4 * half) {
      double* r0 = re + start;
      double* i0 = im + start;
      for (int k = 0; k < half; k += LANE_COUNT) {
        Lanes ar = LOAD_LANES(r0 + k), ai = LOAD_LANES(i0 + k);
        Lanes br = LOAD_LANES(r0 + k + half), bi = LOAD_LANES(i0 + k + half);
        Lanes cr = LOAD_LANES(r0 + k + 2 * half), ci = LOAD_LANES(i0 + k + 2 * half);
        Lanes dr = LOAD_LANES(r0 + k + 3 * half), di = LOAD_LANES(i0 + k + 3 * half);
        butterflyDif(ar, ai, cr, ci, LOAD_LANES(wr + k), LOAD_LANES(wi + k));
        butterflyDif(br, bi, dr, di, LOAD_LANES(wr + k + half), LOAD_LANES(wi + k + half));
        const Lanes hr = LOAD_LANES(vr + k);
        const Lanes hi = LOAD_LANES(vi + k);
        butterflyDif(ar, ai, br, bi, hr, hi);
        butterflyDif(cr, ci, dr, di, hr, hi);
        STORE_LANES(r0 + k, ar);
        STORE_LANES(i0 + k, ai);
        STORE_LANES(r0 + k + half, br);
        STORE_LANES(i0 + k + half, bi);
        STORE_LANES(r0 + k + 2 * half, cr);
        STORE_LANES(i0 + k + 2 * half, ci);
        STORE_LANES(r0 + k + 3 * half, dr);
        STORE_LANES(i0 + k + 3 * half, di);
      }
    }
  }
  static_assert(FFT_SIZE == 4096, "the fused stages above end at half-size 4 for 4^6 points");
  for (int start = 0; start < FFT_SIZE; start += 4) {
    double* r = re + start;
    double* m = im + start;
    // half-size 2: (0, 2) with twiddle 1, (1, 3) with -i
    const double r0 = r[0] + r[2];
    const double m0 = m[0] + m[2];
    const double r2 = r[0] - r[2];
    const double m2 = m[0] - m[2];
    const double r1 = r[1] + r[3];
    const double m1 = m[1] + m[3];
    const double r3 = m[1] - m[3];  // (a - b) * -i = (im, -re)
    const double m3 = -(r[1] - r[3]);
    // half-size 1: (0, 1) and (2, 3) with twiddle 1
    r[0] = r0 + r1;
    m[0] = m0 + m1;
    r[1] = r0 - r1;
    m[1] = m0 - m1;
    r[2] = r2 + r3;
    m[2] = m2 + m3;
    r[3] = r2 - r3;
    m[3] = m2 - m3;
  }
}

// The split of the correlation spectrum (see weightedAutocorrelation): from the forward result Z in
// bit-reversed order, halfRe/halfIm[q] = conj(S + iD) at k = reverse11(q), q = 0 ... N/2 - 1.
// The loop runs over q, so that every array is read and written in runs: Z[k] lies at 2q and Z[k + N/2] at
// 2q + 1, and the mirror N - k of a position p >= 1 lies at 3 2^b - 1 - p, where 2^b is the highest power of
// two <= p (negating k flips the bits above its lowest set one, which are the bits of p below its highest).
// From the octave of q = 4 ... 7 on, four q at a time, each lane with the scalar expressions. Measured gain
// (perf, first note of a 20 s sample, one thread): the scattered k-order loop took 21.8 % of the run.
KERNEL(void, splitCorrelationSpectrum, (detector, re, im, halfRe, halfIm), const PitchDetector& detector,
       const double* re, const double* im, double* halfRe, double* halfIm) {
  const double* splitCos = detector.tables->splitCos.data();
  const double* splitSin = detector.tables->splitSin.data();
  auto spectrumAt = [re, im](int at, int mirror, double& pr, double& pi) {
    const double a = re[at];
    const double b = im[at];
    const double c = re[mirror];
    const double d = im[mirror];
    pr = (a * d + b * c) * 0.5;
    pi = (a * a + b * b - c * c - d * d) * 0.25;
  };
  auto split = [&](int q, int mirror, int halfMirror) {
    double pr = 0.0, pi = 0.0, qr = 0.0, qi = 0.0;
    spectrumAt(2 * q, mirror, pr, pi);
    spectrumAt(2 * q + 1, halfMirror, qr, qi);
    const double sr = pr + qr;
    const double si = pi + qi;
    const double er = pr - qr;
    const double ei = pi - qi;
    const double cr = splitCos[q];
    const double ci = splitSin[q];
    const double dr = er * cr - ei * ci;
    const double di = er * ci + ei * cr;
    halfRe[q] = sr - di;
    halfIm[q] = -(si + dr);
  };
  split(0, 0, 1);  // k = 0: Z[0] and Z[N/2] are their own mirrors
  split(1, 3, 2);
  split(2, 7, 6);
  split(3, 5, 4);
  for (int octave = 8; octave < FFT_SIZE; octave *= 2) {
    const int end = 3 * octave - 1;  // mirror(p) = end - p for octave <= p < 2 octave
    for (int q = octave / 2; q < octave; q += LANE_COUNT) {
      const int low = end - 2 * q - 7;  // the lowest of the eight mirrored positions
      const Lanes r0 = LOAD_LANES(re + 2 * q), r1 = LOAD_LANES(re + 2 * q + 4);
      const Lanes i0 = LOAD_LANES(im + 2 * q), i1 = LOAD_LANES(im + 2 * q + 4);
      const Lanes s0 = LOAD_LANES(re + low), s1 = LOAD_LANES(re + low + 4);
      const Lanes j0 = LOAD_LANES(im + low), j1 = LOAD_LANES(im + low + 4);
      const Lanes a = __builtin_shufflevector(r0, r1, 0, 2, 4, 6);  // Z[k]
      const Lanes b = __builtin_shufflevector(i0, i1, 0, 2, 4, 6);
      const Lanes c = __builtin_shufflevector(s0, s1, 7, 5, 3, 1);  // Z[N - k]
      const Lanes d = __builtin_shufflevector(j0, j1, 7, 5, 3, 1);
      const Lanes e = __builtin_shufflevector(r0, r1, 1, 3, 5, 7);  // Z[k + N/2]
      const Lanes f = __builtin_shufflevector(i0, i1, 1, 3, 5, 7);
      const Lanes g = __builtin_shufflevector(s0, s1, 6, 4, 2, 0);  // Z[N/2 - k]
      const Lanes h = __builtin_shufflevector(j0, j1, 6, 4, 2, 0);
      const Lanes pr = (a * d + b * c) * 0.5;
      const Lanes pi = (a * a + b * b - c * c - d * d) * 0.25;
      const Lanes qr = (e * h + f * g) * 0.5;
      const Lanes qi = (e * e + f * f - g * g - h * h) * 0.25;
      const Lanes sr = pr + qr;
      const Lanes si = pi + qi;
      const Lanes er = pr - qr;
      const Lanes ei = pi - qi;
      const Lanes cr = LOAD_LANES(splitCos + q);
      const Lanes ci = LOAD_LANES(splitSin + q);
      const Lanes dr = er * cr - ei * ci;
      const Lanes di = er * ci + ei * cr;
      STORE_LANES(halfRe + q, sr - di);
      STORE_LANES(halfIm + q, -(si + dr));
    }
  }
}

// Values cos(i a) and sin(i a) for i = 1 ... count: every ANGLE_BLOCK-th angle directly, the ones between by
// the angle-sum formula from a table of the first ANGLE_BLOCK (within a few units of the last place of the
// direct values). angle(i) is the caller's exact argument expression, used for the directly computed ones.
// sines may be nullptr: then only the cosines are made. Measured gain of leaving out the window's unused
// sines: callgrind, a first note from the 3 s sample driver/tests/data/vowel3s.wav with MORVANE_THREADS=1:
// 271.16 M -> 270.28 M instructions.
template <typename Angle>
void fillRotation(int count, Angle angle, double* cosines, double* sines) {
  double stepCos[ANGLE_BLOCK];
  double stepSin[ANGLE_BLOCK];
  for (int r = 0; r < ANGLE_BLOCK; ++r) {
    stepCos[r] = portableCos(angle(r));
    stepSin[r] = portableSin(angle(r));
  }
  for (int base = 0; base <= count; base += ANGLE_BLOCK) {
    const double baseCos = portableCos(angle(base));
    const double baseSin = portableSin(angle(base));
    for (int r = 0; r < ANGLE_BLOCK; ++r) {
      const int i = base + r;
      if (i < 1 || i > count) {
        continue;
      }
      cosines[i - 1] = baseCos * stepCos[r] - baseSin * stepSin[r];
      if (sines != nullptr) {
        sines[i - 1] = baseSin * stepCos[r] + baseCos * stepSin[r];
      }
    }
  }
}

// Fills the windowed rotation of grid entry a.
void fillGridRotation(PitchDetector& detector, int a, GridRotation& rotation) {
  const int w = detector.scale->windowLength[a];
  const double omega = 6.28318530717958 / detector.sampleRate * detector.scale->frequency[a];
  const int pairs = rotation.pairs;
  auto windowAngle = [w](int i) { return i * 3.14159265358979 / w; };
  auto rotationAngle = [omega](int i) { return i * omega; };
  double* window = detector.windowScratch.data();
  fillRotation(pairs, windowAngle, window, nullptr);
  fillRotation(pairs, rotationAngle, rotation.windowCos, rotation.windowSin);
  for (int n = 0; n < pairs; ++n) {
    const double h = 0.5 * window[n] + 0.5;
    rotation.windowCos[n] = h * rotation.windowCos[n];
    rotation.windowSin[n] = h * rotation.windowSin[n];
  }
  const int edge = -(pairs + 1);
  const double h = 0.5 * portableCos(windowAngle(edge)) + 0.5;
  rotation.edgeCos = h * portableCos(rotationAngle(edge));
  rotation.edgeSin = h * portableSin(rotationAngle(edge));
}

// Makes sure the windowed rotations of grid entries lo ... hi-1 are filled: this detector fills every empty
// one first, then waits for those that other detectors sharing the table are still filling. Detectors that
// need the same new entries at once (the threads of one analysis, starting on neighbouring frames) so share
// the filling out instead of taking turns at each entry.
void fillGridRotations(PitchDetector& detector, int lo, int hi) {
  GridRotationTable& table = detector.tables->rotations;
  bool waiting = false;
  for (int a = lo; a < hi; ++a) {
    if (isEntryFilled(table.states, a)) {
      continue;
    }
    if (claimEntry(table.states, a)) {
      fillGridRotation(detector, a, table.entries[a]);
      markEntryFilled(table.states, a);
    } else {
      waiting = true;
    }
  }
  for (int a = lo; waiting && a < hi; ++a) {
    waitForEntry(table.states, a);  // another thread is filling it, for some microseconds
  }
}

// table[n] = n with its log2(size) bits reversed.
void fillBitReverse(std::vector<int>& table, int size) {
  table.resize(size);
  int bits = 0;
  while ((1 << bits) < size) {
    ++bits;
  }
  for (int n = 0; n < size; ++n) {
    int reversed = 0;
    for (int b = 0; b < bits; ++b) {
      reversed |= ((n >> b) & 1) << (bits - 1 - b);
    }
    table[n] = reversed;
  }
}

// Octave distance measure of the method: 10000 (ln(a / b))^2.
double logDistance(double a, double b) {
  const double l = portableLog(a / b);
  return 10000.0 * (l * l);
}

}  // namespace

namespace {

void sizeScratch(PitchDetector& detector) {
  detector.fftRe.assign(FFT_SIZE, 0.0);
  detector.fftIm.assign(FFT_SIZE, 0.0);
  detector.halfRe.assign(FFT_SIZE / 2, 0.0);
  detector.halfIm.assign(FFT_SIZE / 2, 0.0);
  detector.correlation.assign(CORRELATION_LENGTH, 0.0);
  detector.spectrum.assign(SCALE_SIZE, 0.0);
  detector.foldSum.assign(CORRELATION_LENGTH, 0.0);
  detector.foldDifference.assign(CORRELATION_LENGTH, 0.0);
  detector.windowScratch.assign(2 * CORRELATION_LENGTH, 0.0);
}

// The rotation table's entries, each with room in one store for its values, all empty.
void createRotationTable(GridRotationTable& table, const ScaleTable& scale) {
  table.entries.assign(SCALE_SIZE, GridRotation{});
  constexpr int centre = ANALYSIS_BLOCK_LENGTH / 2;
  size_t values = 0;
  for (int a = 0; a < SCALE_SIZE; ++a) {
    const int w = scale.windowLength[a];
    const int pairs = (w < centre ? w : centre) - 1;
    table.entries[a].pairs = pairs > 0 ? pairs : 0;
    values += 2 * static_cast<size_t>(table.entries[a].pairs);
  }
  table.store.reset(new double[values]);  // left unset: entries are filled when first needed
  // The entries a sample fills (a few MB, each written once by its first spectrum) then fault in 2 MiB at a
  // time instead of 4 KiB. Measured gain: a first note from the 3 s sample driver/tests/data/vowel3s.wav,
  // MORVANE_THREADS=1, pinned, 30 runs each: median task-clock 24.7 -> 22.4 ms (with the generated tables),
  // page faults 1156 -> about 400 to 650; now and then (2 runs in 90) a run waits some 10 ms while the system
  // makes a huge page free.
  adviseHugePages(table.store.get(), values * sizeof(double));
  double* next = table.store.get();
  for (GridRotation& rotation : table.entries) {
    rotation.windowCos = next;
    rotation.windowSin = next + rotation.pairs;
    next += 2 * rotation.pairs;
  }
  createFillOnceTable(table.states, SCALE_SIZE);
}

}  // namespace

void createPitchDetector(PitchDetector& detector, const ScaleTable& scale, int sampleRate) {
  detector.sampleRate = sampleRate < 1 ? 1 : sampleRate;
  detector.scale = &scale;
  auto tables = std::make_shared<DetectorTables>();
  // The weight 0.5 cos(j 2 pi / N) + 0.5 and the twiddles cos and -sin of 2 pi (k stride) / 4096, 2 pi as
  // atan(1) 8, come from the generated tables (dsp/fixed_tables.h), where they have the same bits, instead
  // of 9 726 sines and cosines per analysis. Measured gain: callgrind, a first note from the 3 s sample
  // driver/tests/data/vowel3s.wav with MORVANE_THREADS=1: 3.4 M of its 274.6 M instructions.
  static_assert(CORRELATION_LENGTH == FIXED_CORRELATION_SIZE && FFT_SIZE == FIXED_CIRCLE_POINTS);
  tables->correlationWeight.assign(FIXED_CORRELATION_WEIGHT, FIXED_CORRELATION_WEIGHT + CORRELATION_LENGTH);
  tables->twiddleRe.assign(FFT_SIZE, 0.0);
  tables->twiddleIm.assign(FFT_SIZE, 0.0);
  for (int half = 1; half < FFT_SIZE; half *= 2) {
    const int stride = FFT_SIZE / (2 * half);
    for (int k = 0; k < half; ++k) {
      tables->twiddleRe[half + k] = FIXED_CIRCLE_COSINE[k * stride];
      tables->twiddleIm[half + k] = -FIXED_CIRCLE_SINE[k * stride];
    }
  }
  std::vector<int> reverseHalf;
  fillBitReverse(reverseHalf, FFT_SIZE / 2);
  tables->splitCos.assign(FFT_SIZE / 2, 0.0);
  tables->splitSin.assign(FFT_SIZE / 2, 0.0);
  for (int q = 0; q < FFT_SIZE / 2; ++q) {
    const int k = reverseHalf[q];
    tables->splitCos[q] = tables->twiddleRe[FFT_SIZE / 2 + k];
    tables->splitSin[q] = -tables->twiddleIm[FFT_SIZE / 2 + k];
  }
  createRotationTable(tables->rotations, scale);
  detector.tables = std::move(tables);
  sizeScratch(detector);
}

void copyPitchDetector(PitchDetector& copy, const PitchDetector& from) {
  copy.sampleRate = from.sampleRate;
  copy.scale = from.scale;
  copy.tables = from.tables;
  sizeScratch(copy);
}

void weightedAutocorrelation(PitchDetector& detector, const double* x, double* r) {
  constexpr int n = CORRELATION_LENGTH;
  constexpr int half = FFT_SIZE / 2;
  const double* w = detector.tables->correlationWeight.data();
  double* re = detector.fftRe.data();
  double* im = detector.fftIm.data();
  double* halfRe = detector.halfRe.data();
  double* halfIm = detector.halfIm.data();
  const double norm = 1.0 / n / n;

  // z = x + i (x w): one transform carries both sequences; 3072 + 1536 <= 4096 keeps every lag free of
  // wrap-around (x[3071] only pairs with lags >= 1536). Lag 0, the block's level, is summed in the plain
  // order on the way.
  double level = 0.0;
  for (int j = 0; j < n; ++j) {
    re[j] = x[j];
    im[j] = x[j] * w[j];
    level = level + x[j] * x[j] * w[j];
  }
  for (int j = n; j < ANALYSIS_BLOCK_LENGTH; ++j) {
    re[j] = x[j];
    im[j] = 0.0;
  }
  for (int j = ANALYSIS_BLOCK_LENGTH; j < FFT_SIZE; ++j) {
    re[j] = 0.0;
    im[j] = 0.0;
  }
  runForwardTransform(detector, re, im);  // Z[k] now at position reverse[k]

  // With Z[k] = a + ib and Z[N-k] = c + id: X = (Z[k] + conj Z[N-k]) / 2, Y = (Z[k] - conj Z[N-k]) / 2i, and
  // the correlation spectrum P = conj(Y) X = ((ad + bc) / 2, (a^2 + b^2 - c^2 - d^2) / 4) is Hermitian. Its
  // real inverse c comes from one half-size transform: with S = P[k] + P[k + N/2] and
  // D = (P[k] - P[k + N/2]) e^(2 pi i k / N), the inverse of S + iD is c[2m] + i c[2m + 1] (times N).
  // conj(S + iD) goes in, so that the forward transform serves as the inverse; it is written in the
  // bit-reversed order that transform takes, at q = reverse11(k).
  splitCorrelationSpectrum(detector, re, im, halfRe, halfIm);
  runTransform(detector, halfRe, halfIm, half);

  const double scale = norm / FFT_SIZE;  // FFT_SIZE is a power of two: an exact rescaling
  r[0] = level * norm;
  r[1] = -halfIm[0] * scale;
  for (int m = 1; m < n / 2; ++m) {
    r[2 * m] = halfRe[m] * scale;
    r[2 * m + 1] = -halfIm[m] * scale;
  }
}

int listCorrelationPeaks(const double* r, int n, int sampleRate, CorrelationCandidates& candidates) {
  int minLag = sampleRate / 1102;
  if (minLag < 1) {
    minLag = 1;  // rates below 1102 Hz: no lobe at lag 0
  }
  double* hz = candidates.candidateHz;
  double* strength = candidates.candidateStrength;
  hz[0] = static_cast<double>(sampleRate);
  strength[0] = r[0];
  int count = 1;
  bool inLobe = false;
  double best = 0.0;
  int bestLag = 0;
  const double threshold = LOBE_THRESHOLD * r[0];
  for (int lag = 0; lag < n; ++lag) {
    if (lag >= minLag && r[lag] > threshold) {
      inLobe = true;
      if (r[lag] > best) {
        best = r[lag];
        bestLag = lag;
      }
    } else if (inLobe) {
      if (count < CANDIDATE_CAPACITY) {
        const double f = static_cast<double>(sampleRate / bestLag);
        int k = count;
        while (k > 1 && strength[k - 1] < best) {
          hz[k] = hz[k - 1];
          strength[k] = strength[k - 1];
          --k;
        }
        hz[k] = f;
        strength[k] = best;
      }
      ++count;
      inLobe = false;
      best = 0.0;
    }
  }
  candidates.count = count < CANDIDATE_CAPACITY ? count : CANDIDATE_CAPACITY;
  return candidates.count;
}

int chooseCandidate(const double* candidateHz, const double* candidateStrength, int n) {
  if (n <= 1) {
    return 0;
  }
  if (n == 2) {
    return 1;
  }
  int result = 0;
  double a = 0.0;
  double b = 0.0;
  if (candidateHz[1] > candidateHz[2]) {
    result = 1;
    a = candidateHz[1];
    b = 2.0 * candidateHz[2];
  } else {
    result = 2;
    a = candidateHz[2];
    b = 2.0 * candidateHz[1];
  }
  const double d = logDistance(a, b);
  if (n == 3) {
    if (d > 50.0) {
      result = candidateStrength[1] > candidateStrength[2] ? 1 : 2;
    }
    return result;
  }
  double e = candidateStrength[result] / (d + 0.01);
  if (d > 50.0) {
    result = 0;
    e = 0.0;
    const int m = n < 5 ? n : 5;
    for (int i = 1; i < m; ++i) {
      const double f = candidateHz[i];
      double best2 = 99999.0;
      double best3 = 99999.0;
      double s2 = 0.0;
      double s3 = 0.0;
      for (int j = 1; j < m; ++j) {
        if (j == i) {
          continue;
        }
        const double d2 = logDistance(f, 2.0 * candidateHz[j]);
        if (d2 < best2) {
          best2 = d2;
          s2 = candidateStrength[j];
        }
        const double d3 = logDistance(f, 3.0 * candidateHz[j]);
        if (d3 < best3) {
          best3 = d3;
          s3 = candidateStrength[j];
        }
      }
      const double score = (s2 + s3) / (0.01 + best2 + best3);
      if (score > e) {
        e = score;
        result = i;
      }
    }
  }
  return (result > 0 && e > 50.0) ? result : 0;
}

double detectFramePitch(PitchDetector& detector, const double* block, double& level) {
  double* r = detector.correlation.data();
  weightedAutocorrelation(detector, block, r);
  level = r[0];
  CorrelationCandidates candidates;
  const int n = listCorrelationPeaks(r, CORRELATION_LENGTH, detector.sampleRate, candidates);
  const int k = chooseCandidate(candidates.candidateHz, candidates.candidateStrength, n);
  return k > 0 ? candidates.candidateHz[k] : 0.0;
}

KERNEL(double, scaleSpectrum, (detector, block, lo, hi, spectrum), PitchDetector& detector,
       const double* block, int lo, int hi, double* spectrum) {
  constexpr int centre = ANALYSIS_BLOCK_LENGTH / 2;
  lo = lo < 0 ? 0 : lo;  // the grid has entries 0 ... 900 only
  hi = hi > SCALE_SIZE ? SCALE_SIZE : hi;
  // Window and cosine are even in the offset, the sine odd: offsets +-i share one table entry.
  double* foldSum = detector.foldSum.data();
  double* foldDifference = detector.foldDifference.data();
  for (int i = 1; i < centre; ++i) {
    foldSum[i - 1] = block[centre + i] + block[centre - i];
    foldDifference[i - 1] = block[centre + i] - block[centre - i];
  }
  // Entries go four at a time through the offsets all four have in whole lanes, sharing the fold's loads;
  // their eight sums are independent chains, where one entry alone waits on the latency of its two. Each
  // entry then goes on alone, so every lane of every entry sums the same terms in the same order as one
  // entry at a time. Measured gain (BM_FrameKernels/1, 16 entries, five alternating runs each): 3.49 to
  // 3.60 us one entry at a time, 2.68 to 2.85 us four at a time.
  fillGridRotations(detector, lo, hi);
  const GridRotation* rotations = detector.tables->rotations.entries.data();
  double largest = 0.0;
  auto finish = [&](int a, const GridRotation& rotation, Lanes& re, Lanes& im, int n) {
    const double* c = rotation.windowCos;
    const double* s = rotation.windowSin;
    const int pairs = rotation.pairs;
    for (; n + LANE_COUNT <= pairs; n += LANE_COUNT) {
      re += LOAD_LANES(c + n) * LOAD_LANES(foldSum + n);
      im += LOAD_LANES(s + n) * LOAD_LANES(foldDifference + n);
    }
    double tailRe = 0.0;
    double tailIm = 0.0;
    for (; n < pairs; ++n) {
      tailRe = tailRe + c[n] * foldSum[n];
      tailIm = tailIm + s[n] * foldDifference[n];
    }
    const double* edge = block + centre - pairs - 1;
    const double sumRe = block[centre] + (sumLanes(re) + tailRe) + rotation.edgeCos * edge[0];
    const double sumIm = (sumLanes(im) + tailIm) + rotation.edgeSin * edge[0];
    const double value = std::sqrt((sumRe * sumRe + sumIm * sumIm) / detector.scale->windowLength[a]);
    spectrum[a] = value;
    if (value > largest) {
      largest = value;
    }
  };
  int a = lo;
  for (; a + 4 <= hi; a += 4) {
    const GridRotation& r0 = rotations[a];
    const GridRotation& r1 = rotations[a + 1];
    const GridRotation& r2 = rotations[a + 2];
    const GridRotation& r3 = rotations[a + 3];
    const int shortest = std::min(std::min(r0.pairs, r1.pairs), std::min(r2.pairs, r3.pairs));
    const int common = shortest - shortest % LANE_COUNT;
    Lanes re0 = {0.0, 0.0, 0.0, 0.0}, im0 = re0, re1 = re0, im1 = re0, re2 = re0, im2 = re0, re3 = re0,
          im3 = re0;
    for (int n = 0; n < common; n += LANE_COUNT) {
      const Lanes sum = LOAD_LANES(foldSum + n);
      const Lanes difference = LOAD_LANES(foldDifference + n);
      re0 += LOAD_LANES(r0.windowCos + n) * sum;
      im0 += LOAD_LANES(r0.windowSin + n) * difference;
      re1 += LOAD_LANES(r1.windowCos + n) * sum;
      im1 += LOAD_LANES(r1.windowSin + n) * difference;
      re2 += LOAD_LANES(r2.windowCos + n) * sum;
      im2 += LOAD_LANES(r2.windowSin + n) * difference;
      re3 += LOAD_LANES(r3.windowCos + n) * sum;
      im3 += LOAD_LANES(r3.windowSin + n) * difference;
    }
    finish(a, r0, re0, im0, common);
    finish(a + 1, r1, re1, im1, common);
    finish(a + 2, r2, re2, im2, common);
    finish(a + 3, r3, re3, im3, common);
  }
  for (; a < hi; ++a) {
    Lanes re = {0.0, 0.0, 0.0, 0.0}, im = re;
    finish(a, rotations[a], re, im, 0);
  }
  return largest;
}

int pickFirstPeak(const double* spectrum, int lo, int hi, double threshold) {
  lo = lo < 0 ? 0 : lo;
  hi = hi > SCALE_SIZE ? SCALE_SIZE : hi;
  bool climbing = false;
  int result = 0;
  double peak = 0.0;
  double previous = 0.0;
  for (int a = lo; a < hi; ++a) {
    const double v = spectrum[a];
    if (!climbing) {
      if (v > threshold && a > 0 && v > previous) {
        climbing = true;
        peak = v;
        result = a;
      }
    } else {
      if (v <= threshold || v <= peak) {
        return result;
      }
      peak = v;
      result = a;
    }
    previous = v;
  }
  return result;
}

int checkOnScale(PitchDetector& detector, const double* block, int lo, int hi) {
  double* spectrum = detector.spectrum.data();
  const double largest = scaleSpectrum(detector, block, lo, hi, spectrum);
  return pickFirstPeak(spectrum, lo, hi, PEAK_THRESHOLD * largest);
}
