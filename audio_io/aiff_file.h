#pragma once

#include <cstdint>
#include <vector>

#include "audio_io/wave_format.h"

constexpr int AIFF_OK = 0;          // samples loaded
constexpr int AIFF_NO_SAMPLES = 1;  // no "SSND" chunk (or its data cannot be held); nothing printed
constexpr int AIFF_FAILED = 2;      // unusable file; the reader has printed its message

// Defaults while no "COMM" chunk has been read.
constexpr uint32_t AIFF_DEFAULT_RATE = 44100;  // [Hz]
constexpr uint16_t AIFF_DEFAULT_CHANNELS = 1;

// Largest COMM channel count read: blockAlign = channels * 2 must fit the 16 bits of WaveFormat.
constexpr uint16_t AIFF_MAX_CHANNELS = 0x7FFF;

// Reads an uncompressed 16-bit AIFF file (big-endian chunks) into the same form readWave gives. The chunks
// after the 12-byte header are walked in file order, a chunk of odd size followed by one pad byte, bodies not
// needed skipped unread. The first "COMM" chunk met (wherever it stands before "SSND"; a later COMM is
// skipped) gives channels, frames, sample size and rate; the first "SSND" chunk is loaded with what is known
// then and ends the walk. When no COMM comes before SSND, 44100 Hz mono 16-bit stands.
//   path: the file; marginFrames: frames of zero margin after the data [input frames, >= 0; negative = 0]
//   format: formatTag 1, channels, sampleRate, blockAlign = channels * 2, byteRate = sampleRate * blockAlign
//     (kept to 32 bits), bitsPerSample 16. sampleRate [Hz] is the integer part of the 80-bit COMM rate
//     (fraction dropped, sign ignored); a rate below 1 Hz or from 2^32 Hz up (exponent outside 0 ... 31)
//     gives 0, which the caller refuses
//   dataBytes: SSND body size - 8 (0 for a body shorter than 8) [bytes]
//   samples: resized here, the caller owns it; the first channel only, one value per frame begun in the
//     SSND data: ceil(dataBytes / blockAlign) + marginFrames int16_t values, the first channel's samples in
//     the host's byte order (little-endian), then zeros. Converted are the frames of the COMM frame count,
//     or every frame when no COMM was read, never more than the SSND body holds in the file; the rest is
//     zero. Bounded by the declared data, not by the channel count: at most dataBytes / 2 + 1 +
//     marginFrames values. The offset and blockSize fields of SSND are not used: the samples start right
//     after them
// format and dataBytes are reset to zero first; on either failure samples is empty.
// Returns:
//   AIFF_OK: samples loaded.
//   AIFF_FAILED: the reader has printed, as it stands, one of
//     "ファイルが開けません\n" (cannot be opened),
//     "最初のchunkはFROMでなければなりません %x \n" (the first four bytes, read as a 32-bit little-endian
//       number, are not "FORM"; a file shorter than 12 bytes reads as zeros past its end),
//     "AIFFファイルではありません %x \n" (the form type, read the same way, is not "AIFF"; AIFC too),
//     "16ビットフォーマットではありません\n" (sampleSize not 16, also a COMM body too short to hold it).
//   AIFF_NO_SAMPLES, nothing printed: no SSND chunk, a COMM channel count of 0 or above AIFF_MAX_CHANNELS, or
//     data that cannot be held (as readWave: MAX_DATA_BYTES, the bytes in the file + DATA_SIZE_SLACK_BYTES,
//     a margin beyond MAX_DATA_BYTES).
int readAiff(const char* path, int marginFrames, WaveFormat& format, uint32_t& dataBytes,
             std::vector<int16_t>& samples);
