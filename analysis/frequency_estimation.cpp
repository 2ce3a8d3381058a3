#include "analysis/frequency_estimation.h"

bool estimateFrequencies(const char*, const char*, const std::vector<int16_t>&, int totalFrames, int, int,
                         const ScaleTable&, FrequencyList& list) {
  const int frames = totalFrames / FRAME_STEP;
  list.count = frames + 1;
  list.frequencies.assign(frames + 2, UNVOICED_HZ);
  list.levels.assign(frames + 2, 0.0);
  list.average = UNVOICED_HZ;
  return true;
}
