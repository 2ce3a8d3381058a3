/*
 * Holds the steps a sample file reader goes through: open with cleared results, read fixed fields,
 * skip unneeded bytes, size the buffer, then fill it. sizeSampleBuffer must run before
 * readKeptFrames, which writes through a bare pointer without checking room; both follow the same
 * rule for the bytes kept per frame.
 */
#include "audio_io/chunk_reading.h"

#include <algorithm>
#include <cstring>

#include "audio_io/wave_file.h"
#include "common/file_access.h"

FILE* openSampleFile(const char* path, WaveFormat& format, uint32_t& dataBytes,
                     std::vector<int16_t>& samples) {
  format = WaveFormat{};
  dataBytes = 0;
  // Swapping with an empty vector gives the old memory back, whereas clear() would keep the
  // capacity.
  std::vector<int16_t>().swap(samples);
  return openFile(path, "rb");
}

size_t readFieldBytes(FILE* file, unsigned char* bytes, size_t count) {
  const size_t got = std::fread(bytes, 1, count, file);
  std::memset(bytes + got, 0, count - got);
  return got;
}

bool skipChunkRest(FILE* file, uint32_t bodySize, uint64_t bytesConsumed) {
  // The comparison keeps the unsigned subtraction from wrapping. A body of 7 bytes with 4 consumed
  // leaves 3, plus 1 pad byte.
  const uint64_t rest = bodySize > bytesConsumed ? bodySize - bytesConsumed : 0;
  return skipFileBytes(file, rest + (bodySize & 1u));
}

uint64_t keptDataBytes(uint64_t dataBytes, uint16_t blockAlign) {
  if (blockAlign <= KEPT_FRAME_BYTES) {
    return dataBytes;
  }
  // Rounds up to frames begun: 100 bytes in frames of 6 give 105 / 6 = 17. The early return above
  // also keeps a blockAlign of 0 away from this division.
  return (dataBytes + blockAlign - 1) / blockAlign * KEPT_FRAME_BYTES;
}

bool sizeSampleBuffer(std::vector<int16_t>& samples, uint64_t dataBytes, int64_t fileBytesLeft,
                      int marginFrames, uint16_t blockAlign) {
  std::vector<int16_t>().swap(samples);
  const uint16_t keptFrameBytes = std::min(blockAlign, KEPT_FRAME_BYTES);
  const uint64_t marginBytes = static_cast<uint64_t>(marginFrames > 0 ? marginFrames : 0) * keptFrameBytes;
  if (dataBytes > MAX_DATA_BYTES || marginBytes > MAX_DATA_BYTES) {
    return false;
  }
  // A negative fileBytesLeft means unknown and must be ruled out before the cast, which would turn
  // it into a huge number.
  if (fileBytesLeft >= 0 && dataBytes > static_cast<uint64_t>(fileBytesLeft) + DATA_SIZE_SLACK_BYTES) {
    return false;
  }
  const uint64_t bufferBytes = keptDataBytes(dataBytes, blockAlign) + marginBytes;
  samples.assign(static_cast<size_t>((bufferBytes + 1) / 2), 0);
  return true;
}

uint64_t readKeptFrames(FILE* file, uint64_t byteCount, uint16_t blockAlign, unsigned char* kept) {
  if (blockAlign <= KEPT_FRAME_BYTES) {
    return std::fread(kept, 1, static_cast<size_t>(byteCount), file);
  }
  unsigned char block[READ_BLOCK_BYTES];
  uint64_t readBytes = 0;
  uint32_t inFrame = 0;  // position of the next byte within its frame
  while (readBytes < byteCount) {
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(byteCount - readBytes, sizeof(block)));
    const size_t got = std::fread(block, 1, wanted, file);
    size_t at = 0;
    while (at < got) {
      if (inFrame < KEPT_FRAME_BYTES) {
        *kept++ = block[at++];
        ++inFrame;
      } else {
        // Dropped channels are passed over in one step, up to the end of the frame or block;
        // inFrame carries a split frame into the next block.
        const size_t skipped = std::min<size_t>(blockAlign - inFrame, got - at);
        at += skipped;
        inFrame += static_cast<uint32_t>(skipped);
      }
      if (inFrame == blockAlign) {
        inFrame = 0;
      }
    }
    readBytes += got;
    if (got < wanted) {
      break;
    }
  }
  return readBytes;
}
