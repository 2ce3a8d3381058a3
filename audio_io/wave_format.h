#pragma once

#include <cstdint>

// One "fmt " chunk body, in file order (little-endian on disk). The AIFF reader fills the same record.
struct WaveFormat {
  uint16_t formatTag = 0;      // 1 = PCM (not checked on reading)
  uint16_t channels = 0;       // interleaved channels per frame
  uint32_t sampleRate = 0;     // frames per second [Hz]
  uint32_t byteRate = 0;       // bytes per second (not used on reading)
  uint16_t blockAlign = 0;     // bytes per frame, all channels
  uint16_t bitsPerSample = 0;  // bits per sample of one channel
};

// Frames of zeros the readers place behind the sample data: the reach of an analysis or spline block past
// the last frame it is anchored on.
constexpr int INPUT_MARGIN_FRAMES = 3072;
