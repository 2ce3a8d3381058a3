// The note's end for the formant filter: continued past it for the frames that reach beyond it, and its
// peak held to the body's.

#include <algorithm>
#include <cmath>

#include "dsp/fast_math.h"
#include "synthesis/formant_filter_parts.h"
#include "synthesis/formant_filter_run.h"

using namespace filter_run;

namespace {

// The plain mirror of values about the end (and again about the start), the slope at the join made the
// note's own by a bump: for a note too short to repeat or without a period.
void mirrorNoteEnd(const double* values, int count, double* continuation, int length) {
  if (length <= 0) {
    return;
  }
  if (count <= 0) {
    std::fill(continuation, continuation + length, 0.0);
    return;
  }
  // The mirror about the end, count values long, then the mirror of that about the start, and so on.
  const long long period = 2LL * count;
  for (int j = 0; j < length; ++j) {
    const long long inPeriod = j % period;
    continuation[j] = inPeriod < count ? values[count - 1 - inPeriod] : values[inPeriod - count];
  }
  if (count < 3) {
    return;
  }
  // The note's slope half a sample past its last value, from the slopes of its last two pairs.
  const double* end = values + count;
  const double slope = 1.5 * (end[-1] - end[-2]) - 0.5 * (end[-2] - end[-3]);
  for (int j = 0; j < std::min(length, NOTE_END_BUMP_REACH); ++j) {
    const double t = (j + 0.5) / NOTE_END_BUMP_WIDTH;
    continuation[j] += 2.0 * slope * NOTE_END_BUMP_WIDTH * t * portableExp(-t * t);
  }
}

// How alike the note's last window values are to those lag before them, for comparing lags: their
// correlation over the root of the earlier values' energy (the normalised correlation times the root of
// the last values' energy, the same at every lag); 0 where the earlier values are all 0.
double endLikeness(const double* values, int count, int lag, int window) {
  const double* end = values + count - window;
  const double* earlier = end - lag;
  double product = 0.0;
  double earlierEnergy = 0.0;
  for (int i = 0; i < window; ++i) {
    product += end[i] * earlier[i];
    earlierEnergy += earlier[i] * earlier[i];
  }
  return earlierEnergy > 0.0 ? product / std::sqrt(earlierEnergy) : 0.0;
}

// The squared difference between the note's last window values and those lag before them.
double endDifference(const double* values, int count, int lag, int window) {
  const double* end = values + count - window;
  const double* earlier = end - lag;
  double sum = 0.0;
  for (int i = 0; i < window; ++i) {
    const double difference = end[i] - earlier[i];
    sum += difference * difference;
  }
  return sum;
}

// The note's period at its end [samples, fractional]: the lag in [lowest, highest] at which its last window
// values are most alike (largest normalised correlation; the shortest of equals), refined between whole
// lags by the parabola through the squared differences there and at its neighbours (near the period they
// grow with the square of the lag's distance from it), taken over whole lags of values, at least window, so
// that a wave of that period gives its neighbours equal differences. Needs values[count - 2 highest -
// window - 1] on.
double periodAtEnd(const double* values, int count, int lowest, int highest, int window) {
  // Every step-th lag first, then those around the best of them: a period of many samples (a low note,
  // whose likeness changes slowly with the lag) costs about as many lags as a short one. Measured gain,
  // with the last values' energy taken out of the lags' loop (callgrind instructions of a whole cached 1 s
  // run of the demo voice at A1, the same note): 27.80 M without, 25.45 M with; at the demo note's A4 the
  // steps are 1.
  const int step = 1 + lowest / NOTE_END_LAG_STEPS;
  int best = lowest;
  double bestLikeness = -HUGE_VAL;
  auto consider = [&](int lag) {
    const double likeness = endLikeness(values, count, lag, window);
    if (likeness > bestLikeness) {
      bestLikeness = likeness;
      best = lag;
    }
  };
  for (int lag = lowest; lag <= highest; lag += step) {
    consider(lag);
  }
  const int coarseBest = best;
  for (int lag = std::max(coarseBest - step + 1, lowest); lag <= std::min(coarseBest + step - 1, highest);
       ++lag) {
    if (lag != coarseBest) {
      consider(lag);
    }
  }
  const int wholeLags = best * ((window + best - 1) / best);
  const double before = endDifference(values, count, best - 1, wholeLags);
  const double at = endDifference(values, count, best, wholeLags);
  const double after = endDifference(values, count, best + 1, wholeLags);
  const double curvature = before - 2.0 * at + after;
  const double shift = curvature > 0.0 ? 0.5 * (before - after) / curvature : 0.0;
  return best + std::max(-0.5, std::min(shift, 0.5));
}

// values at the fractional position [samples] by the cubic through its four nearest values (Catmull-Rom),
// values[position - 1 ... position + 2] read; a whole position gives its value.
double valueAt(const double* values, double position) {
  const double whole = std::floor(position);
  const int i = static_cast<int>(whole);
  const double f = position - whole;
  const double v0 = values[i - 1];
  const double v1 = values[i];
  const double v2 = values[i + 1];
  const double v3 = values[i + 2];
  return v1 +
         0.5 * f * (v2 - v0 + f * (2.0 * v0 - 5.0 * v1 + 4.0 * v2 - v3 + f * (3.0 * (v1 - v2) + v3 - v0)));
}

}  // namespace

