#pragma once

#include <vector>

#include "dsp/fft.h"

// The plain forms of the transform in dsp/fft.h, for the tests.

// The discrete Fourier transform summed directly in long double: outRe[k] + i outIm[k] = sum over j of
// (re[j] + i im[j]) e^(sign 2 pi i k j / n), sign -1 for inverse 0 and +1 (the sum then scaled by 1/n) for
// inverse 1, k = 0 ... n-1. re and im hold n values; outRe and outIm are sized to n here. O(n^2).
void directDft(int n, int inverse, const std::vector<double>& re, const std::vector<double>& im,
               std::vector<double>& outRe, std::vector<double>& outIm);

// The radix-2 transform of plan.size values in place, each stage on its own: bit-reversed order, then every
// stage of span s = 1, 2, 4, ... alone, butterfly j of a group with the twiddle cos(pi j / s) -+ i sin(pi j
// / s) read from the plan's sine table, and the inverse scaled by 1/n at the end. re and im hold plan.size
// values each.
void plainRadix2Fft(const FftPlan& plan, int inverse, std::vector<double>& re, std::vector<double>& im);
