#pragma once

#include <vector>

constexpr int FRAME_STEP = 256;       // input frames per frequency-list entry
constexpr double UNVOICED_HZ = 55.0;  // frequencies not above this mean "unvoiced"

// The fundamental frequency of the loaded sample, one entry per FRAME_STEP input frames: entry i belongs to
// input frame 256 i of the whole loaded data. Filled by estimateFrequencies
// (analysis/frequency_estimation.h).
struct FrequencyList {
  std::vector<double>
      frequencies;  // count + 1 entries [Hz]; UNVOICED_HZ = unvoiced; the last copies entry count-1
  std::vector<double> levels;    // count + 1 entries: lag-0 weighted autocorrelation of the frame
  int count = 0;                 // frames: totalFrames / 256 + 1
  double average = UNVOICED_HZ;  // weighted average of the voiced frames [Hz]; UNVOICED_HZ when none
};
