/*
 * Renders a note one output sample at a time into a voiced and a breath signal. Each sample index
 * is mapped to an input position and a local speed, and that position selects the spline block and
 * the frequency entries blended around it. The voiced part crossfades two reads one source period
 * apart, while the breath part sums differences between reads one period apart. The read phase,
 * the four breath offsets and the loaded block carry over between samples, so samples must be
 * computed in ascending order.
 */
#include "reference/plain_engine.h"

#include <algorithm>
#include <cmath>

#include "reference/plain_spline.h"
#include "synthesis/breath.h"

void renderPlain(const NoteTiming& timing, const EngineSettings& settings,
                 const std::vector<int16_t>& samples, const SampleFormat& format,
                 const FrequencyList& frequencyList, const TargetFrequencyCurve& targetCurve,
                 std::vector<double>& voiced, std::vector<double>& breath) {
  const NoteTiming& job = timing;
  const double R = job.rateRatio, T = job.timeRatio, O = job.offsetFrames, F = job.fixedOutputSamples;
  const double sr = format.sampleRate;
  const int N = job.outputLength;
  const std::vector<double>& list = frequencyList.frequencies;
  const std::vector<double>& curve = targetCurve.frequencies;
  const double average = frequencyList.average;
  double sinT[255], cosT[255];
  for (int k = 0; k < 255; ++k) {
    sinT[k] = std::sin(k * 0.012319971190548196);
    cosT[k] = std::cos(k * 0.012319971190548196);
  }
  const double c1 = (1.0 / T + 1.0 + (1.0 / T - 1.0) / 255.0) * 0.5;
  const double c2 = (1.0 / T - 1.0) * 255.0 * 0.315 * 0.5;
  const bool sawtooth = settings.sawtooth;
  double phi = settings.readAheadMs * sr * 0.001;
  const double level = settings.breathLevel;
  const double rate = settings.breathRate;
  double offsets[4] = {0.0, 0.0, 0.0, 0.0};
  SplineBlock block;
  createSplineBlock(block, 3072, 1408);
  int loaded = -1;
  // The usable input ends with the used stretch, or, for a note that moves back over the end of its fixed
  // part or holds it, with the fixed part, as far as the data reaches.
  long long lastFrame = job.inputFrames + job.offsetFrames;
  if (job.fixedInputFrames != 0.0 && (T < 0.0 || T == HUGE_VAL)) {
    const long long dataFrames = static_cast<long long>(samples.size()) / format.channels - 3072;
    const long long fixedEnd = static_cast<long long>(std::ceil(job.fixedInputFrames)) + job.offsetFrames;
    lastFrame = std::max(lastFrame, std::min(fixedEnd, dataFrames));
  }
  voiced.assign(N, 0.0);
  breath.assign(N, 0.0);
  for (int n = 0; n < N; ++n) {
    double gain = level;
    if (job.fixedInputFrames != 0.0 && F > 2646.0) {
      // The gain stays 1 until 2646 samples before the end of the fixed part, then ramps to level
      // over 882 samples: with level 0.5 it is 0.75 at n = F - 2205.
      if (n < F - 2646.0) {
        gain = 1.0;
      } else if (n < F - 1764.0) {
        gain = std::max(level, std::min(1.0, 1.0 - (1.0 - level) * (n - F + 2646.0) / 882.0));
      }
    }
    double pos, s;
    if (job.fixedInputFrames == 0.0) {
      pos = n / T * R + O;
      s = R / T;
    } else if (n < F - 128.0) {
      pos = n * R + O;
      s = R;
    } else if (n < F + 127.0) {
      // L runs from 0 to 254, within the tables, while the speed eases from R towards R / T. At L
      // = 255 the formula would give F - 1 + 128 / T, exactly where the next branch starts, so the
      // position has no jump.
      const int L = static_cast<int>(n - F + 128.0);
      pos = (F - 128.0 + L * c1 - c2 * sinT[L]) * R + O;
      s = (1.0 / T + 1.0 + (1.0 - 1.0 / T) * cosT[L]) * 0.5 * R;
    } else {
      const int L = static_cast<int>(n - F - 128.0 + 1.0);
      pos = ((L + 128.0) / T + F - 1.0) * R + O;
      s = R / T;
    }
    const int K = static_cast<int>(pos);
    if (K > lastFrame) {
      break;
    }
    const int b = K / 256;
    if (b != loaded) {
      loadSplineBlock(block, samples, format.channels, b * 256);
      loaded = b;
    }
    const double w = 0.5 - 0.5 * std::cos((pos - block.anchor) * 0.012271846303085117);
    double f0 = list[b], f1 = list[b + 1];
    // Entries at or below 55 Hz or above three times the average are replaced by the average,
    // which keeps the period below finite.
    f0 = (f0 > 55.0 && f0 <= 3.0 * average) ? f0 : average;
    f1 = (f1 > 55.0 && f1 <= 3.0 * average) ? f1 : average;
    const double fs = f0 + (f1 - f0) * w;
    double ft;
    if (targetCurve.curveByOutput) {
      const int step = targetCurve.curveStep, q = n / step, r = n % step;
      ft = ((step - r) * curve[q] + r * curve[q + 1]) / static_cast<double>(step);
    } else {
      ft = curve[b] + (curve[b + 1] - curve[b]) * w;
    }
    // Subtracting s cancels the movement of pos, so pos + phi advances by ft / average * R
    // whatever the time stretch.
    double inc = ft / average * R - s;
    if (job.modulation != 100.0) {
      // Dividing by the local frequency removes the source's own pitch movement. With average 200,
      // fs 210, ft 400 and R 1, the read speed is 2.0 at modulation 100 and about 1.905 at 0.
      const double flat = ft / fs * R - s;
      inc = (inc - flat) * job.modulation / 100.0 + flat;
    }
    double Tp = sr / fs;
    // Short periods are doubled to at least 50 frames, still a whole number of cycles: 44.1
    // becomes 88.2.
    while (Tp < 50.0) {
      Tp *= 2.0;
    }
    phi += inc;
    while (phi > Tp) {
      phi -= Tp;
    }
    while (phi < 0.0) {
      phi += Tp;
    }
    if (sawtooth) {
      const double x = n * ft / 44100.0;
      // Tests the raw entries, because f0 and f1 already hold the average where the list had no
      // usable pitch; the sawtooth fades out towards such entries.
      const double e0 = list[b] > 55.0 ? 1.0 : 0.0, e1 = list[b + 1] > 55.0 ? 1.0 : 0.0;
      voiced[n] = (x - std::floor(x) - 0.5) * 32768.0 * (e0 + (e1 - e0) * w);
    } else {
      const double a = floorSpline(pos + phi, block), bb = floorSpline(pos + phi - Tp, block);
      // At phi = 0 only a counts and at phi = Tp only bb, and both then read at pos, so wrapping
      // phi causes no step.
      const double lambda = 0.5 + 0.5 * std::cos(3.14159265358979 * phi / Tp);
      voiced[n] = a * lambda + (1.0 - lambda) * bb;
    }
    const double ib = rate * R - s;
    const double pos2 = pos + Tp;
    for (int k = 0; k < 4; ++k) {
      offsets[k] += ib;
      while (offsets[k] < 0.0) {
        offsets[k] += BREATH_WRAP_LENGTHS[k];
      }
      while (offsets[k] > BREATH_WRAP_LENGTHS[k]) {
        offsets[k] -= BREATH_WRAP_LENGTHS[k];
      }
    }
    double sum = 0.0;
    for (int k = 0; k < 4; ++k) {
      const double P = BREATH_WRAP_LENGTHS[k], a = offsets[k];
      // Subtracting a read one period later cancels what repeats with the period and leaves the
      // noise.
      const double u = floorSpline(pos + (a - P), block) - floorSpline(pos2 + (a - P), block);
      const double v = floorSpline(pos + a, block) - floorSpline(pos2 + a, block);
      // The weight is 0 at a = 0 and 1 at a = P, where the reads in use coincide, so wrapping an
      // offset is seamless too.
      const double weight = 0.5 - 0.5 * std::cos(3.14159265358979 * a / P);
      sum += u * weight + (1.0 - weight) * v;
    }
    breath[n] = sum * 0.125 * gain;
  }
}
