#pragma once

#include <cstdint>
#include <vector>

#include "audio_io/wave_format.h"
#include "common/file_access.h"

// Largest sample data the readers accept [bytes] (about 50 minutes of 44100 Hz mono 16-bit). A larger
// declared size is treated as a failed allocation.
constexpr uint32_t MAX_DATA_BYTES = 256u * 1024u * 1024u;

// How far a declared data size may exceed the bytes the file really holds after the chunk header [bytes].
// A data chunk cut short loads (zeros after the bytes read), but a size beyond what the file holds plus this
// slack (a 100-byte file claiming 2 GiB) is treated as a failed allocation instead of sizing a buffer for
// bytes that cannot come. Applies to the WAVE "data" and the AIFF "SSND" chunk alike.
constexpr uint64_t DATA_SIZE_SLACK_BYTES = 1024u * 1024u;

// Reads a RIFF WAVE file (little-endian chunks) into samples. The chunks are walked in file order, a chunk of
// odd size followed by one pad byte: each "fmt " chunk fills format from the first 16 bytes of its body
// (fields beyond a shorter body read as 0; 18- and 40-byte bodies, WAVE_FORMAT_EXTENSIBLE included, load),
// other chunks are skipped, and the first "data" chunk ends the walk.
//   path: the file; marginFrames: frames of zero margin after the data [input frames, >= 0; negative = 0]
//   format: as found, 0 included (all zero when no "fmt " chunk came before "data"); any formatTag, channel
//     count, sample size and rate is returned, the 16-bit check is the caller's
//   dataBytes: the size the "data" chunk declares [bytes]
//   samples: resized here, the caller owns it; the first channel, using the blockAlign known when "data" is
//     reached: of every frame of blockAlign bytes its first KEPT_FRAME_BYTES as stored (the first channel's
//     16-bit little-endian value for a 16-bit file), one frame after the other, then marginFrames *
//     KEPT_FRAME_BYTES zero bytes. blockAlign 1 or 2 keeps the data bytes as they are with a margin of
//     marginFrames * blockAlign bytes; blockAlign 0 keeps them with no margin. That is
//     (keptDataBytes(dataBytes, blockAlign) + marginFrames * min(blockAlign, 2) + 1) / 2 elements, never more
//     than (dataBytes + 2 * marginFrames + 1) / 2 + 1 whatever the channel count; every byte past those read
//     is zero (a data chunk cut short by the end of the file still loads)
//   prints: "read=<bytes actually read from the data chunk, all channels>\n" on success
// format and dataBytes are reset to zero first.
// Returns true, or false with samples empty when:
//   - the file cannot be opened (no message);
//   - it does not start with "RIFF" (prints the line "file format error.\n"; a file shorter than 12 bytes
//     reads as zeros past its end) or its form type is not "WAVE" (prints "file format error(2).\n");
//   - it has no complete "data" chunk header, or its data cannot be held: declared beyond MAX_DATA_BYTES or
//     beyond the bytes after its chunk header + DATA_SIZE_SLACK_BYTES, or the margin (marginFrames *
//     min(blockAlign, 2) bytes) beyond MAX_DATA_BYTES (no message; the caller reports a load error).
bool readWave(const char* path, int marginFrames, WaveFormat& format, uint32_t& dataBytes,
              std::vector<int16_t>& samples);

// Writes a RIFF WAVE file: the 44-byte header ("fmt " of 16 bytes, formatTag 1) and a "data" chunk.
//   path: the file; it appears whole or not at all: written beside path as a PendingFile
//     (common/file_access.h), then put in place (an existing file or link to one is replaced; an existing
//     device or FIFO, /dev/null say, is written as it is)
//   samples, byteCount: byteCount bytes written as given (caller-owned, at least byteCount bytes); no
//     pad byte follows an odd byteCount
//   bitsPerSample, channels: 0 ... 65535; blockAlign = channels * bitsPerSample / 8, byteRate = blockAlign *
//     sampleRate, both integer arithmetic; sampleRate [Hz]
//   failure: nullptr, or on false set to the step that failed and the system's error number (the argument
//     checks give FILE_STEP_CREATE with EINVAL); left alone on true
// Returns true, or false when the file cannot be written: the folder does not exist or cannot be written, a
// write, the close or the rename fails, samples is nullptr with byteCount > 0, channels or bitsPerSample is
// outside 0 ... 65535, or a header field cannot hold its value (byteCount + 36 or byteRate beyond 32 bits,
// blockAlign beyond 16 bits). On false no message is printed and nothing is left behind (neither path nor a
// temporary file).
bool writeWave(const char* path, const int16_t* samples, uint32_t byteCount, int bitsPerSample, int channels,
               uint32_t sampleRate, FileFailure* failure = nullptr);
