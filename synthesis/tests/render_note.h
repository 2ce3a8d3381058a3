#pragma once

#include <cstdint>
#include <vector>

#include "analysis/frequency_list.h"
#include "audio_io/wave_format.h"
#include "driver/job_parameters.h"
#include "synthesis/target_curve.h"

// One note as the driver holds it for the rendering stages: the job, the loaded sample with its zero margin,
// its frequency list and target curve, and the two voice buffers.
struct RenderNote {
  JobParameters job;
  WaveFormat format;
  FrequencyList frequencyList;
  TargetFrequencyCurve targetCurve;
  std::vector<int16_t> samples;
  std::vector<double> voiced;
  std::vector<double> breath;
};
