#include "synthesis/effects.h"

#include <cmath>

double shapeVoice(const JobParameters& job, const std::vector<int16_t>&, const WaveFormat&, const FrequencyList&,
                  const TargetFrequencyCurve&, std::vector<double>& voicedBuffer, std::vector<double>&) {
  double peak = 0.0;
  for (int i = 0; i < job.outputLength; ++i) {
    peak = std::fabs(voicedBuffer[i]) > peak ? std::fabs(voicedBuffer[i]) : peak;
  }
  return peak;
}
