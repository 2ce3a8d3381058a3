#include "audio_io/aiff_file.h"

#include <cstdio>
#include <cstring>

#include "audio_io/chunk_reading.h"
#include "common/console.h"
#include "common/console_texts.h"
#include "common/file_access.h"

namespace {

constexpr size_t COMM_FIELD_BYTES = 18;  // numChannels, numSampleFrames, sampleSize, 80-bit sampleRate
constexpr size_t SSND_FIELD_BYTES = 8;   // offset and blockSize, in front of the sample data
constexpr int EXTENDED_BIAS = 16383;     // exponent bias of the 80-bit rate

// What the COMM chunk says about the sound, or the defaults while none has been read.
struct CommonFields {
  bool fromFile = false;  // a COMM chunk was read; frames then limits the samples converted
  uint16_t channels = AIFF_DEFAULT_CHANNELS;
  uint32_t frames = 0;                // sample frames
  uint16_t bits = 16;                 // bits per sample
  uint32_t rate = AIFF_DEFAULT_RATE;  // [Hz], integer part
};

struct ChunkHeader {
  unsigned char id[4] = {0, 0, 0, 0};
  uint32_t size = 0;  // body bytes, pad byte not included
};

uint16_t bigEndian16(const unsigned char* bytes) {
  return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

uint32_t bigEndian32(const unsigned char* bytes) {
  return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
         (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
}

// The four bytes as a little-endian number, as the header messages print them ("RIFF" gives 0x46464952).
unsigned littleEndian32(const unsigned char* bytes) {
  return static_cast<unsigned>(bytes[0]) | (static_cast<unsigned>(bytes[1]) << 8) |
         (static_cast<unsigned>(bytes[2]) << 16) | (static_cast<unsigned>(bytes[3]) << 24);
}

bool sameId(const unsigned char* bytes, const char* id) {
  return std::memcmp(bytes, id, 4) == 0;
}

// Reads the 8-byte chunk header; false when the file ends first.
bool readChunkHeader(FILE* file, ChunkHeader& chunk) {
  unsigned char bytes[8];
  if (std::fread(bytes, 1, sizeof(bytes), file) != sizeof(bytes)) {
    return false;
  }
  std::memcpy(chunk.id, bytes, 4);
  chunk.size = bigEndian32(bytes + 4);
  return true;
}

// Integer part of a positive 80-bit extended number (sign and exponent word, then a 64-bit mantissa with its
// leading bit explicit); 0 outside 1 ... 2^32 - 1. The sign is ignored.
uint32_t extendedToRate(const unsigned char* bytes) {
  const int exponent = static_cast<int>(bigEndian16(bytes) & 0x7FFFu) - EXTENDED_BIAS;
  if (exponent < 0 || exponent > 31) {
    return 0;
  }
  return bigEndian32(bytes + 2) >> (31 - exponent);
}

// Reads the COMM body of bodySize bytes (fields past a short body are 0) and moves past its rest.
bool readCommonChunk(FILE* file, uint32_t bodySize, CommonFields& common) {
  unsigned char fields[COMM_FIELD_BYTES];
  const size_t wanted = bodySize < COMM_FIELD_BYTES ? bodySize : COMM_FIELD_BYTES;
  std::memset(fields, 0, sizeof(fields));
  readFieldBytes(file, fields, wanted);
  common.fromFile = true;
  common.channels = bigEndian16(fields);
  common.frames = bigEndian32(fields + 2);
  common.bits = bigEndian16(fields + 6);
  common.rate = extendedToRate(fields + 8);
  return skipChunkRest(file, bodySize, wanted);
}

// Loads the sample data of the SSND chunk whose header has just been read: sizes samples for its declared
// data plus the margin and converts the big-endian samples of the first channel that are there. Returns
// AIFF_OK or AIFF_NO_SAMPLES (the data cannot be held).
int readSoundChunk(FILE* file, uint32_t bodySize, const CommonFields& common, int marginFrames,
                   uint32_t& dataBytes, std::vector<int16_t>& samples) {
  const uint16_t blockAlign = static_cast<uint16_t>(common.channels * 2);
  unsigned char fields[SSND_FIELD_BYTES];
  readFieldBytes(file, fields, bodySize < SSND_FIELD_BYTES ? bodySize : SSND_FIELD_BYTES);
  const uint32_t soundBytes =
      bodySize > SSND_FIELD_BYTES ? bodySize - static_cast<uint32_t>(SSND_FIELD_BYTES) : 0;
  if (!sizeSampleBuffer(samples, soundBytes, remainingFileBytes(file), marginFrames, blockAlign)) {
    return AIFF_NO_SAMPLES;
  }
  dataBytes = soundBytes;
  uint64_t wantedBytes = soundBytes & ~1u;  // whole samples only
  if (common.fromFile) {
    const uint64_t commonBytes = static_cast<uint64_t>(common.frames) * blockAlign;
    wantedBytes = commonBytes < wantedBytes ? commonBytes : wantedBytes;
  }
  unsigned char* bytes = reinterpret_cast<unsigned char*>(samples.data());
  const uint64_t got = readKeptFrames(file, wantedBytes, blockAlign, bytes);
  // Kept samples read whole: those of the frames that begin at least 2 bytes before the end of what was read.
  const size_t converted = got >= 2 ? static_cast<size_t>((got - 2) / blockAlign + 1) : 0;
  for (size_t i = 0; i < converted; ++i) {
    samples[i] = static_cast<int16_t>(bigEndian16(bytes + 2 * i));
  }
  if (converted < samples.size()) {
    samples[converted] = 0;  // the first byte of a sample cut off by the end of the file, if any
  }
  return AIFF_OK;
}

}  // namespace

int readAiff(const char* path, int marginFrames, WaveFormat& format, uint32_t& dataBytes,
             std::vector<int16_t>& samples) {
  FILE* file = openSampleFile(path, format, dataBytes, samples);
  if (file == nullptr) {
    consoleWrite(TEXT_AIFF_OPEN_ERROR);
    return AIFF_FAILED;
  }
  unsigned char header[12];
  readFieldBytes(file, header, sizeof(header));
  if (!sameId(header, "FORM")) {
    consolePrintf(TEXT_AIFF_NOT_FORM, littleEndian32(header));
    std::fclose(file);
    return AIFF_FAILED;
  }
  if (!sameId(header + 8, "AIFF")) {
    consolePrintf(TEXT_AIFF_NOT_AIFF, littleEndian32(header + 8));
    std::fclose(file);
    return AIFF_FAILED;
  }
  // One walk in file order: the first COMM sets the format (a later one is skipped), the first SSND is loaded
  // with what is known by then and ends the walk.
  CommonFields common;
  ChunkHeader chunk;
  int result = AIFF_NO_SAMPLES;
  while (readChunkHeader(file, chunk)) {
    if (sameId(chunk.id, "SSND")) {
      result = readSoundChunk(file, chunk.size, common, marginFrames, dataBytes, samples);
      break;
    }
    bool moved = false;
    if (!common.fromFile && sameId(chunk.id, "COMM")) {
      moved = readCommonChunk(file, chunk.size, common);
      if (common.bits != 16) {
        consoleWrite(TEXT_AIFF_NOT_16BIT);
        std::fclose(file);
        return AIFF_FAILED;
      }
      if (common.channels < 1 || common.channels > AIFF_MAX_CHANNELS) {
        break;
      }
    } else {
      moved = skipChunkRest(file, chunk.size, 0);
    }
    if (!moved) {
      break;
    }
  }
  std::fclose(file);
  if (result != AIFF_OK) {
    dataBytes = 0;
    return result;
  }
  format.formatTag = 1;
  format.channels = common.channels;
  format.sampleRate = common.rate;
  format.blockAlign = static_cast<uint16_t>(common.channels * 2);
  format.byteRate = static_cast<uint32_t>(static_cast<uint64_t>(common.rate) * format.blockAlign);
  format.bitsPerSample = 16;
  return AIFF_OK;
}
