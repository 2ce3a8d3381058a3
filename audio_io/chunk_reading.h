#pragma once

// Pieces shared by the RIFF WAVE and the AIFF reader: reading fixed fields of a chunk, moving past the rest
// of a chunk body, and sizing the sample buffer from a size the file declares. Internal to audio_io.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "audio_io/wave_format.h"

// Resets a reader's results (format and dataBytes zero, samples empty and released) and opens path for
// binary reading; nullptr when it cannot be opened. The caller closes the file.
FILE* openSampleFile(const char* path, WaveFormat& format, uint32_t& dataBytes,
                     std::vector<int16_t>& samples);

// Reads up to count bytes into bytes[0 .. count) (caller-owned) and sets every byte not read to zero, so a
// field cut off by the end of the file or of a short chunk reads as 0. Returns the bytes actually read.
size_t readFieldBytes(FILE* file, unsigned char* bytes, size_t count);

// Moves past the rest of a chunk of bodySize bytes of which bytesConsumed (<= bodySize) have been read, and
// past the pad byte that follows a body of odd size. Returns false on a read error of a file that cannot
// seek.
bool skipChunkRest(FILE* file, uint32_t bodySize, uint64_t bytesConsumed);

// Bytes the sample buffer gives dataBytes bytes of data in frames of blockAlign bytes: all of them when
// blockAlign <= KEPT_FRAME_BYTES (0 included), else KEPT_FRAME_BYTES for each frame begun, the last one
// possibly cut short by the end of the data.
uint64_t keptDataBytes(uint64_t dataBytes, uint16_t blockAlign);

// Sizes samples (cleared first) for keptDataBytes(dataBytes, blockAlign) bytes of sample data followed by
// marginFrames * min(blockAlign, KEPT_FRAME_BYTES) bytes of margin, all zero, with the int16_t count rounded
// up for an odd byte count. fileBytesLeft is what the file holds after the chunk header that declared
// dataBytes (-1 when unknown). Returns false, with samples empty, when the data is beyond MAX_DATA_BYTES,
// beyond fileBytesLeft + DATA_SIZE_SLACK_BYTES, or the margin is beyond MAX_DATA_BYTES: the readers report
// that as a failed allocation. So the buffer never exceeds the declared data plus 2 * marginFrames + 2 bytes.
// A negative marginFrames counts as 0. All sizes are computed in 64 bits.
bool sizeSampleBuffer(std::vector<int16_t>& samples, uint64_t dataBytes, int64_t fileBytesLeft,
                      int marginFrames, uint16_t blockAlign);

// Bytes readKeptFrames reads from the file at a time when it drops channels [bytes]: small enough to live on
// the stack, large enough that a long multichannel sample takes few reads.
constexpr size_t READ_BLOCK_BYTES = 32768;

// Reads up to byteCount bytes of frame data from file (stopping at its end) and keeps the first
// KEPT_FRAME_BYTES of every blockAlign-byte frame, packed one after the other from kept[0] (caller-owned,
// at least keptDataBytes(byteCount, blockAlign) bytes); with blockAlign <= KEPT_FRAME_BYTES every byte is
// kept. Bytes of kept not reached are left as they were. Returns the bytes read from the file (all channels).
// Reads through a fixed READ_BLOCK_BYTES block: no allocation.
uint64_t readKeptFrames(FILE* file, uint64_t byteCount, uint16_t blockAlign, unsigned char* kept);
