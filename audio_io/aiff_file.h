#pragma once

#include <cstdint>
#include <vector>

#include "audio_io/wave_format.h"

constexpr int AIFF_OK = 0;          // samples loaded
constexpr int AIFF_NO_SAMPLES = 1;  // no "SSND" chunk (or its data cannot be held); nothing printed
constexpr int AIFF_FAILED = 2;      // unusable file; the reader has printed its message

// Reads an uncompressed 16-bit AIFF file into the same form readWave gives: format and dataBytes filled,
// samples holding 16-bit little-endian interleaved frames followed by marginFrames zero frames.
int readAiff(const char* path, int marginFrames, WaveFormat& format, uint32_t& dataBytes,
             std::vector<int16_t>& samples);
