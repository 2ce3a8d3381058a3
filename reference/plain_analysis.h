#pragma once

#include <cstdint>
#include <vector>

#include "analysis/frequency_list.h"
#include "analysis/scale_table.h"

// The plain forms of the analysis kernels (analysis/pitch_detector.h, analysis/frequency_estimation.h) and
// of the whole analysis: every term in the plain summation order, a cosine and sine per term, no tables or
// shortcuts. The tests hold the fast code against them and the benchmark times them; they are not part of
// the product. All blocks are 3072 samples long.

// r[lag] for lag = 0 ... lags-1 as the direct double sum (n terms per lag, weight 0.5 cos(2 pi j / n) + 0.5).
void plainWeightedAutocorrelation(const double* x, int n, int lags, double* r);

// The grid spectrum with a cosine for the window and a cosine and sine per term; entries lo ... hi-1 of
// spectrum; returns their maximum (0.0 if none is positive).
double plainScaleSpectrum(const double* block, int length, int lo, int hi, int sampleRate,
                          const ScaleTable& scale, double* spectrum);

// plainScaleSpectrum followed by pickFirstPeak with 0.2 times the maximum.
int plainCheckOnScale(const double* block, int lo, int hi, int sampleRate, const ScaleTable& scale);

// The first estimate [Hz] (0.0 for none) with the direct autocorrelation; level receives r[0].
double plainDetectFramePitch(const double* block, int sampleRate, double& level);

// All 257 stage-3 scores of a 3072-knot spline block for the period [input samples], each summed over the
// 1024 pairs in order with evaluateSpline's formula.
void plainPeriodScores(const double* y, const double* linear, const double* quadratic, const double* cubic,
                       double period, double* scores);

// Stage 3 of one frame from the full score array: the refined frequency [Hz] or f.
double plainRefineFrequency(const double* y, const double* linear, const double* quadratic,
                            const double* cubic, int sampleRate, double f);

// The whole analysis (stages 1 to 3 and smoothing) in its plain form; gridIndex receives the stage-2 grid
// indices (frames + 2 entries, the last 0). Sample rates up to about 106 kHz only (the stage-3 windows must
// fit the block).
void plainAnalyseFrequencies(const std::vector<int16_t>& samples, int totalFrames, int sampleRate,
                             int channels, const ScaleTable& scale, double smoothingThreshold,
                             FrequencyList& list, std::vector<int>& gridIndex);
