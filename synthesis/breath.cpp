#include "synthesis/breath.h"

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

void advanceBreathReaders(BreathState& state, const double* step, int count, BreathReaders& readers) {
  for (int k = 0; k < BREATH_READERS; ++k) {
    const double wrap = BREATH_WRAP_LENGTHS[k];
    const double start = state.breathPhases[k];
    double a = start;
    bool moved = false;
    double* phases = readers.phases[k];
    for (int i = 0; i < count; ++i) {
      a = a + (state.readerSpeed - step[i]);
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
      moved = moved || a != start;
      phases[i] = a;
    }
    double* weights = readers.weights[k];
    if (!moved) {
      // A reader standing still (the time step equals the readers' speed) keeps its weight.
      for (int i = 0; i < count; ++i) {
        weights[i] = state.breathWeights[k];
      }
      continue;
    }
    for (int i = 0; i < count; ++i) {
      weights[i] = 0.5 - 0.5 * halfTurnCosine(3.14159265358979 * phases[i] / wrap);
    }
    state.breathPhases[k] = a;
    state.breathWeights[k] = weights[count - 1];
  }
}
