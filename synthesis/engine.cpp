#include "synthesis/engine.h"

void transformVoice(const JobParameters&, const std::vector<int16_t>&, const WaveFormat&, const FrequencyList&,
                    const TargetFrequencyCurve&, SplineBlock& block, std::vector<double>& voicedBuffer,
                    std::vector<double>& breathBuffer) {
  createSplineBlock(block, BLOCK_LENGTH, BLOCK_LEAD);
  for (double& v : voicedBuffer) {
    v = 0.0;
  }
  for (double& v : breathBuffer) {
    v = 0.0;
  }
}
