#include "analysis/frequency_list_files.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/file_access.h"
#include "common/number_text.h"

namespace {

constexpr char CACHE_MAGIC[8] = {'F', 'R', 'E', 'Q', '0', '0', '0', '3'};  // no terminating zero on disk
constexpr int HEADER_BYTES = 40;                                           // magic ... count
constexpr int RECORD_BYTES = 16;                                           // frequency, level
constexpr int RECORDS_PER_CHUNK = 256;  // records moved per fread / fwrite (4 KiB on the stack)

constexpr char TEXT_TITLE[] = "frequencies list Ver0.03";
constexpr char AVERAGE_PREFIX[] = "freq_avg: ";
constexpr char STEP_PREFIX[] = "step: ";
constexpr char LENGTH_PREFIX[] = "length: ";
constexpr int LINE_SIZE = 512;  // a text line is read as its first 511 characters plus the terminator

// Characters that end a folder part of a path: after the last of them stands the file name.
#ifdef _WIN32
constexpr char PATH_SEPARATORS[] = "/\\:";
#else
constexpr char PATH_SEPARATORS[] = "/";
#endif

// The pending file is binary, so the text list gets the line end that text mode would write.
#ifdef _WIN32
constexpr char LINE_END[] = "\r\n";
#else
constexpr char LINE_END[] = "\n";
#endif

void putInt32(unsigned char* bytes, int32_t value) {
  const uint32_t bits = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
  }
}

void putDouble(unsigned char* bytes, double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof(bits));
  for (int i = 0; i < 8; ++i) {
    bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
  }
}

int32_t getInt32(const unsigned char* bytes) {
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) {
    bits |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  }
  return static_cast<int32_t>(bits);
}

double getDouble(const unsigned char* bytes) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) {
    bits |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  }
  double value = 0.0;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

// The bounds every list a reader returns keeps (see the header); not-a-number fails every test.
bool isStoredAverage(double average) {
  return average >= UNVOICED_HZ && average <= LIST_AVERAGE_TOP_HZ;
}

bool isStoredFrequency(double frequency) {
  return frequency > 0.0 && frequency <= LIST_FREQUENCY_TOP_HZ;
}

bool isWritableList(const double* frequencies, const double* levels, int count) {
  return frequencies != nullptr && levels != nullptr && count >= 1 && count <= MAX_LIST_COUNT;
}

// Reads the binary list from the open file into new arrays; returns count, or 0 with nothing changed.
int readCacheFile(FILE* file, std::vector<double>& frequencies, std::vector<double>& levels,
                  double& average) {
  unsigned char header[HEADER_BYTES];
  if (std::fread(header, 1, HEADER_BYTES, file) != HEADER_BYTES) {
    return 0;
  }
  if (std::memcmp(header, CACHE_MAGIC, sizeof(CACHE_MAGIC)) != 0 || getInt32(header + 8) != FRAME_STEP) {
    return 0;
  }
  const double storedAverage = getDouble(header + 12);
  const int32_t count = getInt32(header + 36);
  if (count < 1 || count > MAX_LIST_COUNT || !isStoredAverage(storedAverage)) {
    return 0;
  }
  // The last byte the records need must be there before count sizes anything.
  const long lastRecordByte = HEADER_BYTES + static_cast<long>(count) * RECORD_BYTES - 1;
  if (std::fseek(file, lastRecordByte, SEEK_SET) != 0 || std::getc(file) == EOF ||
      std::fseek(file, HEADER_BYTES, SEEK_SET) != 0) {
    return 0;
  }

  std::vector<double> storedFrequencies(count + 1, 0.0);
  std::vector<double> storedLevels(count + 1, 0.0);
  unsigned char chunk[RECORD_BYTES * RECORDS_PER_CHUNK];
  for (int first = 0; first < count; first += RECORDS_PER_CHUNK) {
    const int records = std::min(RECORDS_PER_CHUNK, count - first);
    const size_t bytes = static_cast<size_t>(records) * RECORD_BYTES;
    if (std::fread(chunk, 1, bytes, file) != bytes) {
      return 0;
    }
    for (int i = 0; i < records; ++i) {
      const double frequency = getDouble(chunk + RECORD_BYTES * i);
      const double level = getDouble(chunk + RECORD_BYTES * i + 8);
      if (!isStoredFrequency(frequency) || !std::isfinite(level)) {
        return 0;
      }
      storedFrequencies[first + i] = frequency;
      storedLevels[first + i] = level;
    }
  }
  frequencies.swap(storedFrequencies);
  levels.swap(storedLevels);
  average = storedAverage;
  return count;
}

