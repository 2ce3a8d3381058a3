// importFrequencyText on any bytes: no list leaves the caller's arrays and average as they were; a list has
// the documented shape, a file starting with the list's first line and as many lines as it counts.
#include <algorithm>
#include <cstring>

#include "analysis/frequency_list_files.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string samplePath = scratchPath("voice.wav");
  static const std::string listPath = frequencyFileName(samplePath.c_str(), ".frt");
  writeScratchFile(listPath, data, size);
  const std::vector<double> untouched = {1.0, 2.0, 3.0};
  std::vector<double> frequencies = untouched;
  std::vector<double> levels = untouched;
  double average = -1.0;
  const int count = importFrequencyText(samplePath.c_str(), frequencies, levels, average);
  FUZZ_CHECK(count >= 0 && count <= MAX_LIST_COUNT);
  if (count == 0) {
    FUZZ_CHECK(frequencies == untouched && levels == untouched && average == -1.0);
    return 0;
  }
  const char firstLine[] = "frequencies list Ver0.03";
  FUZZ_CHECK(size >= std::strlen(firstLine) && std::memcmp(data, firstLine, std::strlen(firstLine)) == 0);
  // The first line, the length line, the empty line and count data lines (the last one maybe unended).
  const size_t lineEnds = static_cast<size_t>(std::count(data, data + size, static_cast<uint8_t>('\n')));
  FUZZ_CHECK(lineEnds + 1 >= static_cast<size_t>(count) + 3);
  FUZZ_CHECK(frequencies.size() == static_cast<size_t>(count) + 1 && levels.size() == frequencies.size());
  FUZZ_CHECK(frequencies[count] == 0.0 && levels[count] == 0.0);
  return 0;
}
