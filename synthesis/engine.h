#pragma once

#include <cstdint>
#include <vector>

#include "analysis/frequency_list.h"
#include "audio_io/wave_format.h"
#include "driver/job_parameters.h"
#include "driver/target_curve.h"
#include "synthesis/spline.h"

// Renders the note: the time map, the pitch-moving read head with its one-period crossfaded jumps, and the
// breath component, one output sample at a time. samples: the loaded interleaved 16-bit frames with their zero
// margin; block: caller-owned, sized here once; voicedBuffer and breathBuffer: caller-owned, job.outputLength
// each, every element written (16-bit units, 44100 Hz output samples).
void transformVoice(const JobParameters& job, const std::vector<int16_t>& samples, const WaveFormat& format,
                    const FrequencyList& frequencyList, const TargetFrequencyCurve& targetCurve,
                    SplineBlock& block, std::vector<double>& voicedBuffer, std::vector<double>& breathBuffer);
