#pragma once

#include <cstdint>
#include <vector>

#include "analysis/frequency_list.h"
#include "analysis/scale_table.h"

// Obtains the frequency list of the loaded sample: the stored binary list, else the stored text list, else
// (and always with flag G) a new analysis, which is then stored. Flag T also exports the text list.
// samples: the loaded interleaved 16-bit frames with their zero margin; totalFrames: frames of the data;
// sampleRate [Hz] >= 1102; channels >= 1. Fills list (count = totalFrames / 256 + 1, count + 1 entries in
// each array). Returns true, or false when no list could be made.
bool estimateFrequencies(const char* inputPath, const char* flags, const std::vector<int16_t>& samples,
                         int totalFrames, int sampleRate, int channels, const ScaleTable& scale,
                         FrequencyList& list);
