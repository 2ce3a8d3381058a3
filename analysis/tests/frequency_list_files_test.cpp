/*
 * Checks that frequency lists, kept beside a sample as a binary .frq and a text .frt file, are
 * named, written and read back as expected. Helper functions build binary lists byte by byte and
 * read files raw, so readers and writers are tested apart as well as in a round trip. The fixture
 * supplies a fresh folder, the two list paths and the arrays that a read fills; a test writes a
 * file, calls readCache or importText, then compares the arrays or calls expectUntouched. The last
 * two tests need fork: one makes writes fail midway, the other runs writers against a reader.
 */
#include "analysis/frequency_list_files.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "common/tests/test_platform.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Returns the whole file in pieces of up to 4096 bytes. A file that can't be opened gives the same
// empty string as an empty file, so a caller that needs the file to exist must check the size or
// the content.
std::string readFileBytes(const std::string& path) {
  std::string content;
  // Binary mode keeps CR LF pairs as they are on Windows, which the line end checks of the text
  // list depend on.
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return content;
  }
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) {
    content.append(buffer, n);
  }
  std::fclose(file);
  return content;
}

// Creates the file or replaces its content. The function returns void because the ASSERT macros
// return from the function they stand in; a failure here is recorded but does not end the calling
// test.
void writeFileBytes(const std::string& path, const std::string& content) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), file), content.size());
  std::fclose(file);
}

// Gives the raw bits, so that comparisons are stricter than == on doubles: 0.0 and -0.0 differ
// here although they compare equal. The memcpy is the well-defined way to reinterpret the value.
uint64_t bitsOf(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

// Little-endian field writers for hand-made binary lists.
void appendInt32(std::string& bytes, int32_t value) {
  // The unsigned copy makes the shifts well defined for negative values: -1 becomes ff ff ff ff,
  // and 256 becomes 00 01 00 00, lowest byte first on a host of either byte order.
  const uint32_t bits = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) {
    bytes.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
  }
}

void appendDouble(std::string& bytes, double value) {
  const uint64_t bits = bitsOf(value);
  for (int i = 0; i < 8; ++i) {
    bytes.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
  }
}

// A binary list as the layout defines it: magic, step, average, 16 reserved bytes, count, records.
std::string makeCacheBytes(int32_t step, double average, int32_t count,
                           const std::vector<double>& frequencies, const std::vector<double>& levels) {
  // The header adds up to 8 + 4 + 8 + 16 + 4 = 40 bytes, and a record takes 16. The count is
  // written as given and never compared with the vectors, which lets tests claim more records than
  // follow. The levels must be at least as many as the frequencies, since one index runs over
  // both.
  std::string bytes = "FREQ0003";
  appendInt32(bytes, step);
  appendDouble(bytes, average);
  bytes.append(16, '\0');
  appendInt32(bytes, count);
  for (size_t i = 0; i < frequencies.size(); ++i) {
    appendDouble(bytes, frequencies[i]);
    appendDouble(bytes, levels[i]);
  }
  return bytes;
}

// Splits text into lines at "\n" (the last line is whatever follows the last "\n").
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // Text that ends in a line end therefore yields a final empty string: "a\nb\n" gives "a", "b"
  // and "". Tests use this to see that nothing follows the last line.
  lines.push_back(text.substr(start));
  return lines;
}

// Empty fields are kept, so the number of fields is the number of tabs plus one, and a doubled or
// trailing tab shows up as a wrong count.
std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t end = line.find('\t'); end != std::string::npos; end = line.find('\t', start)) {
    fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  fields.push_back(line.substr(start));
  return fields;
}

// True for one pair of brackets around the whole field. The search from index 1 must meet its
// first bracket at the last position: "(A3)" finds it at 3 of 4 characters and passes, while
// "(A)(B)" finds it at 2 and fails. The size test keeps a lone "(" out.
bool isParenthesised(const std::string& field) {
  return field.size() >= 2 && field.front() == '(' && field.back() == ')' &&
         field.find_first_of("()", 1) == field.size() - 1;
}

// A temporary folder per test holding the (never created) sample folder/voice.wav and its lists.
class ListFilesTest : public testing::Test {
 protected:
  // The list names are spelled out instead of being built with frequencyFileName, so a change in
  // the naming rule makes the tests that use these paths fail instead of following along.
  void SetUp() override {
    folder = makeTemporaryFolder(testing::TempDir() + "listfiles");
    ASSERT_NE(folder, "");
    inputPath = folder + "/voice.wav";
    cachePath = folder + "/voice_wav.frq";
    textPath = folder + "/voice_wav.frt";
    buildScaleTable(scale, 44100, 3072);
  }

  void TearDown() override {
    // The folder must be emptied first, because rmdir removes empty directories only.
    for (const std::string& name : folderEntries(folder)) {
      std::remove((folder + "/" + name).c_str());
    }
    rmdir(folder.c_str());
  }

  // Reads the binary list into arrays preset with a sentinel, so a failed read shows whether it touched them.
  int readCache() {
    // The reset happens at every call, so in a loop over cases the result of an earlier read can't
    // pass for that of the current one. A list of two records also yields three entries, but with
    // other values than -7.0.
    frequencies.assign(3, -7.0);
    levels.assign(3, -7.0);
    average = -7.0;
    return readFrequencyCache(inputPath.c_str(), frequencies, levels, average);
  }

  // Same preset as readCache, for the text form, so that expectUntouched serves both readers.
  int importText() {
    frequencies.assign(3, -7.0);
    levels.assign(3, -7.0);
    average = -7.0;
    return importFrequencyText(inputPath.c_str(), frequencies, levels, average);
  }

