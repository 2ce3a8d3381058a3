#pragma once

#include <cstdint>
#include <vector>

#include "analysis/frequency_list.h"
#include "audio_io/wave_format.h"
#include "driver/job_parameters.h"
#include "driver/target_curve.h"

// The voice-shaping stages of the flags (h, c, B, the formant filter unless N, C, D, E, H, b) on the rendered
// note, in that order. voicedBuffer and breathBuffer: job.outputLength each (16-bit units); voicedBuffer
// receives the result, breathBuffer may be replaced by its filtered form. Returns the peak: the largest
// absolute value of voicedBuffer after the final mix.
double shapeVoice(const JobParameters& job, const std::vector<int16_t>& samples, const WaveFormat& format,
                  const FrequencyList& frequencyList, const TargetFrequencyCurve& targetCurve,
                  std::vector<double>& voicedBuffer, std::vector<double>& breathBuffer);
