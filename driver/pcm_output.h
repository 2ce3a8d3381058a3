#pragma once

#include <cstdint>
#include <vector>

#include "common/flags.h"

// Level the peak is normalised towards at full strength [16-bit units]: half of full scale.
constexpr double NORMALISED_PEAK = 16384.0;

// Strength of the peak normalisation: flag P's value [percent] (VoiceFlags::normalisation: 86 absent or
// without number) held to 0 ... 100, times 0.01.
double normalisationStrength(const NumberFlag& normalisation);

// The gain that moves peak [16-bit units, >= 0] towards NORMALISED_PEAK with the strength of flag P:
// 16384 / peak * P + (1 - P), a peak of exactly 0 counting as 16384 (gain 1).
double normalisationGain(double peak, const NumberFlag& normalisation);

// The final stage: outputSamples[i] = voicedBuffer[i] * gain * volumeGain, held to -32767 ... 32767 and
// truncated toward zero (-32768 never occurs; a value that is not a number gives 0), gain from
// normalisationGain(peak, normalisation). Both buffers are the caller's, outputLength elements each; the
// first min(sizes) elements are converted.
void convertToPcm16(const std::vector<double>& voicedBuffer, double peak, const NumberFlag& normalisation,
                    double volumeGain, std::vector<int16_t>& outputSamples);