void limitNoteEnd(double* voice, int length) {
  const int endStart = length - FILTER_HOP;  // the end held: the last FILTER_HOP samples
  if (endStart < NOTE_END_SHORTEST_BODY) {
    return;
  }
  double bodyPeak = 0.0;
  for (int i = std::max(endStart - NOTE_END_BODY, 0); i < endStart; ++i) {
    bodyPeak = std::max(bodyPeak, std::fabs(voice[i]));
  }
  const double limit = NOTE_END_PEAK_LIMIT * bodyPeak;
  bool over = false;
  for (int i = endStart; i < length; ++i) {
    over = over || std::fabs(voice[i]) > limit;
  }
  if (!over || !(limit > 0.0)) {
    return;
  }
  // need: the gain that brings a sample to the limit, 1 before the end; held: the least need within reach;
  // the gain: a raised-cosine weighted mean of held within reach, at most each need within reach. It is 1
  // up to twice the reach before the end and turns down smoothly from there. Entry k of need and held
  // stands for sample origin + k.
  constexpr int REACH = NOTE_END_LIMIT_REACH;
  constexpr int COUNT = FILTER_HOP + 4 * REACH;
  const int origin = length - COUNT;
  double need[COUNT];
  double held[COUNT];
  for (int k = 0; k < COUNT; ++k) {
    const double magnitude = origin + k < endStart ? 0.0 : std::fabs(voice[origin + k]);
    need[k] = magnitude > limit ? limit / magnitude : 1.0;
  }
  for (int k = 0; k < COUNT; ++k) {
    double least = 1.0;
    for (int j = std::max(k - REACH, 0); j <= std::min(k + REACH, COUNT - 1); ++j) {
      least = std::min(least, need[j]);
    }
    held[k] = least;
  }
  double weight[2 * REACH + 1];
  for (int j = -REACH; j <= REACH; ++j) {
    weight[j + REACH] = 0.5 + 0.5 * portableCos(j * PI / (REACH + 1));
  }
  for (int k = 2 * REACH; k < COUNT; ++k) {
    double sum = 0.0;
    double weightSum = 0.0;
    for (int j = k - REACH; j <= std::min(k + REACH, COUNT - 1); ++j) {
      sum += weight[j - k + REACH] * held[j];
      weightSum += weight[j - k + REACH];
    }
    voice[origin + k] *= sum / weightSum;
  }
}

void continueNoteEnd(const double* values, int count, double period, int blend, double* continuation,
                     int length) {
  if (length <= 0) {
    return;
  }
  const bool known = period >= NOTE_END_SHORTEST_PERIOD && period <= NOTE_END_LONGEST_PERIOD;
  const int lowest = known ? static_cast<int>(period * NOTE_END_LAG_LOW) : 0;
  const int highest = known ? static_cast<int>(period * NOTE_END_LAG_HIGH) + 1 : 0;
  const int window = known ? std::max(static_cast<int>(period + 0.5), NOTE_END_SHORTEST_WINDOW) : 0;
  if (!known || count < window + 2 * highest + 1) {
    mirrorNoteEnd(values, count, continuation, length);
    return;
  }
  // One period made from the note's last two (the later ending three values short of the end: the cubic
  // reads one past its position), read at the fractional period, which keeps the harmonics in phase where
  // a whole number of values would let them drift: at phase p of the period lag, the later period's value
  // faded by smootherstep(p / lag) into the earlier one's, so that the period's end (the earlier period's
  // end) runs into its start (the later period's start) as the note ran, without a step or a kink.
  const double lag = periodAtEnd(values, count, lowest, highest, window);
  const double earlierStart = count - 3 - 2.0 * lag;
  auto repeated = [&](double phase) {
    const double t = phase / lag;
    const double fade = t * t * t * (10.0 + t * (6.0 * t - 15.0));
    return (1.0 - fade) * valueAt(values, earlierStart + lag + phase) +
           fade * valueAt(values, earlierStart + phase);
  };
  // Position count + j lies 3 + j past the later period's start: its phase.
  auto phaseOf = [&](int j) {
    const double phase = std::fmod(3.0 + j, lag);
    return phase < 0.0 ? phase + lag : phase;
  };
  for (int j = 0; j < length; ++j) {
    continuation[j] = repeated(phaseOf(j));
  }
  // The note's last values fade into the repetition the same way, over up to blend values.
  const int faded = std::min({blend, NOTE_END_BLEND, count});
  double end[NOTE_END_BLEND];
  for (int i = 0; i < faded; ++i) {
    const double t = (i + 1.0) / (faded + 1.0);
    const double fade = t * t * t * (10.0 + t * (6.0 * t - 15.0));
    const int position = count - faded + i;
    end[i] = (1.0 - fade) * values[position] + fade * repeated(phaseOf(i - faded));
  }
  std::copy(end, end + faded, continuation - faded);
}