  // Meaningful right after readCache or importText, which set the sentinels. Comparing whole
  // vectors also catches a reader that resized an array without changing its values.
  void expectUntouched() {
    EXPECT_EQ(frequencies, std::vector<double>(3, -7.0));
    EXPECT_EQ(levels, std::vector<double>(3, -7.0));
    EXPECT_EQ(average, -7.0);
  }

  std::string folder;
  std::string inputPath;
  std::string cachePath;
  std::string textPath;
  // Needed by the text writer alone; the binary writer and both readers work without it.
  ScaleTable scale;
  std::vector<double> frequencies;
  std::vector<double> levels;
  double average = 0.0;
};

// The rule is easiest to see on the name with the extension already added. "take.wav.frt.wav" with
// ".frq" becomes "take.wav.frt.wav.frq", where the first ".wav" directly followed by ".frq" is the
// second one, giving "take.wav.frt_wav.frq". With ".frt" the first ".wav" already has ".frt" after
// it, so that one changes. The match is case sensitive, and a name without a match just gets the
// extension.
TEST(FrequencyFileName, TurnsTheDotOfTheFirstWavBeforeTheExtensionInTheFileNameIntoAnUnderscore) {
  struct Case {
    const char* input;
    const char* extension;
    const char* expected;
  };
  const Case cases[] = {
      {"voice.wav", ".frq", "voice_wav.frq"},
      {"voice.wav", ".frt", "voice_wav.frt"},
      {"take.wav.frq.wav", ".frq", "take_wav.frq.wav.frq"},
      {"take.wav.frt.wav", ".frt", "take_wav.frt.wav.frt"},
      {"take.wav.frt.wav", ".frq", "take.wav.frt_wav.frq"},
      {"VOICE.WAV", ".frq", "VOICE.WAV.frq"},
      {"voice.Wav", ".frt", "voice.Wav.frt"},
      {"voice.aiff", ".frq", "voice.aiff.frq"},
      {"a.wav/b.wav", ".frq", "a.wav/b_wav.frq"},
      {"voice", ".frq", "voice.frq"},
      {"", ".frq", ".frq"},
      // Folders keep their names: the list lies beside the sample whatever its folders are called.
      {"x.wav.frq/voice", ".frq", "x.wav.frq/voice.frq"},
      {"x.wav.frt/voice", ".frt", "x.wav.frt/voice.frt"},
      {"bank/x.wav.frq/voice", ".frq", "bank/x.wav.frq/voice.frq"},
      {"x.wav.frq/take.wav", ".frq", "x.wav.frq/take_wav.frq"},
      {"x.wav.frq/take.wav.frq.wav", ".frq", "x.wav.frq/take_wav.frq.wav.frq"},
      {"voice.wav/", ".frq", "voice.wav/.frq"},
      {"/voice.wav", ".frq", "/voice_wav.frq"},
#ifdef _WIN32
      {"x.wav.frq\\voice", ".frq", "x.wav.frq\\voice.frq"},
      {"C:x.wav.frq", ".frq", "C:x_wav.frq.frq"},
      {"x.wav.frq:voice", ".frq", "x.wav.frq:voice.frq"},
#else
      // A backslash or a colon is part of a file name here.
      {"x.wav.frq\\voice", ".frq", "x_wav.frq\\voice.frq"},
      {"x.wav.frq:voice", ".frq", "x_wav.frq:voice.frq"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.input << " + " << c.extension);
    EXPECT_EQ(frequencyFileName(c.input, c.extension), c.expected);
  }
}

TEST(FrequencyFileName, KeepsNamesLongerThan511CharactersWhole) {
  // The result has 608 characters: 600 letters and the 8 of "_wav.frq". A name cut to a fixed
  // buffer would come out shorter.
  const std::string input = std::string(600, 'v') + ".wav";
  EXPECT_EQ(frequencyFileName(input.c_str(), ".frq"), std::string(600, 'v') + "_wav.frq");
}

TEST_F(ListFilesTest, BinaryListHasTheLittleEndianLayoutByteForByte) {
  const double storedFrequencies[] = {220.0, 55.0};
  const double storedLevels[] = {0.5, -1.0};
  // Two records make a file of 40 + 2 * 16 = 72 bytes. In a record the frequency comes before the
  // level, and the average is stored as passed in, not worked out from the frequencies.
  ASSERT_TRUE(writeFrequencyCache(inputPath.c_str(), storedFrequencies, storedLevels, 2, 440.0));
  // clang-format off
  const unsigned char expected[] = {
      'F', 'R', 'E', 'Q', '0', '0', '0', '3',
      0x00, 0x01, 0x00, 0x00,                                // step 256
      0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x7b, 0x40,        // average 440.0
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,        // reserved
      0x02, 0x00, 0x00, 0x00,                                // count 2
      0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x6b, 0x40,        // 220.0
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xe0, 0x3f,        // 0.5
      0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x4b, 0x40,        // 55.0
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf0, 0xbf,        // -1.0
  };
  // clang-format on
  EXPECT_EQ(readFileBytes(cachePath), std::string(reinterpret_cast<const char*>(expected), sizeof(expected)));
}

