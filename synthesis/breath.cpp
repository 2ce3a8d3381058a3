#include "synthesis/breath.h"

#include <algorithm>

#include "common/flags.h"

double readBreathLevel(const char* flags) {
  double raw = 1.0;
  if (!readFlagDouble(flags, 'Y', raw)) {
    return 1.0;
  }
  const double level = raw * 0.01;
  if (level < 0.0) {
    return 0.0;
  }
  return level > 1.0 ? 1.0 : level;
}

double readBreathRate(const char* flags) {
  double raw = 0.0;
  if (!readFlagDouble(flags, 'g', raw)) {
    return 1.0;
  }
  if (raw > 100.0) {
    raw = 100.0;
  } else if (raw < -100.0) {
    raw = -100.0;
  }
  return std::pow(10.0, -raw / 200.0);
}

BreathState createBreathState(const char* flags, double rateRatio, double fixedOutputSamples) {
  BreathState state;
  state.breathRate = readBreathRate(flags);
  state.readerSpeed = state.breathRate * rateRatio;
  state.level = readBreathLevel(flags);
  state.fixedOutputSamples = fixedOutputSamples > 0.0 ? fixedOutputSamples : 0.0;
  return state;
}

namespace {

constexpr double READER_PI = 3.14159265358979;  // pi of the reader weights
// A weight is computed directly at least every this many samples; in between its cosine is rotated on.
constexpr int WEIGHT_RESEED = 16;

// sin(x) for 0 <= x <= pi, within a few 1e-16 of std::sin(x): the cosine a quarter turn back.
inline double halfTurnSine(double x) {
  return halfTurnCosine((x - 1.5707963267948966) - 6.123233995736766e-17);
}

// The offset a + increment (the sum given) back in [0, wrap]; an offset already there stays as it is.
double wrapOffset(double a, double wrap) {
  if (!(a >= -64.0 * wrap && a <= 64.0 * wrap)) {
    // Only a step of many wrap lengths per sample (a near-zero time ratio) lands here.
    a = std::fmod(a, wrap);
    if (!(a == a)) {
      a = 0.0;
    }
  }
  while (a < 0.0) {
    a += wrap;
  }
  while (a > wrap) {
    a -= wrap;
  }
  return a;
}

// Cosine and sine of the four readers' angles pi a_k / P_k.
struct ReaderAngles {
  double cosine[BREATH_READERS];
  double sine[BREATH_READERS];
};

// The angles of the readers' offsets at chunk entry i.
ReaderAngles readerAngles(const BreathReaders& readers, int i) {
  ReaderAngles angles;
  for (int k = 0; k < BREATH_READERS; ++k) {
    const double angle = READER_PI * readers.phases[i][k] / BREATH_WRAP_LENGTHS[k];
    angles.cosine[k] = halfTurnCosine(angle);
    angles.sine[k] = halfTurnSine(angle);
  }
  return angles;
}

// The angles by which an increment [input frames] turns the readers (any finite or infinite increment).
ReaderAngles readerTurn(double increment) {
  ReaderAngles turn;
  for (int k = 0; k < BREATH_READERS; ++k) {
    const double angle = READER_PI * increment / BREATH_WRAP_LENGTHS[k];
    turn.cosine[k] = halfTurnCosine(angle);
    turn.sine[k] = halfTurnCosine((angle - 1.5707963267948966) - 6.123233995736766e-17);
  }
  return turn;
}

}  // namespace

