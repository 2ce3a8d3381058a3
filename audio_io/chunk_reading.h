#pragma once

// Pieces shared by the RIFF WAVE and the AIFF reader: reading fixed fields of a chunk, moving past the rest
// of a chunk body, and sizing the sample buffer from a size the file declares. Internal to audio_io.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "audio_io/wave_format.h"

// Resets a reader's results and opens path for binary reading.
//   format, dataBytes: set to zero; samples: emptied and released
// Returns the open file, which the caller closes, or nullptr when it cannot be opened.
FILE* openSampleFile(const char* path, WaveFormat& format, uint32_t& dataBytes,
                     std::vector<int16_t>& samples);

// Reads one fixed field.
//   bytes: count bytes, caller-owned; every byte not read is set to zero, so a field cut off by the end of
//     the file or of a short chunk reads as 0
// Returns the bytes actually read, 0 ... count.
size_t readFieldBytes(FILE* file, unsigned char* bytes, size_t count);

// Moves past the rest of a chunk body and past the pad byte that follows a body of odd size.
//   bodySize: the chunk's declared body [bytes]; bytesConsumed: bytes of it already read, <= bodySize
// Returns true, or false on a read error of a file that cannot seek.
bool skipChunkRest(FILE* file, uint32_t bodySize, uint64_t bytesConsumed);

// Bytes the sample buffer keeps of dataBytes bytes of data in frames of blockAlign bytes [bytes]:
//   blockAlign <= KEPT_FRAME_BYTES (0 included): all of them
//   otherwise: KEPT_FRAME_BYTES for each frame begun, the last one possibly cut short by the end of the data
uint64_t keptDataBytes(uint64_t dataBytes, uint16_t blockAlign);

// Sizes the sample buffer for the declared data and its margin, all zero. All sizes are computed in 64 bits.
//   samples: cleared first, then sized for keptDataBytes(dataBytes, blockAlign) bytes of sample data and
//     marginFrames * min(blockAlign, KEPT_FRAME_BYTES) bytes of margin, the int16_t count rounded up for an
//     odd byte count; so never more than the declared data plus 2 * marginFrames + 2 bytes
//   dataBytes: the size the chunk declares [bytes]; fileBytesLeft: what the file holds after the chunk
//     header that declared it [bytes], -1 when unknown; marginFrames: [input frames, negative = 0]
// Returns true, or false with samples empty when the data is beyond MAX_DATA_BYTES or beyond fileBytesLeft +
// DATA_SIZE_SLACK_BYTES, or the margin is beyond MAX_DATA_BYTES: the readers report that as a failed
// allocation.
bool sizeSampleBuffer(std::vector<int16_t>& samples, uint64_t dataBytes, int64_t fileBytesLeft,
                      int marginFrames, uint16_t blockAlign);

// Bytes readKeptFrames reads from the file at a time when it drops channels [bytes]: small enough to live on
// the stack, large enough that a long multichannel sample takes few reads.
constexpr size_t READ_BLOCK_BYTES = 32768;

// Reads frame data and keeps the first KEPT_FRAME_BYTES of every frame. Reads through a fixed
// READ_BLOCK_BYTES block: no allocation.
//   byteCount: frame data to read [bytes], stopping at the end of the file
//   blockAlign: bytes per frame; with blockAlign <= KEPT_FRAME_BYTES every byte is kept
//   kept: caller-owned, at least keptDataBytes(byteCount, blockAlign) bytes; the kept bytes packed one after
//     the other from kept[0]; bytes not reached are left as they were
// Returns the bytes read from the file (all channels).
uint64_t readKeptFrames(FILE* file, uint64_t byteCount, uint16_t blockAlign, unsigned char* kept);