// Reads one line into line without its line end ("\n" or "\r\n"): its first LINE_SIZE - 1 characters, the
// rest of a longer line is skipped. Returns false, with line empty, when the file has no more characters.
bool readLine(FILE* file, char (&line)[LINE_SIZE]) {
  int c = std::getc(file);
  if (c == EOF) {
    line[0] = '\0';
    return false;
  }
  int kept = 0;
  int length = 0;
  for (; c != EOF && c != '\n'; c = std::getc(file)) {
    if (kept < LINE_SIZE - 1) {
      line[kept++] = static_cast<char>(c);
    }
    ++length;
  }
  if (kept == length && kept > 0 && line[kept - 1] == '\r') {
    --kept;
  }
  line[kept] = '\0';
  return true;
}

bool startsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The end of the number that readDouble reads at the start of text (white space, sign, digits, fraction,
// exponent); only called where readDouble has found a number.
const char* skipNumber(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') {
    ++p;
  }
  if (*p == '+' || *p == '-') {
    ++p;
  }
  while (*p >= '0' && *p <= '9') {
    ++p;
  }
  if (*p == '.') {
    ++p;
    while (*p >= '0' && *p <= '9') {
      ++p;
    }
  }
  if (*p == 'e' || *p == 'E') {
    const char* exponent = p + 1;
    if (*exponent == '+' || *exponent == '-') {
      ++exponent;
    }
    if (*exponent >= '0' && *exponent <= '9') {
      p = exponent;
      while (*p >= '0' && *p <= '9') {
        ++p;
      }
    }
  }
  return p;
}

// A data line: "%lf\t%lfHz" (the tab matches any run of white space, also none), level then frequency.
bool readDataLine(const char* line, double& level, double& frequency) {
  if (!readDouble(line, level)) {
    return false;
  }
  return readDouble(skipNumber(line), frequency);
}

// Reads the text list from the open file into new arrays; returns length, or 0 with nothing changed.
int readTextFile(FILE* file, std::vector<double>& frequencies, std::vector<double>& levels, double& average) {
  char line[LINE_SIZE];
  if (!readLine(file, line) || !startsWith(line, TEXT_TITLE)) {
    return 0;
  }
  double storedAverage = UNVOICED_HZ;
  int step = FRAME_STEP;
  int length = 0;
  while (readLine(file, line) && line[0] != '\0') {
    if (startsWith(line, AVERAGE_PREFIX)) {
      readDouble(line + std::strlen(AVERAGE_PREFIX), storedAverage);
    } else if (startsWith(line, STEP_PREFIX)) {
      readInt(line + std::strlen(STEP_PREFIX), step);
    } else if (startsWith(line, LENGTH_PREFIX)) {
      readInt(line + std::strlen(LENGTH_PREFIX), length);
    }
  }
  if (step != FRAME_STEP || length < 1 || length > MAX_LIST_COUNT || !isStoredAverage(storedAverage)) {
    return 0;
  }

  std::vector<double> storedFrequencies(length + 1, 0.0);
  std::vector<double> storedLevels(length + 1, 0.0);
  for (int i = 0; i < length; ++i) {
    // readDouble gives finite numbers only, so the level needs no test of its own.
    if (!readLine(file, line) || !readDataLine(line, storedLevels[i], storedFrequencies[i]) ||
        !isStoredFrequency(storedFrequencies[i])) {
      return 0;
    }
  }
  frequencies.swap(storedFrequencies);
  levels.swap(storedLevels);
  average = storedAverage;
  return length;
}

}  // namespace

