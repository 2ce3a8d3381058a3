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
