#include "audio_io/aiff_file.h"

int readAiff(const char*, int, WaveFormat&, uint32_t&, std::vector<int16_t>& samples) {
  samples.clear();
  return AIFF_NO_SAMPLES;
}
