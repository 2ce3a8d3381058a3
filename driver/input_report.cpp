#include "driver/input_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "audio_io/aiff_file.h"
#include "common/console.h"
#include "common/console_texts.h"
#include "common/file_access.h"
#include "driver/pipeline.h"

namespace {

constexpr size_t HEADER_BYTES = 12;  // the RIFF / FORM header: id, size, form type [bytes]

// Reads the first HEADER_BYTES of path into header. Returns 0, or the system's error number when the file
// cannot be opened or read (a folder, a device that fails); a file shorter than the header reads as zeros
// past its end and counts as read.
int readHeader(const char* path, unsigned char (&header)[HEADER_BYTES]) {
  std::memset(header, 0, sizeof header);
  errno = 0;
  FILE* file = openFile(path, "rb");
  if (file == nullptr) {
    return errno != 0 ? errno : ENOENT;
  }
  errno = 0;
  std::fread(header, 1, sizeof header, file);
  const int failure = std::ferror(file) ? (errno != 0 ? errno : EIO) : 0;
  std::fclose(file);
  return failure;
}

}  // namespace

void reportUnloadedSample(const char* path, bool aiff, int aiffStatus) {
  unsigned char header[HEADER_BYTES];
  const int failure = readHeader(path, header);
  if (failure != 0) {
    consoleErrorPrintf(TEXT_SAMPLE_UNREADABLE, path, std::strerror(failure));
    return;
  }
  const char* const form = aiff ? "FORM" : "RIFF";
  const char* const type = aiff ? "AIFF" : "WAVE";
  if (std::memcmp(header, form, 4) != 0 || std::memcmp(header + 8, type, 4) != 0) {
    consoleErrorPrintf(aiff ? TEXT_SAMPLE_NOT_AIFF : TEXT_SAMPLE_NOT_WAVE, path);
    return;
  }
  if (aiff && aiffStatus == AIFF_FAILED) {
    consoleErrorPrintf(TEXT_SAMPLE_AIFF_NOT_16BIT, path);
    return;
  }
  consoleErrorPrintf(TEXT_SAMPLE_NO_DATA, path);
}

void reportUnusableFormat(const char* path, const WaveFormat& format) {
  if (format.bitsPerSample != 16) {
    consoleErrorPrintf(TEXT_SAMPLE_NOT_16BIT, path, static_cast<unsigned>(format.bitsPerSample));
  } else if (format.channels == 0 || format.blockAlign != format.channels * 2) {
    consoleErrorPrintf(TEXT_SAMPLE_CHANNELS, path, static_cast<unsigned>(format.channels),
                       static_cast<unsigned>(format.blockAlign));
  } else if (format.sampleRate < MIN_INPUT_SAMPLE_RATE || format.sampleRate > MAX_INPUT_SAMPLE_RATE) {
    consoleErrorPrintf(TEXT_SAMPLE_RATE, path, static_cast<unsigned>(format.sampleRate),
                       static_cast<unsigned>(MIN_INPUT_SAMPLE_RATE),
                       static_cast<unsigned>(MAX_INPUT_SAMPLE_RATE));
  }
}