// The weights need cos(pi a_k / P_k) for every sample. Where a_k moves by the same increment from one sample
// to the next, the angle moves by the same pi * increment / P_k, and the cosine and sine are rotated on by it
// (four multiplications) instead of evaluated afresh. They are evaluated directly every WEIGHT_RESEED
// samples, after a wrap and wherever the increment differs from the chunk's first, which bounds the
// rotation's drift: the rounding of each rotation (about 4e-16) and of each addition to a_k, which the
// rotation does not see (at most half a unit in the last place of 802 frames, 5.7e-14, times pi / 476.8 in
// angle), stay below 8e-16 per sample, so within the 15 rotations of a seed the cosine keeps within 1.2e-14
// and the weight within 6e-15 of their direct values.
void advanceBreathReaders(BreathState& state, const double* step, int count, BreathReaders& readers) {
  double increment[RENDER_CHUNK];
  for (int i = 0; i < count; ++i) {
    increment[i] = state.readerSpeed - step[i];
  }
  bool standing = true;
  for (int i = 0; i < count; ++i) {
    standing = standing && increment[i] == 0.0;
  }
  readers.together = false;
  if (standing) {
    // a + 0 is a, already in its range: the readers stand still and keep their weights.
    const double* a = state.breathPhases;
    const double* w = state.breathWeights;
    if (a[1] == a[0] && a[2] == a[0] && a[3] == a[0] && w[0] == 0.0 && w[1] == 0.0 && w[2] == 0.0 &&
        w[3] == 0.0) {
      readers.together = true;
      readers.sharedOffset = a[0];
      return;
    }
    for (int i = 0; i < count; ++i) {
      for (int k = 0; k < BREATH_READERS; ++k) {
        readers.phases[i][k] = a[k];
        readers.weights[i][k] = w[k];
      }
    }
    return;
  }
  // The four readers side by side, so that their additions overlap; a wrap is rare (|increment| is small
  // against the wrap lengths) and handled by itself.
  double offsets[BREATH_READERS];
  bool moved[BREATH_READERS];
  for (int k = 0; k < BREATH_READERS; ++k) {
    offsets[k] = state.breathPhases[k];
    moved[k] = false;
  }
  for (int i = 0; i < count; ++i) {
    bool outside = false;
    for (int k = 0; k < BREATH_READERS; ++k) {
      offsets[k] = offsets[k] + increment[i];
      outside = outside || !(offsets[k] >= 0.0 && offsets[k] <= BREATH_WRAP_LENGTHS[k]);
    }
    if (outside) {
      for (int k = 0; k < BREATH_READERS; ++k) {
        offsets[k] = wrapOffset(offsets[k], BREATH_WRAP_LENGTHS[k]);
      }
    }
    for (int k = 0; k < BREATH_READERS; ++k) {
      moved[k] = moved[k] || offsets[k] != state.breathPhases[k];
      readers.phases[i][k] = offsets[k];
    }
  }
  bool anyMoved = false;
  for (int k = 0; k < BREATH_READERS; ++k) {
    state.breathPhases[k] = offsets[k];
    anyMoved = anyMoved || moved[k];
    if (!moved[k]) {
      // A reader standing still (the time step equals the readers' speed) keeps its weight.
      for (int i = 0; i < count; ++i) {
        readers.weights[i][k] = state.breathWeights[k];
      }
    }
  }
  if (!anyMoved) {
    return;
  }
  const double steady = increment[0];
  const ReaderAngles turn = readerTurn(steady);
  for (int first = 0; first < count; first += WEIGHT_RESEED) {
    const int end = std::min(first + WEIGHT_RESEED, count);
    ReaderAngles angles = readerAngles(readers, first);
    for (int k = 0; k < BREATH_READERS; ++k) {
      readers.weights[first][k] = 0.5 - 0.5 * angles.cosine[k];
    }
    for (int i = first + 1; i < end; ++i) {
      bool rotates = increment[i] == steady;
      for (int k = 0; k < BREATH_READERS; ++k) {
        rotates = rotates && readers.phases[i][k] == readers.phases[i - 1][k] + increment[i];
      }
      if (rotates) {
        for (int k = 0; k < BREATH_READERS; ++k) {
          const double c = angles.cosine[k] * turn.cosine[k] - angles.sine[k] * turn.sine[k];
          angles.sine[k] = angles.sine[k] * turn.cosine[k] + angles.cosine[k] * turn.sine[k];
          angles.cosine[k] = c;
        }
      } else {
        angles = readerAngles(readers, i);  // a wrap, or a change of the increment
      }
      for (int k = 0; k < BREATH_READERS; ++k) {
        readers.weights[i][k] = 0.5 - 0.5 * angles.cosine[k];
      }
    }
  }
  for (int k = 0; k < BREATH_READERS; ++k) {
    state.breathWeights[k] = readers.weights[count - 1][k];
  }
}
