#include "synthesis/effects.h"

#include <algorithm>
#include <cmath>

#include "common/console.h"
#include "common/console_texts.h"
#include "dsp/lanes.h"

namespace {

// out[i] = a s + (1 - a) x[i] with s = 0.25 x[i - d] + 0.5 x[i] + 0.25 x[i + d], x[i] = original[i + d],
// for i < length.
KERNEL(void, smoothThreeTapBlock, (original, length, d, a, out), const double* __restrict original,
       int length, int d, double a, double* __restrict out) {
  for (int i = 0; i < length; ++i) {
    const double x = original[i + d];
    const double smoothed = 0.25 * original[i] + 0.5 * x + 0.25 * original[i + 2 * d];
    out[i] = a * smoothed + (1.0 - a) * x;
  }
}

}  // namespace

void smoothOnePole(double* buffer, int n, double a) {
  for (int i = 1; i < n; ++i) {
    buffer[i] = (1.0 - a) * buffer[i] + a * buffer[i - 1];
  }
}

namespace {

// One block of smoothThreeTap: buffer[start ... start + length - 1] (length = min(SMOOTH_BLOCK, n - start))
// from its original values with d on either side, copied first (the d behind kept in behind from the block
// before, those past the buffer 0), so that each output is a plain function of them; behind then holds this
// block's last d originals. Returns the block's end.
int smoothThreeTapStep(double* buffer, int n, int start, int d, double a, double* behind) {
  double original[SMOOTH_BLOCK + 2 * MAX_SMOOTH_DISTANCE];  // original[j]: value at start - d + j
  const int length = std::min(SMOOTH_BLOCK, n - start);
  std::copy(behind, behind + d, original);
  const int available = std::min(length + d, n - start);
  std::copy(buffer + start, buffer + start + available, original + d);
  std::fill(original + d + available, original + length + 2 * d, 0.0);
  std::copy(original + length, original + length + d, behind);
  smoothThreeTapBlock(original, length, d, a, buffer + start);
  return start + length;
}

}  // namespace

void smoothThreeTap(double* buffer, int n, int d, double a) {
  if (d < 1 || d > MAX_SMOOTH_DISTANCE) {
    return;
  }
  double behind[MAX_SMOOTH_DISTANCE] = {};  // the d values before the block, as they were
  for (int start = 0; start < n;) {
    start = smoothThreeTapStep(buffer, n, start, d, a, behind);
  }
}

BreathWeights breathMixWeights(double value) {
  BreathWeights weights;
  if (value >= 0.0 && value < 50.0) {
    weights.breath = value * 0.02;
  } else if (value > 50.0 && value <= 100.0) {
    weights.voiced = (100.0 - value) * 0.02;
  }
  return weights;
}

void mixBreath(double* voiced, const double* breath, int n, double voicedWeight, double breathWeight) {
  for (int i = 0; i < n; ++i) {
    voiced[i] = voicedWeight * voiced[i] + breathWeight * breath[i];
  }
}

namespace {

// mixBreath, returning the largest magnitude of the mixed voice (0 for none; not-a-number values never
// count): four samples at a time, each lane keeping its own largest, which the lanes' largest is at the end.
// Weights 1 and 0 (no final mix) leave every voice sample as it is but for the sign of a zero (the breath is
// finite), so then the voice is only scanned for its peak.
KERNEL(double, mixBreathAndPeak, (voiced, breath, n, voicedWeight, breathWeight), double* __restrict voiced,
       const double* __restrict breath, int n, double voicedWeight, double breathWeight) {
  Lanes peaks = splatLanes(0.0);
  int i = 0;
  if (voicedWeight == 1.0 && breathWeight == 0.0) {
    for (; i + LANE_COUNT <= n; i += LANE_COUNT) {
      const Lanes magnitude = absLanes(LOAD_LANES(voiced + i));
      peaks = selectLanes(__builtin_bit_cast(WordLanes, magnitude > peaks), magnitude, peaks);
    }
  }
  for (; i + LANE_COUNT <= n; i += LANE_COUNT) {
    const Lanes v = ((splatLanes(voicedWeight) * LOAD_LANES(voiced + i)) +
                     (splatLanes(breathWeight) * LOAD_LANES(breath + i)));
    STORE_LANES(voiced + i, v);
    const Lanes magnitude = absLanes(v);
    peaks = selectLanes(__builtin_bit_cast(WordLanes, magnitude > peaks), magnitude, peaks);
  }
  double peak = 0.0;
  for (int l = 0; l < LANE_COUNT; ++l) {
    peak = peaks[l] > peak ? peaks[l] : peak;
  }
  for (; i < n; ++i) {
    voiced[i] = voicedWeight * voiced[i] + breathWeight * breath[i];
    const double magnitude = std::fabs(voiced[i]);
    peak = magnitude > peak ? magnitude : peak;
  }
  return peak;
}

}  // namespace

