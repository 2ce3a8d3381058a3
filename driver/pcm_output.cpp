#include "driver/pcm_output.h"

#include <algorithm>
#include <cmath>

#include "common/flags.h"
#include "dsp/lanes.h"

namespace {

constexpr double LIMIT = 32767.0;  // largest magnitude written [16-bit units]

}  // namespace

double normalisationStrength(const NumberFlag& normalisation) {
  return std::clamp(normalisation.value, 0.0, 100.0) * 0.01;
}

double normalisationGain(double peak, const NumberFlag& normalisation) {
  const double strength = normalisationStrength(normalisation);
  const double level = peak == 0.0 ? NORMALISED_PEAK : peak;
  return NORMALISED_PEAK / level * strength + (1.0 - strength);
}

KERNEL(void, convertToPcm16, (voicedBuffer, peak, normalisation, volumeGain, outputSamples),
       const std::vector<double>& voicedBuffer, double peak, const NumberFlag& normalisation,
       double volumeGain, std::vector<int16_t>& outputSamples) {
  const double gain = normalisationGain(peak, normalisation);
  const size_t count = std::min(voicedBuffer.size(), outputSamples.size());
  for (size_t i = 0; i < count; ++i) {
    // Selects rather than branches, so that the loop vectorises; not-a-number fails every comparison and
    // fails the last one too.
    double v = voicedBuffer[i] * gain * volumeGain;
    v = v > LIMIT ? LIMIT : v;
    v = v < -LIMIT ? -LIMIT : v;
    v = v == v ? v : 0.0;
    outputSamples[i] = static_cast<int16_t>(v);
  }
}