TEST_F(ListFilesTest, BinaryListIs40Plus16CountBytesAndReadsBackBitForBit) {
  // 1 is the smallest list allowed, and 255, 256 and 257 lie around a power of two, where code
  // that works in blocks of that size would slip at a block's edge.
  for (const int count : {1, 255, 256, 257, 1000}) {
    SCOPED_TRACE(testing::Message() << "count=" << count);
    std::vector<double> storedFrequencies(count);
    std::vector<double> storedLevels(count);
    // A fixed start value gives the same sequence in every run, so a failure can be repeated. The
    // multiplication is meant to wrap, which is defined for unsigned integers.
    uint64_t state = 0x9e3779b97f4a7c15ull;
    for (int i = 0; i < count; ++i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      // The shift leaves 53 bits, as many as a double holds exactly; times 2^-53 they become a
      // fraction below 1, so the frequencies lie between 55 and about 1055 and use the full
      // precision.
      storedFrequencies[i] = 55.0 + static_cast<double>(state >> 11) * 0x1p-53 * 1000.0;
      storedLevels[i] = static_cast<double>(state >> 20) * 1e-7;
    }
    // Values whose bits a text detour or a narrowing would change, at the ends of what a list may hold.
    storedFrequencies[0] = std::nextafter(UNVOICED_HZ, 0.0);
    // The smallest positive double: it would turn into 0 as a float or in text with a fixed number
    // of decimals.
    storedLevels[0] = std::numeric_limits<double>::denorm_min();
    // With a single record the last one is also record 0, and its values from above would be
    // overwritten.
    if (count > 1) {
      storedFrequencies[count - 1] = LIST_FREQUENCY_TOP_HZ;
      storedLevels[count - 1] = 0.1;
    }
    // One third has no finite binary form, so the low bits of the average are in use and a loss of
    // precision would show.
    const double storedAverage = 220.0 + 1.0 / 3.0;
    ASSERT_TRUE(writeFrequencyCache(inputPath.c_str(), storedFrequencies.data(), storedLevels.data(), count,
                                    storedAverage));
    EXPECT_EQ(readFileBytes(cachePath).size(), 40u + 16u * static_cast<size_t>(count));

    // The fatal checks on count and sizes come first because the loop below indexes both arrays up
    // to count.
    ASSERT_EQ(readCache(), count);
    // The reader adds one entry of 0.0 behind the records in both arrays, so their size is count +
    // 1 while the return value is count.
    ASSERT_EQ(frequencies.size(), static_cast<size_t>(count) + 1);
    ASSERT_EQ(levels.size(), static_cast<size_t>(count) + 1);
    EXPECT_EQ(bitsOf(average), bitsOf(storedAverage));
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(bitsOf(frequencies[i]), bitsOf(storedFrequencies[i])) << "record " << i;
      ASSERT_EQ(bitsOf(levels[i]), bitsOf(storedLevels[i])) << "record " << i;
    }
    EXPECT_EQ(frequencies[count], 0.0);
    EXPECT_EQ(levels[count], 0.0);
  }
}

