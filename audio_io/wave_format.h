#pragma once

#include <cstdint>

// The format of the loaded sample: the first 16 bytes of a WAVE "fmt " chunk body, in file order
// (little-endian on disk). readWave fills it as found, any value including 0 (0 everywhere when "data" comes
// before "fmt "); readAiff fills it for 16-bit PCM. It describes the file: the sample buffer the readers
// return holds the first channel only (KEPT_FRAME_BYTES). One per run, owned by the driver; the 16-bit check
// and any check of the other fields are the driver's.
struct WaveFormat {
  uint16_t formatTag = 0;      // 1 = PCM (not checked on reading; 0xFFFE for WAVE_FORMAT_EXTENSIBLE)
  uint16_t channels = 0;       // interleaved channels per frame in the file, 0 ... 65535
  uint32_t sampleRate = 0;     // frames per second [Hz], 0 ... 2^32 - 1
  uint32_t byteRate = 0;       // bytes per second (not used on reading)
  uint16_t blockAlign = 0;     // bytes per frame in the file, all channels (0: no margin)
  uint16_t bitsPerSample = 0;  // bits per sample of one channel (16 is the only one processed)
};

// Frames of zeros the readers place behind the sample data: the reach of an analysis or spline block past
// the last frame it is anchored on.
constexpr int INPUT_MARGIN_FRAMES = 3072;

// Bytes the readers keep of each frame of blockAlign bytes: the first KEPT_FRAME_BYTES, the first channel's
// 16-bit sample, which is all the program uses (a frame of fewer bytes is kept whole; blockAlign 0, no frame
// size known, keeps the data as stored). The margin is counted in kept frames too. So the sample buffer is
// bounded by the bytes the file holds, not by the channel count its header declares: a header claiming
// 65535 channels adds 6 KiB of margin, not 200 MB. The later stages read the buffer as one channel.
constexpr uint16_t KEPT_FRAME_BYTES = 2;
