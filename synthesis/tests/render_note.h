#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/frequency_list.h"
#include "common/flags.h"
#include "driver/stage_settings.h"
#include "synthesis/engine.h"
#include "synthesis/formant_filter.h"
#include "synthesis/note_timing.h"
#include "synthesis/target_curve.h"

// One note as the driver holds it for the rendering stages: the timing, the flags, the loaded sample with its
// zero margin, its frequency list and target curve, and the two voice buffers.
struct RenderNote {
  NoteTiming timing;
  const char* flags = "";  // the flags text, read with readVoiceFlags
  LoadedSample sample;     // its samples and format (totalFrames: the timing's)
  FrequencyList frequencyList;
  TargetFrequencyCurve targetCurve;
  std::vector<double> voiced;
  std::vector<double> breath;
  int highestEngineEntry = -1;  // what transformVoice returned, where a test rendered it
};

// The stage settings of the note's flags, as the driver makes them.
inline EngineSettings engineSettingsOf(const RenderNote& note) {
  return engineSettingsOf(readVoiceFlags(note.flags));
}
inline CrossoverOptions crossoverOf(const RenderNote& note) {
  return crossoverOptionsOf(readVoiceFlags(note.flags));
}

// The largest magnitude among values (0.0 for none).
inline double largestAbsolute(const std::vector<double>& values) {
  double largest = 0.0;
  for (double v : values) {
    largest = std::fmax(largest, std::fabs(v));
  }
  return largest;
}
