#pragma once

#include <cstdint>
#include <vector>

#include "analysis/frequency_list.h"
#include "audio_io/wave_format.h"
#include "driver/job_parameters.h"
#include "synthesis/target_curve.h"

constexpr double MAX_ONE_POLE_AMOUNT = 0.9999999;  // h, H: amounts of 1 or more become this (never 1)
constexpr double DEFAULT_THREE_TAP_AMOUNT = 0.5;   // c preset [fraction] when h did not run
constexpr double BREATH_PRESET = 50.0;             // B without a number
constexpr int MAX_SMOOTH_DISTANCE = 16;            // largest d of smoothThreeTap [samples]

// The voice-shaping stages of the flags (h, c, B, the formant filter unless N, C, D, E, H, b) on the rendered
// note, in that order. voicedBuffer and breathBuffer: job.outputLength each (16-bit units); voicedBuffer
// receives the result, breathBuffer may be replaced by its filtered form. Returns the peak: the largest
// absolute value of voicedBuffer after the final mix, over the samples before the formant filter's tail
// (noteTailStart) when the filter ran on a note longer than one block, so that the tail the filter produces
// past its block loop does not set the note's level; over every sample otherwise (flag N, a note of at
// most 512 samples, a filter without memory). Prints TEXT_BREATH (B), the filter's lines and TEXT_FINAL_MIX
// (b). When the formant filter cannot get its memory the note goes on unfiltered.
double shapeVoice(const JobParameters& job, const std::vector<int16_t>& samples, const WaveFormat& format,
                  const FrequencyList& frequencyList, const TargetFrequencyCurve& targetCurve,
                  std::vector<double>& voicedBuffer, std::vector<double>& breathBuffer);

// Recursive one-pole low-pass over buffer[0 ... n-1] (caller-owned): for i = 1 ... n-1 in order,
// buffer[i] = (1 - a) buffer[i] + a buffer[i-1] with buffer[i-1] already replaced; buffer[0] stays. a in [0,
// 1).
void smoothOnePole(double* buffer, int n, double a);

// Symmetric three-tap smoothing over buffer[0 ... n-1]: with s[i] = 0.25 x[i-d] + 0.5 x[i] + 0.25 x[i+d] of
// the values x before the call (0 outside [0, n)), buffer[i] = a s[i] + (1 - a) x[i]. d: 1 ...
// MAX_SMOOTH_DISTANCE samples (other distances leave the buffer unchanged); a in [0, 1].
void smoothThreeTap(double* buffer, int n, int d, double a);

struct BreathWeights {
  double voiced = 1.0;
  double breath = 1.0;
};

// Weights of a breath value [0 ... 100]: (1, value 0.02) below 50, ((100 - value) 0.02, 1) above 50 up to
// 100, (1, 1) for 50, anything outside 0 ... 100 and not a number.
BreathWeights breathMixWeights(double value);

// voiced[i] = voicedWeight voiced[i] + breathWeight breath[i], i = 0 ... n-1 (caller-owned arrays).
void mixBreath(double* voiced, const double* breath, int n, double voicedWeight, double breathWeight);