std::string frequencyFileName(const char* inputPath, const char* extension) {
  const std::string suffix = extension != nullptr ? extension : "";
  std::string name = inputPath != nullptr ? inputPath : "";
  // Only the file name is renamed: a folder called "x.wav.frq" must not move the list into "x_wav.frq".
  const size_t separator = name.find_last_of(PATH_SEPARATORS);
  const size_t nameStart = separator == std::string::npos ? 0 : separator + 1;
  name += suffix;
  const size_t dot = name.find(".wav" + suffix, nameStart);
  if (dot != std::string::npos) {
    name[dot] = '_';
  }
  return name;
}

int readFrequencyCache(const char* inputPath, std::vector<double>& frequencies, std::vector<double>& levels,
                       double& average) {
  const std::string path = frequencyFileName(inputPath, LIST_BINARY_EXTENSION);
  FILE* file = openFile(path.c_str(), "rb");
  if (file == nullptr) {
    return 0;
  }
  const int count = readCacheFile(file, frequencies, levels, average);
  std::fclose(file);
  return count;
}

bool writeFrequencyCache(const char* inputPath, const double* frequencies, const double* levels, int count,
                         double average) {
  errno = 0;
  if (!isWritableList(frequencies, levels, count)) {
    return false;
  }
  const std::string path = frequencyFileName(inputPath, LIST_BINARY_EXTENSION);
  PendingFile pending;
  if (!beginPendingFile(pending, path.c_str())) {
    return false;
  }
  unsigned char header[HEADER_BYTES] = {};  // bytes 20 ... 35, the reserved fields, stay zero
  std::memcpy(header, CACHE_MAGIC, sizeof(CACHE_MAGIC));
  putInt32(header + 8, FRAME_STEP);
  putDouble(header + 12, average);
  putInt32(header + 36, count);
  bool written = std::fwrite(header, 1, HEADER_BYTES, pending.file) == HEADER_BYTES;

  unsigned char chunk[RECORD_BYTES * RECORDS_PER_CHUNK];
  for (int first = 0; written && first < count; first += RECORDS_PER_CHUNK) {
    const int records = std::min(RECORDS_PER_CHUNK, count - first);
    for (int i = 0; i < records; ++i) {
      putDouble(chunk + RECORD_BYTES * i, frequencies[first + i]);
      putDouble(chunk + RECORD_BYTES * i + 8, levels[first + i]);
    }
    const size_t bytes = static_cast<size_t>(records) * RECORD_BYTES;
    written = std::fwrite(chunk, 1, bytes, pending.file) == bytes;
  }
  if (!written) {
    discardPendingFile(pending);
    return false;
  }
  return commitPendingFile(pending, path.c_str());
}

bool exportFrequencyText(const char* inputPath, const ScaleTable& scale, const double* frequencies,
                         const double* levels, int count, double average) {
  errno = 0;
  if (!isWritableList(frequencies, levels, count)) {
    return false;
  }
  const std::string path = frequencyFileName(inputPath, LIST_TEXT_EXTENSION);
  PendingFile pending;
  if (!beginPendingFile(pending, path.c_str())) {
    return false;
  }
  // Write errors are sticky on the stream; commitPendingFile checks them.
  char noteName[NOTE_NAME_SIZE];
  formatNoteName(scale, average, noteName);
  std::fprintf(pending.file, "%s%s", TEXT_TITLE, LINE_END);
  std::fprintf(pending.file, "freq_avg: %0.5lfHz (%s)%s", average, noteName, LINE_END);
  std::fprintf(pending.file, "step: %d%s", FRAME_STEP, LINE_END);
  std::fprintf(pending.file, "length: %d%s", count, LINE_END);
  std::fputs(LINE_END, pending.file);
  for (int i = 0; i < count; ++i) {
    formatNoteName(scale, frequencies[i], noteName);
    std::fprintf(pending.file, "%5.5lf\t%0.5lfHz\t(%s)%s", levels[i], frequencies[i], noteName, LINE_END);
  }
  return commitPendingFile(pending, path.c_str());
}

int importFrequencyText(const char* inputPath, std::vector<double>& frequencies, std::vector<double>& levels,
                        double& average) {
  const std::string path = frequencyFileName(inputPath, LIST_TEXT_EXTENSION);
  FILE* file = openFile(path.c_str(), "r");
  if (file == nullptr) {
    return 0;
  }
  const int count = readTextFile(file, frequencies, levels, average);
  std::fclose(file);
  return count;
}
