/*
 * Translates the numbers held in VoiceFlags into the units the engine, shaping, formant filter and
 * crossover settings use: percentages become fractions, and the gender and gain flags become
 * powers of ten. The four public functions share no state and can be called in any order. Each
 * fills a fresh settings record from the flags, and the formant filter also needs the note's
 * target frequency and an average frequency. Out-of-range numbers are mostly clamped here rather
 * than rejected.
 */
#include "driver/stage_settings.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "dsp/fast_math.h"

namespace {

// Y: its number times 0.01 held to 0 ... 1; 1.0 when the flag is absent.
double breathLevelOf(const NumberFlag& level) {
  if (!level.present) {
    return 1.0;
  }
  const double fraction = level.value * 0.01;
  if (fraction < 0.0) {
    return 0.0;
  }
  return fraction > 1.0 ? 1.0 : fraction;
}

// g: 10^(-g/200) with g held to -100 ... 100; 1.0 when the flag is absent.
double breathRateOf(const NumberFlag& gender) {
  if (!gender.present) {
    return 1.0;
  }
  double raw = gender.value;
  if (raw > 100.0) {
    raw = 100.0;
  } else if (raw < -100.0) {
    raw = -100.0;
  }
  // The held range gives 10^0.5 (about 3.16) at g = -100 down to about 0.316 at g = 100, the
  // reciprocal of the gen that formantFilterSettingsOf derives from the same flag.
  return portablePowerOfTen(-raw / 200.0);
}

// h and H: the flag's number times 0.01, below 0 -> 0, 1 or more -> 0.9999999, square root; 0 when absent.
double onePoleAmount(const NumberFlag& flag) {
  if (!flag.present) {
    return 0.0;
  }
  double amount = flag.value * 0.01;
  if (amount < 0.0) {
    amount = 0.0;
  } else if (amount >= 1.0) {
    // Keeps the root below 1 even for 100 percent or more; a flag of 25 gives 0.25 and returns
    // 0.5.
    amount = MAX_ONE_POLE_AMOUNT;
  }
  return std::sqrt(amount);
}

// c, C, D, E: the flag's value [percent] times 0.01, clamped to [0, 1].
double threeTapAmount(const NumberFlag& flag) {
  return std::max(0.0, std::min(flag.value * 0.01, 1.0));
}

}  // namespace

EngineSettings engineSettingsOf(const VoiceFlags& flags) {
  EngineSettings settings;
  settings.sawtooth = flags.sawtooth;
  settings.readAheadMs = flags.ahead.value;
  settings.breathLevel = breathLevelOf(flags.breathLevel);
  settings.breathRate = breathRateOf(flags.gender);
  return settings;
}

ShapingSettings shapingSettingsOf(const VoiceFlags& flags) {
  ShapingSettings shaping;
  shaping.voiceLowPass = onePoleAmount(flags.voiceLowPass);
  // VoiceFlags holds c's preset, 0 while h is on.
  shaping.voiceSmoothing = threeTapAmount(flags.voiceSmoothing);
  shaping.breathMix = flags.breathiness.present;
  shaping.breathiness = flags.breathiness.value;
  const NumberFlag* smoothing[3] = {&flags.smoothing1, &flags.smoothing2, &flags.smoothing3};
  for (int i = 0; i < 3; ++i) {
    // Unlike voiceSmoothing above, an absent flag gives 0 here whatever value it holds.
    shaping.smoothing[i] = smoothing[i]->present ? threeTapAmount(*smoothing[i]) : 0.0;
  }
  shaping.lowPass = onePoleAmount(flags.lowPass);
  shaping.finalMix = flags.finalBreath.present;
  shaping.finalBreath = flags.finalBreath.value;
  return shaping;
}

FormantFilterSettings formantFilterSettingsOf(const VoiceFlags& flags, double targetFrequency,
                                              double average) {
  int multiplier = flags.lowBandMultiple.value;
  double lowBand = targetFrequency * HZ_TO_BIN * multiplier + 0.5;
  if (flags.averageBandMultiple.present) {
    multiplier = flags.averageBandMultiple.value;
    // Replaces the target-based band entirely; the 0.5 makes the later cast round positive values
    // to the nearest bin, so 12.6 becomes 13.1 and then 12.6 + 0.5 truncates to 13.
    lowBand = average * HZ_TO_BIN * multiplier + 0.5;
  }
  int factor = 0;
  // NaN and values beyond int are settled before the cast, which would be undefined for them.
  if (std::isnan(lowBand)) {
    factor = 0;
  } else if (lowBand > MAX_LOW_BAND) {
    factor = MAX_LOW_BAND;
  } else if (lowBand <= static_cast<double>(INT_MIN)) {
    factor = INT_MIN;
  } else {
    factor = static_cast<int>(lowBand);
  }
  if (flags.lowBandBins.present) {
    // Without a number the flag keeps the factor computed above. Only the upper end is capped, so
    // a negative number passes through.
    if (flags.lowBandBins.numbered) {
      factor = flags.lowBandBins.value;
    }
    if (factor > MAX_LOW_BAND) {
      factor = MAX_LOW_BAND;
    }
  }

  FormantFilterSettings settings;
  settings.factor = factor;
  if (flags.gender.present) {
    const double g = std::max(-100.0, std::min(flags.gender.value, 100.0));
    settings.gen = portablePowerOfTen(g / 200.0);
  }
  if (flags.formantStrength.present) {
    settings.fce = flags.formantStrength.value * 0.01;
  }
  return settings;
}

CrossoverOptions crossoverOptionsOf(const VoiceFlags& flags) {
  CrossoverOptions options;
  if (flags.crossoverHarmonics.present) {
    options.harmonics = std::max(1.0, std::min(flags.crossoverHarmonics.value, 100.0));
  }
  if (flags.crossoverBin.present) {
    options.bin = std::max(0.0, std::min(flags.crossoverBin.value, static_cast<double>(FILTER_SIZE)));
  }
  if (flags.crossoverGain.present) {
    const double v =
        std::max(-CROSSOVER_GAIN_DB_LIMIT, std::min(flags.crossoverGain.value, CROSSOVER_GAIN_DB_LIMIT));
    // Decibels to an amplitude factor: 0 gives 1, -20 gives 0.1.
    options.gain = portablePowerOfTen(v / 20.0);
  }
  return options;
}
