// readFrequencyCache on any bytes: no list leaves the caller's arrays and average as they were; a list is
// one the file really holds (magic, step, enough bytes for its count, every value as stored and finite).
#include <cmath>
#include <cstring>

#include "analysis/frequency_list_files.h"
#include "fuzz/fuzz_support.h"

namespace {

double storedDouble(const uint8_t* data, size_t offset) {
  double value = 0.0;
  std::memcpy(&value, data + offset, sizeof value);
  return value;
}

bool sameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string samplePath = scratchPath("voice.wav");
  static const std::string listPath = frequencyFileName(samplePath.c_str(), ".frq");
  writeScratchFile(listPath, data, size);
  const std::vector<double> untouched = {1.0, 2.0, 3.0};
  std::vector<double> frequencies = untouched;
  std::vector<double> levels = untouched;
  double average = -1.0;
  const int count = readFrequencyCache(samplePath.c_str(), frequencies, levels, average);
  FUZZ_CHECK(count >= 0 && count <= MAX_LIST_COUNT);
  if (count == 0) {
    FUZZ_CHECK(frequencies == untouched && levels == untouched && average == -1.0);
    return 0;
  }
  FUZZ_CHECK(size >= 40 + 16 * static_cast<size_t>(count));
  FUZZ_CHECK(std::memcmp(data, "FREQ0003", 8) == 0);
  int32_t step = 0;
  std::memcpy(&step, data + 8, sizeof step);
  FUZZ_CHECK(step == FRAME_STEP);
  FUZZ_CHECK(sameBits(average, storedDouble(data, 12)) && std::isfinite(average));
  FUZZ_CHECK(frequencies.size() == static_cast<size_t>(count) + 1 && levels.size() == frequencies.size());
  for (int i = 0; i < count; ++i) {
    FUZZ_CHECK(sameBits(frequencies[i], storedDouble(data, 40 + 16 * static_cast<size_t>(i))));
    FUZZ_CHECK(sameBits(levels[i], storedDouble(data, 48 + 16 * static_cast<size_t>(i))));
    FUZZ_CHECK(std::isfinite(frequencies[i]) && std::isfinite(levels[i]));
  }
  FUZZ_CHECK(frequencies[count] == 0.0 && levels[count] == 0.0);
  return 0;
}
