#include "audio_io/chunk_reading.h"

#include <cstring>

#include "audio_io/wave_file.h"
#include "common/file_access.h"

FILE* openSampleFile(const char* path, WaveFormat& format, uint32_t& dataBytes,
                     std::vector<int16_t>& samples) {
  format = WaveFormat{};
  dataBytes = 0;
  std::vector<int16_t>().swap(samples);
  return openFile(path, "rb");
}

size_t readFieldBytes(FILE* file, unsigned char* bytes, size_t count) {
  const size_t got = std::fread(bytes, 1, count, file);
  std::memset(bytes + got, 0, count - got);
  return got;
}

bool skipChunkRest(FILE* file, uint32_t bodySize, uint64_t bytesConsumed) {
  const uint64_t rest = bodySize > bytesConsumed ? bodySize - bytesConsumed : 0;
  return skipFileBytes(file, rest + (bodySize & 1u));
}

bool sizeSampleBuffer(std::vector<int16_t>& samples, uint64_t dataBytes, int64_t fileBytesLeft,
                      int marginFrames, uint16_t blockAlign) {
  std::vector<int16_t>().swap(samples);
  const uint64_t marginBytes = static_cast<uint64_t>(marginFrames > 0 ? marginFrames : 0) * blockAlign;
  if (dataBytes > MAX_DATA_BYTES || marginBytes > MAX_DATA_BYTES) {
    return false;
  }
  if (fileBytesLeft >= 0 && dataBytes > static_cast<uint64_t>(fileBytesLeft) + DATA_SIZE_SLACK_BYTES) {
    return false;
  }
  const uint64_t bufferBytes = dataBytes + marginBytes;
  samples.assign(static_cast<size_t>((bufferBytes + 1) / 2), 0);
  return true;
}
