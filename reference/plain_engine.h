#pragma once

#include <cstdint>
#include <vector>

#include "analysis/frequency_list.h"
#include "synthesis/engine.h"
#include "synthesis/note_timing.h"
#include "synthesis/target_curve.h"

// The plain form of the engine's renderer (synthesis/engine.h transformVoice), for the tests: one output
// sample at a time, std::cos everywhere, the time map and the breath readers written out per sample, a full
// spline fit (loadSplineBlock) whenever the input position enters another 256-frame block, the 3072-frame
// block, spline reads with std::floor (floorSpline) and no guards. The note must keep every read inside the
// block (no negative positions, source periods and breath reads that fit its lead and tail, a sample rate
// whose periods do) and have list and curve entries for every block it reaches. The flags W, A, Y and g come
// from settings, as the engine takes them.
//
// voiced and breath are sized to timing.outputLength here, every sample past the usable input (which ends as
// the engine's does) left 0.0; 16-bit units, 44100 Hz output samples. Prints nothing.
void renderPlain(const NoteTiming& timing, const EngineSettings& settings,
                 const std::vector<int16_t>& samples, const SampleFormat& format,
                 const FrequencyList& frequencyList, const TargetFrequencyCurve& targetCurve,
                 std::vector<double>& voiced, std::vector<double>& breath);