TEST_F(ListFilesTest, BinaryFilesThatAreNoListLeaveTheCallersArraysAndAverageUntouched) {
  const std::vector<double> two = {220.0, 221.0};
  const std::vector<double> twoLevels = {1.0, 2.0};
  // The starting point for cases that change one thing: a correct list of 72 bytes. A refusal is
  // then due to the change and not to some other part of the file.
  const std::string valid = makeCacheBytes(256, 220.0, 2, two, twoLevels);
  auto withByte = [&](size_t at, char value) {
    std::string bytes = valid;
    bytes[at] = value;
    return bytes;
  };
  // Comparisons with a NaN are false, so a range check written as "below the minimum or above the
  // maximum" would let it through. That is why it has cases of its own beside the infinite values.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Some numbers are picked to defeat a simpler check. 65536 is stored as 00 00 01 00, which is
  // 256 with its bytes in the other order. A count of 2147483647 needs over 34 billion bytes, a
  // size that overflows 32 bits. The count above the limit comes with enough bytes, so the file's
  // length is no ground for refusing it. The nextafter values are the nearest doubles outside a
  // range and pin its ends exactly.
  const Case cases[] = {
      {"magic FREQ0002", withByte(7, '2')},
      {"magic freq0003", makeCacheBytes(256, 220.0, 2, two, twoLevels).replace(0, 4, "freq")},
      {"step 128", makeCacheBytes(128, 220.0, 2, two, twoLevels)},
      {"step 257", makeCacheBytes(257, 220.0, 2, two, twoLevels)},
      {"step 256 stored big-endian", makeCacheBytes(65536, 220.0, 2, two, twoLevels)},
      {"count 0", makeCacheBytes(256, 220.0, 0, {}, {})},
      {"count -1", makeCacheBytes(256, 220.0, -1, two, twoLevels)},
      {"count 2^31-1 in a 72-byte file", makeCacheBytes(256, 220.0, 2147483647, two, twoLevels)},
      {"count above the limit, file long enough",
       makeCacheBytes(256, 220.0, MAX_LIST_COUNT + 1, {}, {}) +
           std::string(16 * static_cast<size_t>(MAX_LIST_COUNT + 1), '\0')},
      {"count 3 with 2 records", makeCacheBytes(256, 220.0, 3, two, twoLevels)},
      {"last record byte missing", valid.substr(0, valid.size() - 1)},
      {"header only", valid.substr(0, 40)},
      {"header cut before count", valid.substr(0, 39)},
      {"magic only", valid.substr(0, 8)},
      {"empty file", ""},
      {"average not a number", makeCacheBytes(256, nan, 2, two, twoLevels)},
      {"frequency infinite", makeCacheBytes(256, 220.0, 2, {220.0, inf}, twoLevels)},
      {"level not a number", makeCacheBytes(256, 220.0, 2, two, {nan, 1.0})},
      {"average infinite", makeCacheBytes(256, inf, 2, two, twoLevels)},
      {"average 0", makeCacheBytes(256, 0.0, 2, two, twoLevels)},
      {"average -0", makeCacheBytes(256, -0.0, 2, two, twoLevels)},
      {"average negative", makeCacheBytes(256, -220.0, 2, two, twoLevels)},
      {"average just below 55 Hz", makeCacheBytes(256, std::nextafter(UNVOICED_HZ, 0.0), 2, two, twoLevels)},
      {"average just above the scale",
       makeCacheBytes(256, std::nextafter(LIST_AVERAGE_TOP_HZ, inf), 2, two, twoLevels)},
      {"average 1e300", makeCacheBytes(256, 1e300, 2, two, twoLevels)},
      {"frequency 1e300", makeCacheBytes(256, 220.0, 2, {220.0, 1e300}, twoLevels)},
      {"frequency just above the highest entry",
       makeCacheBytes(256, 220.0, 2, {std::nextafter(LIST_FREQUENCY_TOP_HZ, inf), 220.0}, twoLevels)},
      {"frequency 0", makeCacheBytes(256, 220.0, 2, {0.0, 220.0}, twoLevels)},
      {"frequency -0", makeCacheBytes(256, 220.0, 2, {220.0, -0.0}, twoLevels)},
      {"frequency negative", makeCacheBytes(256, 220.0, 2, {-220.0, 220.0}, twoLevels)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFileBytes(cachePath, c.bytes);
    EXPECT_EQ(readCache(), 0);
    expectUntouched();
  }
  for (size_t at = 0; at < 8; ++at) {
    SCOPED_TRACE(testing::Message() << "magic byte " << at << " changed");
    // Flipping one bit changes a letter's case ('F' to 'f') and turns a digit into a control
    // character, so a reader that skips a magic byte or ignores case is caught.
    writeFileBytes(cachePath, withByte(at, static_cast<char>(valid[at] ^ 0x20)));
    EXPECT_EQ(readCache(), 0);
    expectUntouched();
  }
  // A missing file must look to the caller like an invalid one: result 0 and nothing touched.
  std::remove(cachePath.c_str());
  EXPECT_EQ(readCache(), 0);
  expectUntouched();
}

// The ends of what a list may hold read as lists, in both forms: the average from 55 Hz (a list without
// voiced frames) to the top of the pitch scale, entries above 0 up to a semitone above the scale's top.
TEST_F(ListFilesTest, ListsAtTheEndsOfTheValidRangesAreRead) {
  struct Case {
    const char* what;
    double average;
    double frequency;
  };
  const Case cases[] = {
      {"average 55 Hz", UNVOICED_HZ, 220.0},
      {"average at the top of the scale", LIST_AVERAGE_TOP_HZ, 220.0},
      {"highest entry", 220.0, LIST_FREQUENCY_TOP_HZ},
      {"entry just above 0", 220.0, 0x1p-20},
      {"entry 52 Hz, below the unvoiced mark", 220.0, 52.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFileBytes(cachePath, makeCacheBytes(256, c.average, 2, {c.frequency, 55.0}, {1.0, 2.0}));
    ASSERT_EQ(readCache(), 2);
    EXPECT_EQ(average, c.average);
    EXPECT_EQ(frequencies[0], c.frequency);
    char text[256];
    // 17 significant digits are enough to bring any double back unchanged, so exact comparison
    // holds for the text form too. The columns are swapped against the binary form: a text line
    // starts with the level, a binary record with the frequency.
    std::snprintf(text, sizeof(text),
                  "frequencies list Ver0.03\nfreq_avg: %.17gHz\nlength: 2\n\n1\t%.17g\n2\t55\n", c.average,
                  c.frequency);
    writeFileBytes(textPath, text);
    ASSERT_EQ(importText(), 2);
    EXPECT_EQ(average, c.average);
    EXPECT_EQ(frequencies[0], c.frequency);
  }
}

// The bound on averages, kept as a number, is the top entry of the pitch scale to the bit.
TEST(ListBounds, AverageTopIsTheTopOfThePitchScale) {
  // The top entry has to be the same at low and high sample rates, otherwise one constant could
  // not serve as the limit for all lists. The comparison is exact on purpose.
  for (const int sampleRate : {8000, 44100, 192000}) {
    ScaleTable scale;
    buildScaleTable(scale, sampleRate, 3072);
    EXPECT_EQ(scale.frequency[SCALE_SIZE - 1], LIST_AVERAGE_TOP_HZ) << sampleRate;
  }
}

TEST_F(ListFilesTest, BinaryListTrustsItsCountAndIgnoresStaleBytesAfterTheRecords) {
  std::string bytes = makeCacheBytes(256, 220.0, 2, {220.0, 221.0}, {1.0, 2.0});
  // Adds the first 37 bytes of another list, making 109 bytes in all. A reader that derived the
  // count from the file size would find (109 - 40) / 16, that is four whole records, instead of 2.
  bytes += makeCacheBytes(256, 330.0, 1, {330.0}, {3.0}).substr(0, 37);
  writeFileBytes(cachePath, bytes);
  ASSERT_EQ(readCache(), 2);
  EXPECT_EQ(frequencies, (std::vector<double>{220.0, 221.0, 0.0}));
  EXPECT_EQ(levels, (std::vector<double>{1.0, 2.0, 0.0}));
  EXPECT_EQ(average, 220.0);
}

TEST_F(ListFilesTest, TextListHasTheHeaderAndTabSeparatedDataLines) {
  // The values show rounding to five decimals: 1234.567891 becomes 1234.56789, and 0.000004
  // becomes 0.00000. The negative level shows that the sign is written.
  const double storedFrequencies[] = {220.0, 55.0, 1234.567891};
  const double storedLevels[] = {12345.678901, 0.000004, -2.5};
  ASSERT_TRUE(exportFrequencyText(inputPath.c_str(), scale, storedFrequencies, storedLevels, 3, 220.0));
#ifdef _WIN32
  // The platform's text line ends: CR LF, and no other CR.
  const std::string written = readFileBytes(textPath);
  std::string text;
  // Drops the CRs while checking that they occur only as part of CR LF, so the checks further down
  // can be the same on both platforms.
  for (size_t i = 0; i < written.size(); ++i) {
    if (written[i] == '\r') {
      EXPECT_TRUE(i + 1 < written.size() && written[i + 1] == '\n') << "a CR without LF at " << i;
      continue;
    }
    EXPECT_TRUE(written[i] != '\n' || (i > 0 && written[i - 1] == '\r')) << "an LF without CR at " << i;
    text.push_back(written[i]);
  }
#else
  const std::string text = readFileBytes(textPath);
  EXPECT_EQ(text.find('\r'), std::string::npos);
#endif
  // Fatal, because back() on an empty string is undefined.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');

  const std::vector<std::string> lines = splitLines(text);
  ASSERT_EQ(lines.size(), 9u);  // 5 header lines, 3 data lines, nothing after the last line end
  EXPECT_EQ(lines[0], "frequencies list Ver0.03");
  const std::string averageLead = "freq_avg: 220.00000Hz ";
  EXPECT_EQ(lines[1].substr(0, averageLead.size()), averageLead);
  // The text in brackets is checked for its shape alone; the test does not fix which name stands
  // there.
  EXPECT_TRUE(isParenthesised(lines[1].substr(averageLead.size()))) << lines[1];
  EXPECT_EQ(lines[2], "step: 256");
  EXPECT_EQ(lines[3], "length: 3");
  EXPECT_EQ(lines[4], "");
  // The pairs are in the order of the columns, level first, which is the reverse of the writer's
  // parameters.
  const char* expectedNumbers[][2] = {
      {"12345.67890", "220.00000Hz"}, {"0.00000", "55.00000Hz"}, {"-2.50000", "1234.56789Hz"}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(lines[5 + i]);
    const std::vector<std::string> fields = splitTabs(lines[5 + i]);
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0], expectedNumbers[i][0]);
    EXPECT_EQ(fields[1], expectedNumbers[i][1]);
    EXPECT_TRUE(isParenthesised(fields[2]));
  }
  EXPECT_EQ(lines[8], "");
}

