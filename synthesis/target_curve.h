#pragma once

#include <vector>

// The note's target frequency along the pitch bend, built by buildTargetFrequencyCurve
// (driver/pitch_bend.h) and followed by the engine and the formant filter.
struct TargetFrequencyCurve {
  std::vector<double> frequencies;  // bendStepCount + 1 entries [Hz], index 0 ... bendStepCount
  int curveStep = 256;              // samples per step: input frames when !curveByOutput, else output samples
  bool curveByOutput = false;       // false: entry k belongs to input frame 256 k of the loaded data;
                                    // true: entry k belongs to output sample k * curveStep
  int bendStepCount = 0;            // entries - 1
};
