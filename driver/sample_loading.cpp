#include "driver/sample_loading.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "audio_io/aiff_file.h"
#include "audio_io/wave_file.h"
#include "common/file_access.h"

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

// Why a read failed, as the file tells on a second look. aiffFailed: readAiff returned AIFF_FAILED.
void classifyFailedRead(const char* path, bool aiff, bool aiffFailed, SampleLoadResult& result) {
  unsigned char header[HEADER_BYTES];
  const int failure = readHeader(path, header);
  if (failure != 0) {
    result.status = SAMPLE_UNREADABLE;
    result.systemError = failure;
    return;
  }
  const char* const form = aiff ? "FORM" : "RIFF";
  const char* const type = aiff ? "AIFF" : "WAVE";
  if (std::memcmp(header, form, 4) != 0 || std::memcmp(header + 8, type, 4) != 0) {
    result.status = aiff ? SAMPLE_NOT_AIFF : SAMPLE_NOT_WAVE;
  } else if (aiffFailed) {
    result.status = SAMPLE_AIFF_NOT_16BIT;  // the header is good: the sample size is what remains
  } else {
    result.status = SAMPLE_NO_DATA;
  }
}

// The first format check that fails, or SAMPLE_LOADED: 16 bits, whole frames of 2-byte samples with at
// least one channel, a rate the analysis works at.
int checkFormat(const WaveFormat& format) {
  if (format.bitsPerSample != 16) {
    return SAMPLE_NOT_16BIT;
  }
  if (format.channels == 0 || format.blockAlign != format.channels * 2) {
    return SAMPLE_BAD_CHANNELS;
  }
  if (format.sampleRate < MIN_INPUT_SAMPLE_RATE || format.sampleRate > MAX_INPUT_SAMPLE_RATE) {
    return SAMPLE_RATE_OUTSIDE;
  }
  return SAMPLE_LOADED;
}

}  // namespace

bool isAiffSamplePath(const char* path) {
  const size_t length = std::strlen(path);
  return length >= 5 && std::strcmp(path + length - 5, ".aiff") == 0;
}

SampleLoadResult loadSample(const char* path, bool aiff, LoadedSample& sample) {
  SampleLoadResult result;
  WaveFormat& format = result.fileFormat;
  uint32_t dataBytes = 0;
  bool read = false;
  if (aiff) {
    const int status = readAiff(path, INPUT_MARGIN_FRAMES, format, dataBytes, sample.samples);
    read = status == AIFF_OK;
    result.readerPrinted = status == AIFF_FAILED;
  } else {
    read = readWave(path, INPUT_MARGIN_FRAMES, format, dataBytes, sample.samples);
  }
  if (!read) {
    classifyFailedRead(path, aiff, result.readerPrinted, result);
    return result;
  }
  result.status = checkFormat(format);
  if (result.status != SAMPLE_LOADED) {
    return result;
  }
  // The readers keep only the first channel of each frame (KEPT_FRAME_BYTES): the frames are counted with
  // the file's frame size, and the record describes the buffer the later stages read.
  const long long declared = dataBytes / format.blockAlign;
  const long long held = static_cast<long long>(sample.samples.size()) - INPUT_MARGIN_FRAMES;
  sample.totalFrames =
      static_cast<int>(std::clamp(std::min(declared, held), 0LL, static_cast<long long>(INT_MAX)));
  sample.format = {format.sampleRate, 1, INPUT_MARGIN_FRAMES};
  return result;
}