// The values must be chosen with care for an exact comparison: 1000.03125 is 1000 + 1/32 and needs
// exactly five decimals, while 1/64 would need six and come back changed. A level of 0.0 is valid,
// unlike a frequency of 0.
TEST_F(ListFilesTest, TextListReadsBackTheNumbersItShows) {
  // Binary fractions with at most five decimals survive the "%0.5lf" text exactly.
  const std::vector<double> storedFrequencies = {220.0, 55.0, 440.125, 1000.03125, 96.5};
  const std::vector<double> storedLevels = {0.5, 0.0, 17.25, -3.75, 123456.0};
  ASSERT_TRUE(
      exportFrequencyText(inputPath.c_str(), scale, storedFrequencies.data(), storedLevels.data(), 5, 187.5));
  ASSERT_EQ(importText(), 5);
  std::vector<double> expectedFrequencies = storedFrequencies;
  std::vector<double> expectedLevels = storedLevels;
  // The expected arrays get the closing 0.0 that the reader adds after the last record.
  expectedFrequencies.push_back(0.0);
  expectedLevels.push_back(0.0);
  EXPECT_EQ(frequencies, expectedFrequencies);
  EXPECT_EQ(levels, expectedLevels);
  EXPECT_EQ(average, 187.5);
}

TEST_F(ListFilesTest, TextListReaderAcceptsWhatPeopleAndOtherToolsWrite) {
  // Long enough to push a line past 511 characters, whether it stands inside the brackets or
  // directly after "Hz".
  const std::string longTail(700, 'x');
  struct Case {
    const char* what;
    std::string text;
    double average;
  };
  // The texts all describe the same two records, so one set of expected arrays serves them all and
  // just the average varies. Without a freq_avg line the reader reports 55.0. In the case with 511
  // '#' characters, a reader that takes lines in pieces of that length would see "length: 9" as a
  // new line and then miss seven data lines.
  const Case cases[] = {
      {"as written",
       "frequencies list Ver0.03\nfreq_avg: 220.50000Hz (A3)\nstep: 256\nlength: 2\n\n"
       "0.50000\t220.00000Hz\t(A3)\n1.25000\t55.00000Hz\t(A1)\n",
       220.5},
      {"CRLF line ends",
       "frequencies list Ver0.03\r\nfreq_avg: 220.50000Hz (A3)\r\nstep: 256\r\nlength: 2\r\n\r\n"
       "0.50000\t220.00000Hz\t(A3)\r\n1.25000\t55.00000Hz\t(A1)\r\n",
       220.5},
      {"header lines in another order, unknown lines, text after the title",
       "frequencies list Ver0.03 edited by hand\nlength: 2\ncomment\nstep: 256\nfreq_avg: 220.5Hz\n\n"
       "0.5\t220Hz\n1.25\t55Hz\n",
       220.5},
      {"no freq_avg line", "frequencies list Ver0.03\nstep: 256\nlength: 2\n\n0.5\t220\n1.25\t55\n", 55.0},
      {"no step line", "frequencies list Ver0.03\nlength: 2\n\n0.5\t220\n1.25\t55\n", 55.0},
      {"spaces instead of tabs, no note names",
       "frequencies list Ver0.03\nstep: 256\nlength: 2\n\n  0.5    220Hz\n1.25 55.0\n", 55.0},
      {"numbers in exponent form", "frequencies list Ver0.03\nlength: 2\n\n5e-1\t2.2E2Hz\n1.25\t+55.\n",
       55.0},
      {"no last line end", "frequencies list Ver0.03\nlength: 2\n\n0.5\t220\n1.25\t55", 55.0},
      {"data lines longer than 511 characters",
       "frequencies list Ver0.03\nlength: 2\n\n0.5\t220Hz\t(" + longTail + ")\n1.25\t55Hz" + longTail + "\n",
       55.0},
      {"the tail of an over-long header line is not a line of its own",
       "frequencies list Ver0.03\nlength: 2\n" + std::string(511, '#') + "length: 9\n\n0.5\t220\n1.25\t55\n",
       55.0},
      {"lines after the data", "frequencies list Ver0.03\nlength: 2\n\n0.5\t220\n1.25\t55\nrubbish\n", 55.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFileBytes(textPath, c.text);
    ASSERT_EQ(importText(), 2);
    EXPECT_EQ(frequencies, (std::vector<double>{220.0, 55.0, 0.0}));
    EXPECT_EQ(levels, (std::vector<double>{0.5, 1.25, 0.0}));
    EXPECT_EQ(average, c.average);
  }
}

TEST_F(ListFilesTest, TextFilesThatAreNoListLeaveTheCallersArraysAndAverageUntouched) {
  // Has a valid title and average but no length line, so the cases built on it choose their own
  // length and fail for the reason they name.
  const std::string header = "frequencies list Ver0.03\nfreq_avg: 220Hz\n";
  const std::string twoLines = "0.5\t220\n1.25\t55\n";
  struct Case {
    const char* what;
    std::string text;
  };
  // C number parsing such as strtod accepts "inf" and "0x10", so the reader has to refuse these
  // forms itself. Without the empty line after the header, the data lines have no marked start and
  // the file is no list. An empty line among the data counts as a broken data line and is not
  // skipped.
  const Case cases[] = {
      {"empty file", ""},
      {"other title", "frequencies list Ver0.02\nlength: 2\n\n" + twoLines},
      {"title not on the first line", "\nfrequencies list Ver0.03\nlength: 2\n\n" + twoLines},
      {"step 128", header + "step: 128\nlength: 2\n\n" + twoLines},
      {"no length line", header + "step: 256\n\n" + twoLines},
      {"length 0", header + "length: 0\n\n" + twoLines},
      {"length -2", header + "length: -2\n\n" + twoLines},
      {"length without a number", header + "length: two\n\n" + twoLines},
      {"length without the blank after the colon", header + "length:2\n\n" + twoLines},
      {"huge length", header + "length: 2147483647\n\n" + twoLines},
      {"length above the limit",
       header + "length: " + std::to_string(MAX_LIST_COUNT + 1) + "\n\n" + twoLines},
      {"fewer data lines than length", header + "length: 3\n\n" + twoLines},
      {"no empty line after the header", header + "length: 2\n" + twoLines},
      {"a data line with one number", header + "length: 2\n\n0.5\t220\n1.25\n"},
      {"a data line with the frequency missing", header + "length: 2\n\n0.5\tHz\n1.25\t55\n"},
      {"a data line not starting with a number", header + "length: 2\n\nlevel 0.5\t220\n1.25\t55\n"},
      {"an empty data line", header + "length: 2\n\n0.5\t220\n\n1.25\t55\n"},
      {"an infinite number", header + "length: 2\n\n0.5\tinf\n1.25\t55\n"},
      {"a hexadecimal number", header + "length: 2\n\n0x10\t220\n1.25\t55\n"},
      {"average 0", "frequencies list Ver0.03\nfreq_avg: 0.00000Hz (A1)\nlength: 2\n\n" + twoLines},
      {"average negative", "frequencies list Ver0.03\nfreq_avg: -220Hz\nlength: 2\n\n" + twoLines},
      {"average below 55 Hz", "frequencies list Ver0.03\nfreq_avg: 54.99999Hz\nlength: 2\n\n" + twoLines},
      {"average above the scale", "frequencies list Ver0.03\nfreq_avg: 9956.07Hz\nlength: 2\n\n" + twoLines},
      {"average 1e300", "frequencies list Ver0.03\nfreq_avg: 1e300Hz\nlength: 2\n\n" + twoLines},
      {"frequency 1e300", header + "length: 2\n\n0.5\t1e300Hz\n1.25\t55\n"},
      {"frequency above the highest entry", header + "length: 2\n\n0.5\t10548.09Hz\n1.25\t55\n"},
      {"frequency 0", header + "length: 2\n\n0.5\t220\n1.25\t0\n"},
      {"frequency negative", header + "length: 2\n\n0.5\t-220\n1.25\t55\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFileBytes(textPath, c.text);
    EXPECT_EQ(importText(), 0);
    expectUntouched();
  }
  std::remove(textPath.c_str());
  EXPECT_EQ(importText(), 0);
  expectUntouched();
}

TEST_F(ListFilesTest, WritersReportFailureAndLeaveNothingBehindWhenTheFolderIsMissing) {
  const std::string missingInput = folder + "/missing/voice.wav";
  const double storedFrequencies[] = {220.0};
  const double storedLevels[] = {1.0};
  EXPECT_FALSE(writeFrequencyCache(missingInput.c_str(), storedFrequencies, storedLevels, 1, 220.0));
  EXPECT_FALSE(exportFrequencyText(missingInput.c_str(), scale, storedFrequencies, storedLevels, 1, 220.0));
  // An empty parent folder shows that the writers neither created the missing folder nor put a
  // temporary file one level up.
  EXPECT_TRUE(folderEntries(folder).empty());
}

TEST_F(ListFilesTest, WritersRefuseCountsNoReaderWouldTakeAndKeepTheOldFile) {
  const double storedFrequencies[] = {220.0, 221.0};
  const double storedLevels[] = {1.0, 2.0};
  ASSERT_TRUE(writeFrequencyCache(inputPath.c_str(), storedFrequencies, storedLevels, 2, 220.0));
  ASSERT_TRUE(exportFrequencyText(inputPath.c_str(), scale, storedFrequencies, storedLevels, 2, 220.0));
  // Copies taken before the refused calls; those pass an average of 330.0 instead of 220.0, so
  // even a rewritten header would differ.
  const std::string oldCache = readFileBytes(cachePath);
  const std::string oldText = readFileBytes(textPath);
  // The arrays hold two values whatever the count says, so a writer must check the count before it
  // reads from them.
  for (const int count : {0, -1, MAX_LIST_COUNT + 1}) {
    SCOPED_TRACE(testing::Message() << "count=" << count);
    EXPECT_FALSE(writeFrequencyCache(inputPath.c_str(), storedFrequencies, storedLevels, count, 330.0));
    EXPECT_FALSE(
        exportFrequencyText(inputPath.c_str(), scale, storedFrequencies, storedLevels, count, 330.0));
  }
  // A null array is refused as well; the binary writer is tried with the frequencies missing and
  // the text writer with the levels missing.
  EXPECT_FALSE(writeFrequencyCache(inputPath.c_str(), nullptr, storedLevels, 2, 330.0));
  EXPECT_FALSE(exportFrequencyText(inputPath.c_str(), scale, storedFrequencies, nullptr, 2, 330.0));
  EXPECT_EQ(readFileBytes(cachePath), oldCache);
  EXPECT_EQ(readFileBytes(textPath), oldText);
  EXPECT_EQ(folderEntries(folder).size(), 2u);
}

// A file size limit and forked writers: POSIX only (the Windows build checks parallel runs under wine).
#ifndef _WIN32
// A write that fails halfway (here the file size limit of the process) must keep the old list whole and
// leave no temporary file; the write runs in a child so the limit does not reach the test process.
TEST_F(ListFilesTest, WriteFailingHalfwayKeepsTheOldListAndLeavesNoTemporaryFile) {
  const std::vector<double> oldFrequencies = {220.0, 221.0};
  const std::vector<double> oldLevels = {1.0, 2.0};
  ASSERT_TRUE(writeFrequencyCache(inputPath.c_str(), oldFrequencies.data(), oldLevels.data(), 2, 220.0));
  ASSERT_TRUE(
      exportFrequencyText(inputPath.c_str(), scale, oldFrequencies.data(), oldLevels.data(), 2, 220.0));
  const std::string oldCache = readFileBytes(cachePath);
  const std::string oldText = readFileBytes(textPath);

  const int count = 20000;  // 320040 bytes binary, about 600 KB text: both far above the limit
  const std::vector<double> newFrequencies(count, 330.0);
  const std::vector<double> newLevels(count, 3.0);
  // Output still in the stdio buffers would be copied into the child by fork and could be printed
  // twice.
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // By default this signal ends the process. When it is ignored, the write call returns an error
    // instead, and that error is what the writers must notice and report.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {65536, 65536};
    setrlimit(RLIMIT_FSIZE, &limit);
    const bool cacheWritten =
        writeFrequencyCache(inputPath.c_str(), newFrequencies.data(), newLevels.data(), count, 330.0);
    const bool textWritten =
        exportFrequencyText(inputPath.c_str(), scale, newFrequencies.data(), newLevels.data(), count, 330.0);
    // The child reports through its exit status, 0 if both writers returned false. _exit skips the
    // exit handlers and buffer flushes inherited from the test process, which must run there only.
    _exit(!cacheWritten && !textWritten ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit status has a meaning only if the child ended by itself and was not killed by a
  // signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a write beyond the size limit was reported as done";
  // Compared inside EXPECT_TRUE, so a failure prints the short message instead of the whole
  // content of both files.
  EXPECT_TRUE(readFileBytes(cachePath) == oldCache) << "binary list changed";
  EXPECT_TRUE(readFileBytes(textPath) == oldText) << "text list changed";
  EXPECT_EQ(folderEntries(folder).size(), 2u);
}

// The list written by writer w in round r: its size and every value follow from w and r, and the average
// (an integer, exact in both forms) names the version.
constexpr int WRITERS = 8;
// Must stay at or below 1000, or the version numbers of neighbouring writers would overlap. With 8
// writers and 60 rounds they run from 1000 to 1059 for the first writer and from 8000 to 8059 for
// the last.
constexpr int ROUNDS = 60;

int versionOf(int writer, int round) {
  return 1000 * (writer + 1) + round;
}

// Version 1000 gives 37000 % 700 = 600 and so 601 records; version 1001 gives 638. As the size
// changes from round to round, a file mixed from two rounds tends to have a wrong length too. The
// result lies between 1 and 700, which the writers' buffers rely on.
int versionCount(int version) {
  return 1 + (version * 37) % 700;  // up to 700 records: several write chunks, never one write call
}

// Quarter steps are exact in the text's five decimals. The highest value is 8059 + 1.75 = 8060.75,
// and it has to stay within LIST_FREQUENCY_TOP_HZ or the readers would refuse the list.
double versionFrequency(int version, int i) {
  return version + 0.25 * (i % 8);
}

// At a given index both the level and the frequency differ between two versions, so a record from
// another version is recognised wherever it stands.
double versionLevel(int version, int i) {
  return -version - i;
}

// True when the list read is one whole version; a mix of two versions or a cut-off list fails.
bool isOneWholeVersion(int count, const std::vector<double>& frequencies, const std::vector<double>& levels,
                       double average) {
  const int version = static_cast<int>(average);
  // The average must be a whole number of at least 1000, the lowest version. The sizes are tested
  // before the loop so that it can't index past the end of an array.
  if (average != version || version < versionOf(0, 0) || count != versionCount(version) ||
      frequencies.size() != static_cast<size_t>(count) + 1 ||
      levels.size() != static_cast<size_t>(count) + 1) {
    return false;
  }
  for (int i = 0; i < count; ++i) {
    if (frequencies[i] != versionFrequency(version, i) || levels[i] != versionLevel(version, i)) {
      return false;
    }
  }
  return true;
}

TEST_F(ListFilesTest, ConcurrentWritersAndReadersNeverSeeAPartialOrMixedList) {
  std::fflush(nullptr);
  std::vector<pid_t> children;
  for (int writer = 0; writer < WRITERS; ++writer) {
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      // 700 is the largest result of versionCount, so the buffers are made once and filled up to
      // count in each round.
      std::vector<double> storedFrequencies(700);
      std::vector<double> storedLevels(storedFrequencies.size());
      bool allWritten = true;
      for (int round = 0; round < ROUNDS; ++round) {
        const int version = versionOf(writer, round);
        const int count = versionCount(version);
        for (int i = 0; i < count; ++i) {
          storedFrequencies[i] = versionFrequency(version, i);
          storedLevels[i] = versionLevel(version, i);
        }
        // The call stands before the && so that it runs even after an earlier failure. With
        // allWritten first, one failed write would skip all later ones and the readers would meet
        // less traffic.
        allWritten = writeFrequencyCache(inputPath.c_str(), storedFrequencies.data(), storedLevels.data(),
                                         count, version) &&
                     allWritten;
        allWritten = exportFrequencyText(inputPath.c_str(), scale, storedFrequencies.data(),
                                         storedLevels.data(), count, version) &&
                     allWritten;
      }
      _exit(allWritten ? 0 : 1);
    }
    children.push_back(child);
  }

  int cacheReads = 0;
  int textReads = 0;
  int badReads = 0;
  size_t running = children.size();
  std::vector<bool> finished(children.size(), false);
  std::vector<int> statuses(children.size(), -1);
  // The parent keeps reading both forms while at least one writer has not been collected, so the
  // reads fall between and during the writes.
  while (running > 0) {
    std::vector<double> readFrequencies;
    std::vector<double> readLevels;
    double readAverage = 0.0;
    // A list file, once there, is only ever replaced, never removed: a read after it was seen must succeed.
    bool existed = access(cachePath.c_str(), F_OK) == 0;
    // The look at the file comes before the read. In the other order, a file that appeared in
    // between would count as a bad read although the reader was right to find none.
    int count = readFrequencyCache(inputPath.c_str(), readFrequencies, readLevels, readAverage);
    if (count != 0) {
      ++cacheReads;
      badReads += isOneWholeVersion(count, readFrequencies, readLevels, readAverage) ? 0 : 1;
    } else if (existed) {
      ++badReads;
    }
    existed = access(textPath.c_str(), F_OK) == 0;
    count = importFrequencyText(inputPath.c_str(), readFrequencies, readLevels, readAverage);
    if (count != 0) {
      ++textReads;
      badReads += isOneWholeVersion(count, readFrequencies, readLevels, readAverage) ? 0 : 1;
    } else if (existed) {
      ++badReads;
    }
    for (size_t c = 0; c < children.size(); ++c) {
      int status = 0;
      // WNOHANG makes waitpid return 0 at once for a running child, so the reading goes on. The
      // finished flag keeps a collected child from being waited for again and from lowering
      // running twice.
      if (!finished[c] && waitpid(children[c], &status, WNOHANG) == children[c]) {
        finished[c] = true;
        statuses[c] = status;
        --running;
      }
    }
  }
  for (size_t c = 0; c < children.size(); ++c) {
    SCOPED_TRACE(testing::Message() << "writer " << c);
    ASSERT_TRUE(WIFEXITED(statuses[c]));
    EXPECT_EQ(WEXITSTATUS(statuses[c]), 0) << "a write failed";
  }
  EXPECT_EQ(badReads, 0);
  // Without a successful read in both forms, zero bad reads would prove nothing.
  EXPECT_GT(cacheReads, 0);
  EXPECT_GT(textReads, 0);
  // The set delivers the names in order, and the exact comparison means that none of the writers
  // left a temporary file behind.
  const std::set<std::string> names = folderEntries(folder);
  const std::vector<std::string> sorted(names.begin(), names.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"voice_wav.frq", "voice_wav.frt"}));
}
#endif  // _WIN32

}  // namespace
