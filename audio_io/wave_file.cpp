#include "audio_io/wave_file.h"

bool readWave(const char*, int, WaveFormat&, uint32_t&, std::vector<int16_t>& samples) {
  samples.clear();
  return false;
}

int writeWave(const char*, const int16_t*, uint32_t, int, int, uint32_t) {
  return -1;
}
