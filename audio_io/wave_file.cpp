/*
 * Loads the first channel of a RIFF WAVE file into a 16-bit buffer and writes such a file from
 * samples in memory. Reading walks the chunks in file order: a "fmt " body updates the caller's
 * WaveFormat, and the blockAlign it holds when "data" is reached decides how the buffer is sized
 * and which bytes are kept. Writing checks its arguments and builds the header in memory before a
 * pending file is begun, so rejected arguments create nothing. After that, a failed write discards
 * the pending file and a complete one is committed to its path.
 */
#include "audio_io/wave_file.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "audio_io/chunk_reading.h"
#include "common/console.h"
#include "common/console_texts.h"
#include "common/file_access.h"

// The sample buffer holds the data bytes as stored; they read as 16-bit values only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "the sample buffer keeps little-endian bytes");

namespace {

constexpr size_t FMT_FIELD_BYTES = 16;  // the part of a "fmt " body that fills WaveFormat
constexpr uint32_t HEADER_BYTES = 44;   // RIFF header, 16-byte "fmt " chunk and "data" chunk header

uint16_t littleEndian16(const unsigned char* bytes) {
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

// Each byte is widened to uint32_t before its shift, because a top byte of 0x80 or more shifted by
// 24 would not fit a signed int. The bytes 44 AC 00 00 give 0xAC44 = 44100.
uint32_t littleEndian32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

void putLittleEndian16(unsigned char* bytes, uint32_t value) {
  bytes[0] = static_cast<unsigned char>(value & 0xFFu);
  bytes[1] = static_cast<unsigned char>((value >> 8) & 0xFFu);
}

void putLittleEndian32(unsigned char* bytes, uint32_t value) {
  putLittleEndian16(bytes, value & 0xFFFFu);
  putLittleEndian16(bytes + 2, value >> 16);
}

// Compares exactly four bytes, since ids in the file have no terminator; the space in "fmt "
// counts.
bool sameId(const unsigned char* bytes, const char* id) {
  return std::memcmp(bytes, id, 4) == 0;
}

// Reads a 4-byte little-endian chunk size; false when the file ends first.
bool readChunkSize(FILE* file, uint32_t& size) {
  unsigned char bytes[4];
  if (std::fread(bytes, 1, 4, file) != 4) {
    return false;
  }
  size = littleEndian32(bytes);
  return true;
}

// Reads the "fmt " body of bodySize bytes into format (fields past a short body are 0) and moves past the
// rest of the body and its pad byte.
bool readFormatChunk(FILE* file, uint32_t bodySize, WaveFormat& format) {
  unsigned char fields[FMT_FIELD_BYTES];
  // An 18-byte body gives wanted = 16 and leaves 2 bytes to skip; a 14-byte body gives 14, and the
  // memset makes bitsPerSample 0.
  const size_t wanted = bodySize < FMT_FIELD_BYTES ? bodySize : FMT_FIELD_BYTES;
  readFieldBytes(file, fields, wanted);
  std::memset(fields + wanted, 0, FMT_FIELD_BYTES - wanted);
  format.formatTag = littleEndian16(fields);
  format.channels = littleEndian16(fields + 2);
  format.sampleRate = littleEndian32(fields + 4);
  format.byteRate = littleEndian32(fields + 8);
  format.blockAlign = littleEndian16(fields + 12);
  format.bitsPerSample = littleEndian16(fields + 14);
  return skipChunkRest(file, bodySize, wanted);
}

// Sizes samples for the "data" chunk whose size has just been read and reads its bytes, keeping the first
// channel of each frame; false when the data cannot be held (nothing printed).
bool readDataChunk(FILE* file, uint32_t dataBytes, int marginFrames, uint16_t blockAlign,
                   std::vector<int16_t>& samples) {
  // Sizing comes first because it may move the vector's storage; samples.data() is valid for the
  // read only afterwards.
  if (!sizeSampleBuffer(samples, dataBytes, remainingFileBytes(file), marginFrames, blockAlign)) {
    return false;
  }
  const uint64_t got =
      readKeptFrames(file, dataBytes, blockAlign, reinterpret_cast<unsigned char*>(samples.data()));
  // The count fits an int, as accepted data is at most MAX_DATA_BYTES = 268435456 bytes.
  consolePrintf(TEXT_WAVE_READ, static_cast<int>(got));
  return true;
}

}  // namespace

bool readWave(const char* path, int marginFrames, WaveFormat& format, uint32_t& dataBytes,
              std::vector<int16_t>& samples) {
  // The outputs are reset through this call, not in readWave itself. The walk relies on that:
  // blockAlign must be 0 if "data" comes before any "fmt ".
  FILE* file = openSampleFile(path, format, dataBytes, samples);
  if (file == nullptr) {
    return false;
  }
  unsigned char header[12];
  readFieldBytes(file, header, sizeof(header));
  if (!sameId(header, "RIFF")) {
    consoleLine(TEXT_WAVE_NOT_RIFF);
    std::fclose(file);
    return false;
  }
  // The form type follows the RIFF size in bytes 4 to 7. That size is not consulted; the walk ends
  // at "data", at a failed skip or at the end of the file.
  if (!sameId(header + 8, "WAVE")) {
    consoleLine(TEXT_WAVE_NOT_WAVE);
    std::fclose(file);
    return false;
  }
  bool loaded = false;
  unsigned char id[4];
  uint32_t size = 0;
  // An id or size cut short by the end of the file ends the walk with loaded still false.
  while (std::fread(id, 1, 4, file) == 4 && readChunkSize(file, size)) {
    if (sameId(id, "data")) {
      // Set before the load is tried, so the caller gets the declared size even when the data is
      // refused.
      dataBytes = size;
      loaded = readDataChunk(file, size, marginFrames, format.blockAlign, samples);
      break;
    }
    const bool moved =
        sameId(id, "fmt ") ? readFormatChunk(file, size, format) : skipChunkRest(file, size, 0);
    if (!moved) {
      break;
    }
  }
  std::fclose(file);
  return loaded;
}

bool writeWave(const char* path, const int16_t* samples, uint32_t byteCount, int bitsPerSample, int channels,
               uint32_t sampleRate, FileFailure* failure) {
  const FileFailure invalid = {FILE_STEP_CREATE, EINVAL};
  FileFailure unreported;
  // Gives the failure paths below one place to store to, whether or not the caller passed a
  // pointer.
  FileFailure& reported = failure != nullptr ? *failure : unreported;
  if ((samples == nullptr && byteCount > 0) || channels < 0 || channels > 0xFFFF || bitsPerSample < 0 ||
      bitsPerSample > 0xFFFF) {
    reported = invalid;
    return false;
  }
  // The range check above must come first, as a negative int would turn into a huge unsigned value
  // here. Multiplying before dividing keeps partial bytes: 2 channels of 12 bits give 24 / 8 = 3.
  // The largest result, 65535 * 65535 / 8 = 536854528, times a 32-bit rate still fits 64 bits.
  const uint64_t blockAlign = static_cast<uint64_t>(channels) * static_cast<uint64_t>(bitsPerSample) / 8;
  const uint64_t byteRate = blockAlign * sampleRate;
  // The RIFF size leaves out its own id and size field, 8 bytes: 882000 data bytes give 882036.
  const uint64_t riffSize = static_cast<uint64_t>(byteCount) + (HEADER_BYTES - 8);
  if (blockAlign > 0xFFFFu || byteRate > 0xFFFFFFFFu || riffSize > 0xFFFFFFFFu) {
    reported = invalid;
    return false;
  }
  unsigned char header[HEADER_BYTES];
  std::memcpy(header, "RIFF", 4);
  putLittleEndian32(header + 4, static_cast<uint32_t>(riffSize));
  std::memcpy(header + 8, "WAVEfmt ", 8);
  putLittleEndian32(header + 16, FMT_FIELD_BYTES);
  putLittleEndian16(header + 20, 1);
  putLittleEndian16(header + 22, static_cast<uint32_t>(channels));
  putLittleEndian32(header + 24, sampleRate);
  putLittleEndian32(header + 28, static_cast<uint32_t>(byteRate));
  putLittleEndian16(header + 32, static_cast<uint32_t>(blockAlign));
  putLittleEndian16(header + 34, static_cast<uint32_t>(bitsPerSample));
  std::memcpy(header + 36, "data", 4);
  putLittleEndian32(header + 40, byteCount);

  PendingFile pending;
  if (!beginPendingFile(pending, path)) {
    reported = pending.failure;
    return false;
  }
  // Cleared so that a short write that sets no errno is not reported with an older error number.
  errno = 0;
  // With byteCount 0 the second fwrite is skipped, since samples may then be nullptr.
  const bool written = std::fwrite(header, 1, HEADER_BYTES, pending.file) == HEADER_BYTES &&
                       (byteCount == 0 || std::fwrite(samples, 1, byteCount, pending.file) == byteCount);
  if (!written) {
    reported.step = FILE_STEP_WRITE;
    // Saved before the discard, whose own system calls may change errno.
    reported.errorNumber = errno;
    discardPendingFile(pending);
    return false;
  }
  if (!commitPendingFile(pending, path)) {
    reported = pending.failure;
    return false;
  }
  return true;
}
