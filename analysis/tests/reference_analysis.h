#pragma once

#include <cstdint>
#include <vector>

#include "analysis/frequency_list.h"
#include "analysis/scale_table.h"

// Straightforward transcriptions of the analysis kernels and of the whole analysis, term by term in the
// plain summation order, without tables or shortcuts. The tests compare the fast code with them and the
// benchmark times them; they are not part of the product. All blocks are 3072 samples long.

// r[lag] for lag = 0 ... lags-1 as the direct double sum (n terms per lag, weight 0.5 cos(2 pi j / n) + 0.5).
void referenceWeightedAutocorrelation(const double* x, int n, int lags, double* r);

// The grid spectrum with a cosine for the window and a cosine and sine per term; entries lo ... hi-1 of
// spectrum; returns their maximum (0.0 if none is positive).
double referenceScaleSpectrum(const double* block, int length, int lo, int hi, int sampleRate,
                              const ScaleTable& scale, double* spectrum);

// referenceScaleSpectrum followed by pickFirstPeak with 0.2 times the maximum.
int referenceCheckOnScale(const double* block, int lo, int hi, int sampleRate, const ScaleTable& scale);

// The first estimate [Hz] (0.0 for none) with the direct autocorrelation; level receives r[0].
double referenceDetectFramePitch(const double* block, int sampleRate, double& level);

// All 257 stage-3 scores of a 3072-knot spline block for the period [input samples], each summed over the
// 1024 pairs in order with evaluateSpline's formula.
void referencePeriodScores(const double* y, const double* linear, const double* quadratic,
                           const double* cubic, double period, double* scores);

// Stage 3 of one frame from the full score array: the refined frequency [Hz] or f.
double referenceRefineFrequency(const double* y, const double* linear, const double* quadratic,
                                const double* cubic, int sampleRate, double f);

// The whole analysis (stages 1 to 3 and smoothing) in its plain form; gridIndex receives the stage-2 grid
// indices (frames + 2 entries, the last 0). Sample rates up to about 106 kHz only (the stage-3 windows must
// fit the block).
void referenceAnalyseFrequencies(const std::vector<int16_t>& samples, int totalFrames, int sampleRate,
                                 int channels, const ScaleTable& scale, double smoothingThreshold,
                                 FrequencyList& list, std::vector<int>& gridIndex);
