#pragma once

#include <cstdint>
#include <vector>

#include "audio_io/wave_format.h"

// Largest sample data the readers accept [bytes] (about 50 minutes of 44100 Hz mono 16-bit). A larger
// declared size is treated as a failed allocation.
constexpr uint32_t MAX_DATA_BYTES = 256u * 1024u * 1024u;

// Reads a RIFF WAVE file. On success returns true with format and dataBytes (the size the "data" chunk
// declares) filled and samples holding the data bytes as stored (16-bit little-endian values for a 16-bit
// file) followed by marginFrames * blockAlign zero bytes; every byte past those actually read is zero.
// Returns false (samples empty) when the file cannot be opened, is not RIFF/WAVE (a message is printed),
// has no "data" chunk, or its data cannot be held (a declared size beyond what the file can back, see
// wave_file.cpp). The 16-bit check is the caller's.
bool readWave(const char* path, int marginFrames, WaveFormat& format, uint32_t& dataBytes,
              std::vector<int16_t>& samples);

// Writes the 44-byte header and byteCount bytes of samples. The file appears whole under path or not at all
// (written under a temporary name beside it, then renamed). Returns 0, or -1 when the file cannot be written
// (no message is printed, nothing is left behind).
int writeWave(const char* path, const int16_t* samples, uint32_t byteCount, int bitsPerSample, int channels,
              uint32_t sampleRate);
