// readWave on any bytes: it fails with nothing loaded and at most its own message, or loads a buffer of the
// size it documents (the first channel and a margin in its frames, bounded by the declared data whatever the
// channel count) whose bytes past those it reports read are all zero.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "audio_io/chunk_reading.h"
#include "audio_io/wave_file.h"
#include "common/console_texts.h"
#include "fuzz/fuzz_support.h"

namespace {

// Frames of margin asked for: fewer than the program's INPUT_MARGIN_FRAMES, which only scale the zeros, so
// that a wide frame (blockAlign up to 65535) does not make every run clear 200 MB.
constexpr int MARGIN_FRAMES = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = scratchPath("sample.wav");
  writeScratchFile(path, data, size);
  WaveFormat format;
  format.blockAlign = 7;  // reset by the reader
  uint32_t dataBytes = 12345;
  std::vector<int16_t> samples(3, 1);
  beginConsoleCapture();
  const bool loaded = readWave(path.c_str(), MARGIN_FRAMES, format, dataBytes, samples);
  const std::string printed = endConsoleCapture();
  if (!loaded) {
    FUZZ_CHECK(samples.empty());
    FUZZ_CHECK(printed.empty() || beginsWithText(printed, TEXT_WAVE_NOT_RIFF) ||
               beginsWithText(printed, TEXT_WAVE_NOT_WAVE));
    return 0;
  }
  FUZZ_CHECK(dataBytes <= MAX_DATA_BYTES);
  FUZZ_CHECK(dataBytes <= size + DATA_SIZE_SLACK_BYTES);
  // The first channel only, whatever the channel count, then the margin in those frames.
  const uint64_t keptFrameBytes = std::min<uint64_t>(format.blockAlign, KEPT_FRAME_BYTES);
  const uint64_t marginBytes = static_cast<uint64_t>(MARGIN_FRAMES) * keptFrameBytes;
  FUZZ_CHECK(samples.size() == (keptDataBytes(dataBytes, format.blockAlign) + marginBytes + 1) / 2);
  FUZZ_CHECK(samples.size() <= (dataBytes + 2u * MARGIN_FRAMES + 1) / 2 + 1);
  // The last line is "read=<bytes read>", at most the declared size and what the file holds.
  const size_t line = printed.rfind("read=");
  FUZZ_CHECK(line != std::string::npos);
  int got = -1;
  FUZZ_CHECK(std::sscanf(printed.c_str() + line, "read=%d", &got) == 1);
  FUZZ_CHECK(printed.size() == line + std::strlen("read=") + std::to_string(got).size() + 1);
  FUZZ_CHECK(got >= 0 && static_cast<uint32_t>(got) <= dataBytes && static_cast<size_t>(got) <= size);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(samples.data());
  for (size_t i = keptDataBytes(static_cast<uint64_t>(got), format.blockAlign); i < samples.size() * 2; ++i) {
    FUZZ_CHECK(bytes[i] == 0);
  }
  return 0;
}
