#pragma once

#include <cstdint>
#include <vector>

// The loaded sample as the analysis, the engine and the formant filter read it, made once by the loader
// (driver/sample_loading.h). Records only: the folder is the lowest every reader may include.

// The layout of a sample buffer: interleaved 16-bit frames of this many channels at this rate, followed by
// marginFrames frames of zeros (the readers' INPUT_MARGIN_FRAMES, audio_io/wave_format.h).
struct SampleFormat {
  uint32_t sampleRate = 0;  // frames per second [Hz]
  int channels = 0;         // interleaved channels per frame
  int marginFrames = 3072;  // frames of zeros behind the data
};

// A loaded sample: its buffer, the buffer's layout and the frames of data in it.
struct LoadedSample {
  std::vector<int16_t> samples;  // totalFrames frames (and any the file's data size did not count), then
                                 // format.marginFrames frames of zeros
  SampleFormat format;           // from the loader: the file's rate, 1 channel (the kept one), the margin
  int totalFrames = 0;           // frames of the data, 0 ... samples.size() / channels - marginFrames
};
