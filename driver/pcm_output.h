#pragma once

#include <cstdint>
#include <vector>

#include "common/flags.h"

// Level the peak is normalised towards at full strength [16-bit units]: half of full scale.
constexpr double NORMALISED_PEAK = 16384.0;

// Strength of the peak normalisation.
//   normalisation: flag P, VoiceFlags::normalisation [percent]; 86 when absent or without number
// Returns its value held to 0 ... 100, times 0.01.
double normalisationStrength(const NumberFlag& normalisation);

// The gain that moves the peak towards NORMALISED_PEAK with the strength P of flag P.
//   peak: [16-bit units], >= 0; exactly 0 counts as 16384 (gain 1)
//   normalisation: flag P (normalisationStrength)
// Returns 16384 / peak * P + (1 - P).
double normalisationGain(double peak, const NumberFlag& normalisation);

// The final stage: the note as 16-bit samples.
//   voicedBuffer: the note [16-bit units], caller-owned
//   peak, normalisation: give gain = normalisationGain(peak, normalisation)
//   volumeGain: linear factor
//   outputSamples: caller-owned; outputSamples[i] = voicedBuffer[i] * gain * volumeGain, held to -32767 ...
//     32767 and truncated toward zero (-32768 never occurs; a value that is not a number gives 0)
// Both buffers are outputLength elements each; the first min(sizes) elements are converted.
void convertToPcm16(const std::vector<double>& voicedBuffer, double peak, const NumberFlag& normalisation,
                    double volumeGain, std::vector<int16_t>& outputSamples);
