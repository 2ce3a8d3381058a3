// readAiff on any bytes: one of its three results; on a failure nothing loaded and the message that goes
// with it; on success a 16-bit PCM format and a buffer of the documented size, zero past the file's bytes.
#include "audio_io/aiff_file.h"
#include "audio_io/wave_file.h"
#include "common/console_texts.h"
#include "fuzz/fuzz_support.h"

namespace {

// Frames of margin asked for: fewer than the program's INPUT_MARGIN_FRAMES, which only scale the zeros, so
// that a wide frame (blockAlign up to 65535) does not make every run clear 200 MB.
constexpr int MARGIN_FRAMES = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = scratchPath("sample.aiff");
  writeScratchFile(path, data, size);
  WaveFormat format;
  format.blockAlign = 7;  // reset by the reader
  uint32_t dataBytes = 12345;
  std::vector<int16_t> samples(3, 1);
  beginConsoleCapture();
  const int result = readAiff(path.c_str(), MARGIN_FRAMES, format, dataBytes, samples);
  const std::string printed = endConsoleCapture();
  if (result == AIFF_NO_SAMPLES) {
    FUZZ_CHECK(samples.empty());
    FUZZ_CHECK(printed.empty());
    return 0;
  }
  if (result == AIFF_FAILED) {
    FUZZ_CHECK(samples.empty());
    FUZZ_CHECK(beginsWithText(printed, TEXT_AIFF_OPEN_ERROR) || beginsWithText(printed, TEXT_AIFF_NOT_FORM) ||
               beginsWithText(printed, TEXT_AIFF_NOT_AIFF) || beginsWithText(printed, TEXT_AIFF_NOT_16BIT));
    return 0;
  }
  FUZZ_CHECK(result == AIFF_OK);
  FUZZ_CHECK(format.formatTag == 1 && format.bitsPerSample == 16);
  FUZZ_CHECK(format.channels >= 1 && format.channels <= 32767);
  FUZZ_CHECK(format.blockAlign == format.channels * 2);
  FUZZ_CHECK(dataBytes <= MAX_DATA_BYTES);
  FUZZ_CHECK(dataBytes <= size + DATA_SIZE_SLACK_BYTES);
  // The first channel only: one value per frame begun, then the margin, bounded by the declared data.
  const uint64_t frames = (static_cast<uint64_t>(dataBytes) + format.blockAlign - 1) / format.blockAlign;
  FUZZ_CHECK(samples.size() == frames + MARGIN_FRAMES);
  FUZZ_CHECK(samples.size() <= dataBytes / 2 + 1 + MARGIN_FRAMES);
  // Samples converted from the file are fewer than its frames allow; the rest is zero.
  for (size_t i = size / format.blockAlign + 1; i < samples.size(); ++i) {
    FUZZ_CHECK(samples[i] == 0);
  }
  return 0;
}