void startVoiceShaping(VoiceShaper& shaper, const ShapingSettings& settings, int outputLength,
                       const std::vector<double>& voicedBuffer, const std::vector<double>& breathBuffer) {
  shaper = VoiceShaper{};
  shaper.length = std::max(0, std::min({outputLength, static_cast<int>(voicedBuffer.size()),
                                        static_cast<int>(breathBuffer.size())}));
  shaper.lowPass = settings.voiceLowPass;
  shaper.smoothing = settings.voiceSmoothing;
  if (settings.breathMix) {
    shaper.mix = breathMixWeights(settings.breathiness);
  }
}

// The stages go on in step, each as far as the one before it lets it: the one-pole sample by sample, the
// three-tap in smoothThreeTap's blocks once the block and the sample after it are through the one-pole (the
// sample before comes from the block before, kept as it was), the mix as far as the three-tap and short of
// the one-pole's last sample, which the one-pole reads on the next call.
void advanceVoiceShaping(VoiceShaper& shaper, int rendered, std::vector<double>& voicedBuffer,
                         const std::vector<double>& breathBuffer) {
  const int n = shaper.length;
  rendered = std::clamp(rendered, 0, n);
  double* voiced = voicedBuffer.data();
  if (shaper.lowPass > 0.0 && rendered > shaper.poled) {
    const int from = std::max(shaper.poled, 1) - 1;  // the one-pole reads the sample before
    smoothOnePole(voiced + from, rendered - from, shaper.lowPass);
  }
  shaper.poled = std::max(shaper.poled, rendered);
  if (shaper.smoothing > 0.0) {
    constexpr int d = 1;
    // A block waits for the sample after it.
    while (shaper.smoothed < n && std::min(shaper.smoothed + SMOOTH_BLOCK + d, n) <= shaper.poled) {
      shaper.smoothed = smoothThreeTapStep(voiced, n, shaper.smoothed, d, shaper.smoothing, &shaper.behind);
    }
  } else {
    shaper.smoothed = shaper.poled;
  }
  // The one-pole still reads its last sample as it left it.
  const int mixed = shaper.lowPass > 0.0 && shaper.poled < n ? std::min(shaper.smoothed, shaper.poled - 1)
                                                             : shaper.smoothed;
  if (mixed > shaper.done) {
    mixBreath(voiced + shaper.done, breathBuffer.data() + shaper.done, mixed - shaper.done, shaper.mix.voiced,
              shaper.mix.breath);
    shaper.done = mixed;
  }
}

void printVoiceShaping(const ShapingSettings& settings) {
  if (settings.breathMix) {
    consolePrintf(TEXT_BREATH, settings.breathiness);
  }
}

void shapeVoiceBeforeFilter(const ShapingSettings& settings, int outputLength,
                            std::vector<double>& voicedBuffer, const std::vector<double>& breathBuffer) {
  printVoiceShaping(settings);
  VoiceShaper shaper;
  startVoiceShaping(shaper, settings, outputLength, voicedBuffer, breathBuffer);
  advanceVoiceShaping(shaper, shaper.length, voicedBuffer, breathBuffer);
}

double shapeVoiceAfterFilter(const ShapingSettings& settings, int outputLength, int peakEnd,
                             std::vector<double>& voicedBuffer, const std::vector<double>& breathBuffer) {
  const int n = std::max(0, std::min({outputLength, static_cast<int>(voicedBuffer.size()),
                                      static_cast<int>(breathBuffer.size())}));
  peakEnd = std::clamp(peakEnd, 0, n);
  double* voiced = voicedBuffer.data();

  // Three-tap at distances 1, 2, 3; one-pole.
  for (int d = 1; d <= 3; ++d) {
    const double amount = settings.smoothing[d - 1];
    if (amount > 0.0) {
      smoothThreeTap(voiced, n, d, amount);
    }
  }
  const double hh = settings.lowPass;
  if (hh > 0.0) {
    smoothOnePole(voiced, n, hh);
  }

  // Final breath mix and the peak.
  BreathWeights last;
  last.breath = 0.0;
  if (settings.finalMix) {
    last = breathMixWeights(settings.finalBreath);
    consolePrintf(TEXT_FINAL_MIX, last.voiced, last.breath);
  }
  const double peak = mixBreathAndPeak(voiced, breathBuffer.data(), peakEnd, last.voiced, last.breath);
  mixBreathAndPeak(voiced + peakEnd, breathBuffer.data() + peakEnd, n - peakEnd, last.voiced, last.breath);
  return peak;
}
