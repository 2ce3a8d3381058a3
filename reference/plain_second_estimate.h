#pragma once

#include <vector>

#include "voicebank/second_estimate.h"

// The plain form of morvane-frq's second-estimate kernel (voicebank/second_estimate.h differenceRows): every
// window's sum of squared differences taken term by term, with the copy read as 0 outside its ends. For the
// tests and the benchmarks only.
void plainDifferenceRows(const ReducedSample& reduced, int first, int count, std::vector<double>& rows);
