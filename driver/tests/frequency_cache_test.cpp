#include "driver/frequency_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <sys/utime.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/frequency_estimation.h"
#include "analysis/frequency_list_files.h"
#include "analysis/tests/generated_sample.h"
#include "common/console.h"
#include "common/console_texts.h"
#include "common/flags.h"
#include "common/tests/console_capture.h"
#include "common/tests/test_platform.h"
#include "demo/voice_generator.h"

namespace {

TEST(FrequencyCache, RefusesImpossibleArguments) {
  ScaleTable scale;
  buildScaleTable(scale, 44100, 3072);
  const std::vector<int16_t> samples(4000, 0);
  FrequencyList list;
  list.count = 7;
  EXPECT_FALSE(estimateFrequencies("/nonexistent/x.wav", listFlagsOf(readVoiceFlags("")),
                                   loadedSample(samples, 100, 44100, 0), scale, list, 0));
  EXPECT_EQ(list.count, 7);
}

// Points consoleErrorOut, where the diagnostics go, at a memory stream for the lifetime of the object.
class DiagnosticCapture : public ConsoleCapture {
 public:
  DiagnosticCapture() : ConsoleCapture(consoleErrorOut) {}
};

// A diagnostic text with its values filled in.
std::string diagnostic(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string diagnostic(const char* format, ...) {
  char text[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof(text), format, arguments);
  va_end(arguments);
  return text;
}

// Sets the modification time of the file at path to seconds after the epoch.
void setModificationTime(const std::string& path, long seconds) {
#ifdef _WIN32
  _utimbuf times = {seconds, seconds};
  ASSERT_EQ(_utime(path.c_str(), &times), 0) << path;
#else
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
#endif
}

// What opening a folder as a file sets errno to (the Windows file access reports a folder as such too).
constexpr int OPENING_A_FOLDER_ERROR = EISDIR;

// Flag handling and the stored lists, through a temporary folder.
class StoredLists : public testing::Test {
 protected:
  void SetUp() override {
    folder = makeTemporaryFolder(testing::TempDir() + "morvane_list_cache_");
    ASSERT_NE(folder, "");
    path = folder + "/voice.wav";
    VoiceParameters voice;
    voice.seconds = 0.25;
    sample = makeSample(voice);
    frames = sample.totalFrames / 256;
  }
  void TearDown() override {
    std::remove(frequencyFileName(path.c_str(), ".frq").c_str());
    std::remove(frequencyFileName(path.c_str(), ".frt").c_str());
    std::remove(path.c_str());
    rmdir(folder.c_str());
  }
  // A recognisable stored list of count entries.
  void storeBinary(int count) {
    std::vector<double> f(count), l(count);
    for (int i = 0; i < count; ++i) {
      f[i] = 300.0 + i;
      l[i] = i;
    }
    ASSERT_TRUE(writeFrequencyCache(path.c_str(), f.data(), l.data(), count, 301.5));
  }
  // Standard output goes to console, standard error to diagnostics.
  bool estimate(const char* flags, FrequencyList& list, std::string& console) {
    ConsoleCapture capture;
    DiagnosticCapture errors;
    const bool ok = estimateFrequencies(path.c_str(), listFlagsOf(readVoiceFlags(flags)),
                                        loadedSample(sample.samples, sample.totalFrames, 44100, 1),
                                        sample.scale, list, 0);
    console = capture.text();
    diagnostics = errors.text();
    return ok;
  }
  std::string cachePath() const {
    return frequencyFileName(path.c_str(), ".frq");
  }
  std::string textPath() const {
    return frequencyFileName(path.c_str(), ".frt");
  }
  int storedCount() {
    std::vector<double> f, l;
    double average = 0.0;
    return readFrequencyCache(path.c_str(), f, l, average);
  }

  std::string folder;
  std::string path;
  Sample sample;
  int frames = 0;
  std::string diagnostics;  // what the last estimate() printed on standard error
};

TEST_F(StoredLists, StoredListIsUsedAsItIs) {
  storeBinary(frames + 1);
  FrequencyList list;
  std::string console;
  ASSERT_TRUE(estimate("A1000", list, console));  // no smoothing of a stored list either
  EXPECT_EQ(console, "");
  EXPECT_EQ(diagnostics, "");
  ASSERT_EQ(list.count, frames + 1);
  for (int i = 0; i <= frames; ++i) {
    ASSERT_EQ(list.frequencies[i], 300.0 + i);
  }
  EXPECT_EQ(list.frequencies[frames + 1], list.frequencies[frames]);
  EXPECT_EQ(list.levels[frames + 1], list.levels[frames]);
  EXPECT_EQ(list.average, 301.5);
}

TEST_F(StoredLists, ListOfAnotherLengthIsAnalysedAnewAndReplaced) {
  storeBinary(frames + 5);
  FrequencyList list;
  std::string console;
  ASSERT_TRUE(estimate("", list, console));
  EXPECT_EQ(console.find(TEXT_ANALYSIS_START), 0u);
  EXPECT_EQ(list.count, frames + 1);
  EXPECT_EQ(storedCount(), frames + 1);
  EXPECT_EQ(diagnostics, diagnostic(TEXT_LIST_NOT_FITTING, cachePath().c_str(), frames + 5, frames + 1));
}

// A stored list of the right length whose average or entries no analysis writes (an average of 0 would
// divide by zero where the pitch is set) is no list: the sample is analysed and the binary list replaced.
TEST_F(StoredLists, ListWithAbsurdValuesIsAnalysedAnewAndReplaced) {
  struct Case {
    const char* what;
    bool text;
    double average;
    double entry;
  };
  const Case cases[] = {
      {"binary, average 0", false, 0.0, 220.0},      {"binary, average negative", false, -220.0, 220.0},
      {"binary, average 20 Hz", false, 20.0, 220.0}, {"binary, average 1e300", false, 1e300, 220.0},
      {"binary, entry 1e300", false, 220.0, 1e300},  {"binary, entry -1", false, 220.0, -1.0},
      {"text, average 0", true, 0.0, 220.0},         {"text, entry 1e300", true, 220.0, 1e300},
  };
  const FrequencyList expected = analyse(sample, DEFAULT_SMOOTHING_THRESHOLD);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(frequencyFileName(path.c_str(), ".frq").c_str());
    std::remove(frequencyFileName(path.c_str(), ".frt").c_str());
    std::vector<double> f(frames + 1, 220.0), l(frames + 1, 1.0);
    f[frames / 2] = c.entry;
    if (c.text) {
      ASSERT_TRUE(exportFrequencyText(path.c_str(), sample.scale, f.data(), l.data(), frames + 1, c.average));
    } else {
      ASSERT_TRUE(writeFrequencyCache(path.c_str(), f.data(), l.data(), frames + 1, c.average));
    }
    FrequencyList list;
    std::string console;
    ASSERT_TRUE(estimate("", list, console));
    EXPECT_EQ(console.find(TEXT_ANALYSIS_START), 0u);
    EXPECT_EQ(diagnostics, diagnostic(TEXT_LIST_NOT_USABLE, (c.text ? textPath() : cachePath()).c_str()));
    EXPECT_EQ(list.frequencies, expected.frequencies);
    EXPECT_EQ(list.average, expected.average);
    std::vector<double> storedFrequencies, storedLevels;
    double storedAverage = 0.0;
    ASSERT_EQ(readFrequencyCache(path.c_str(), storedFrequencies, storedLevels, storedAverage), frames + 1);
    EXPECT_EQ(storedAverage, expected.average);
  }
}

// A list that cannot be stored beside the sample is reported with its path and the system's reason (a
// read-only voicebank would otherwise be analysed on every run without a word); the run goes on with the
// list in memory and standard output stays as it is.
TEST_F(StoredLists, ListThatCannotBeStoredIsReportedWithTheSystemsReason) {
  std::string console;
  const FrequencyList expected = analyse(sample, DEFAULT_SMOOTHING_THRESHOLD);
  {
    SCOPED_TRACE("the sample's folder does not exist");
    const std::string kept = path;
    path = folder + "/missing/voice.wav";
    FrequencyList list;
    ASSERT_TRUE(estimate("T", list, console));
    EXPECT_EQ(list.frequencies, expected.frequencies);
    EXPECT_EQ(console.find(TEXT_ANALYSIS_START), 0u);
    EXPECT_EQ(diagnostics, diagnostic(TEXT_LIST_NOT_STORED, cachePath().c_str(), std::strerror(ENOENT)) +
                               diagnostic(TEXT_LIST_NOT_STORED, textPath().c_str(), std::strerror(ENOENT)));
    path = kept;
  }
  {
    SCOPED_TRACE("a folder stands where the list belongs");
    ASSERT_TRUE(std::filesystem::create_directory(cachePath()));
    FrequencyList list;
    ASSERT_TRUE(estimate("", list, console));
    EXPECT_EQ(list.frequencies, expected.frequencies);
    EXPECT_EQ(
        diagnostics,
        diagnostic(TEXT_LIST_UNREADABLE, cachePath().c_str(), std::strerror(OPENING_A_FOLDER_ERROR)) +
            diagnostic(TEXT_LIST_NOT_STORED, cachePath().c_str(), std::strerror(OPENING_A_FOLDER_ERROR)));
    std::filesystem::remove(cachePath());
  }
#ifndef _WIN32
  if (geteuid() != 0) {  // permissions do not stop the superuser
    SCOPED_TRACE("a list that may not be read");
    std::vector<double> f(frames + 1, 250.0), l(frames + 1, 2.0);
    ASSERT_TRUE(writeFrequencyCache(path.c_str(), f.data(), l.data(), frames + 1, 250.0));
    ASSERT_EQ(chmod(cachePath().c_str(), 0), 0);
    FrequencyList list;
    ASSERT_TRUE(estimate("", list, console));
    EXPECT_EQ(list.frequencies, expected.frequencies);
    EXPECT_EQ(diagnostics.find(diagnostic(TEXT_LIST_UNREADABLE, cachePath().c_str(), std::strerror(EACCES))),
              0u)
        << diagnostics;
    std::filesystem::remove(cachePath());
  }
#endif
#ifndef _WIN32           // a read-only attribute on a Windows folder does not stop writing into it
  if (geteuid() != 0) {  // permissions do not stop the superuser
    SCOPED_TRACE("a read-only folder");
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    FrequencyList list;
    ASSERT_TRUE(estimate("", list, console));
    chmod(folder.c_str(), 0755);
    EXPECT_EQ(diagnostics, diagnostic(TEXT_LIST_NOT_STORED, cachePath().c_str(), std::strerror(EACCES)));
  }
#endif
  {
    SCOPED_TRACE("a text list read but not stored as binary");
    std::vector<double> f(frames + 1, 250.0), l(frames + 1, 2.0);
    ASSERT_TRUE(exportFrequencyText(path.c_str(), sample.scale, f.data(), l.data(), frames + 1, 250.0));
    ASSERT_TRUE(std::filesystem::create_directory(cachePath()));
    FrequencyList list;
    ASSERT_TRUE(estimate("", list, console));
    EXPECT_EQ(console, "");
    EXPECT_EQ(list.frequencies[0], 250.0);
    EXPECT_EQ(
        diagnostics,
        diagnostic(TEXT_LIST_UNREADABLE, cachePath().c_str(), std::strerror(OPENING_A_FOLDER_ERROR)) +
            diagnostic(TEXT_LIST_NOT_STORED, cachePath().c_str(), std::strerror(OPENING_A_FOLDER_ERROR)));
    std::filesystem::remove(cachePath());
  }
}

// A list used although it was changed before its sample (an edited sample of the same length keeps its
// old list) is reported and still used as stored; a list as new as its sample, or a sample whose time
// cannot be read, gives no report.
TEST_F(StoredLists, ListOlderThanItsSampleIsReportedAndUsed) {
  struct Case {
    const char* what;
    bool text;         // the list stands as a text list only
    long listSeconds;  // modification time of the list
    bool sampleFile;   // the sample exists as a file (at 1000000000 s)
    bool reported;
  };
  const Case cases[] = {
      {"binary list a second older", false, 999999999, true, true},
      {"text list a second older", true, 999999999, true, true},
      {"binary list as old as the sample", false, 1000000000, true, false},
      {"binary list newer", false, 1000000001, true, false},
      {"text list newer", true, 1000000001, true, false},
      {"no sample file", false, 999999999, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(cachePath().c_str());
    std::remove(textPath().c_str());
    std::remove(path.c_str());
    std::vector<double> f(frames + 1, 250.0), l(frames + 1, 2.0);
    if (c.text) {
      ASSERT_TRUE(exportFrequencyText(path.c_str(), sample.scale, f.data(), l.data(), frames + 1, 250.0));
      setModificationTime(textPath(), c.listSeconds);
    } else {
      ASSERT_TRUE(writeFrequencyCache(path.c_str(), f.data(), l.data(), frames + 1, 250.0));
      setModificationTime(cachePath(), c.listSeconds);
    }
    if (c.sampleFile) {
      FILE* file = std::fopen(path.c_str(), "wb");
      ASSERT_NE(file, nullptr);
      std::fclose(file);
      setModificationTime(path, 1000000000);
    }
    FrequencyList list;
    std::string console;
    ASSERT_TRUE(estimate("", list, console));
    EXPECT_EQ(console, "");
    EXPECT_EQ(list.frequencies[0], 250.0);
    const std::string listPath = c.text ? textPath() : cachePath();
    EXPECT_EQ(diagnostics, c.reported ? diagnostic(TEXT_LIST_OLDER, listPath.c_str(), path.c_str()) : "");
  }
}

// The one age rule under both choices of what an older list is worth: the program's (used) and the tool's
// (remade, so that a current text list behind an older binary one is taken, and otherwise none is).
TEST_F(StoredLists, AgeRuleDecidesWhichStoredListFits) {
  struct Case {
    const char* what;
    long binarySeconds;  // modification time of the binary list; 0: none stored
    long textSeconds;    // of the text list; 0: none stored
    int olderList;
    int source;
  };
  constexpr long SAMPLE = 1000000000;
  const Case cases[] = {
      {"used: older binary", SAMPLE - 1, SAMPLE, OLDER_LIST_USED, STORED_LIST_BINARY},
      {"used: older text alone", 0, SAMPLE - 1, OLDER_LIST_USED, STORED_LIST_TEXT},
      {"remade: binary as old as the sample", SAMPLE, 0, OLDER_LIST_REMADE, STORED_LIST_BINARY},
      {"remade: older binary, current text", SAMPLE - 1, SAMPLE + 1, OLDER_LIST_REMADE, STORED_LIST_TEXT},
      {"remade: both older", SAMPLE - 1, SAMPLE - 1, OLDER_LIST_REMADE, STORED_LIST_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(cachePath().c_str());
    std::remove(textPath().c_str());
    std::vector<double> f(frames + 1, 250.0), l(frames + 1, 2.0);
    if (c.binarySeconds != 0) {
      ASSERT_TRUE(writeFrequencyCache(path.c_str(), f.data(), l.data(), frames + 1, 250.0));
      setModificationTime(cachePath(), c.binarySeconds);
    }
    if (c.textSeconds != 0) {
      ASSERT_TRUE(exportFrequencyText(path.c_str(), sample.scale, f.data(), l.data(), frames + 1, 250.0));
      setModificationTime(textPath(), c.textSeconds);
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    setModificationTime(path, SAMPLE);
    ListPolicy policy;
    policy.olderList = c.olderList;
    FrequencyList stored;
    DiagnosticCapture errors;
    EXPECT_EQ(findStoredList(path.c_str(), frames + 1, policy, stored), c.source);
    EXPECT_EQ(errors.text(), "");  // an older list is no unfitting one
    if (c.source != STORED_LIST_NONE) {
      EXPECT_EQ(stored.count, frames + 1);
    }
    EXPECT_EQ(readStoredBinaryList(path.c_str(), frames + 1, policy, stored),
              c.binarySeconds != 0 && (c.olderList == OLDER_LIST_USED || c.binarySeconds >= SAMPLE));
  }
}

TEST_F(StoredLists, FlagGAnalysesAndOverwrites) {
  storeBinary(frames + 1);
  FrequencyList list;
  std::string console;
  ASSERT_TRUE(estimate("G", list, console));
  EXPECT_EQ(console.find(TEXT_ANALYSIS_START), 0u);
  std::vector<double> f, l;
  double average = 0.0;
  ASSERT_EQ(readFrequencyCache(path.c_str(), f, l, average), frames + 1);
  EXPECT_EQ(f[3], list.frequencies[3]);
  EXPECT_EQ(average, list.average);
}

TEST_F(StoredLists, TextListAloneIsReadAndStoredAsBinary) {
  std::vector<double> f(frames + 1, 250.0), l(frames + 1, 2.0);
  ASSERT_TRUE(exportFrequencyText(path.c_str(), sample.scale, f.data(), l.data(), frames + 1, 250.0));
  FrequencyList list;
  std::string console;
  ASSERT_TRUE(estimate("", list, console));
  EXPECT_EQ(console, "");
  EXPECT_EQ(list.frequencies[0], 250.0);
  EXPECT_EQ(storedCount(), frames + 1);
  // A text list of another length is not used.
  std::remove(frequencyFileName(path.c_str(), ".frq").c_str());
  ASSERT_TRUE(exportFrequencyText(path.c_str(), sample.scale, f.data(), l.data(), frames, 250.0));
  ASSERT_TRUE(estimate("", list, console));
  EXPECT_EQ(console.find(TEXT_ANALYSIS_START), 0u);
  EXPECT_EQ(storedCount(), frames + 1);
}

TEST_F(StoredLists, FlagTExportsTheListObtained) {
  storeBinary(frames + 1);
  FrequencyList list;
  std::string console;
  ASSERT_TRUE(estimate("T", list, console));
  std::vector<double> f, l;
  double average = 0.0;
  ASSERT_EQ(importFrequencyText(path.c_str(), f, l, average), frames + 1);
  EXPECT_NEAR(f[2], 302.0, 1e-5);
}

// Flag A's number replaces the smoothing threshold (this needs no stored list: G analyses every time).
TEST_F(StoredLists, FlagASetsTheSmoothingThreshold) {
  VoiceParameters voice;
  voice.f0 = 150.0;
  voice.seconds = 0.3;
  sample = makeSample(voice);
  struct Case {
    const char* flags;
    double threshold;
  };
  for (const Case c : {Case{"G", DEFAULT_SMOOTHING_THRESHOLD}, Case{"GA1000", 1000.0}, Case{"GA0", 0.0},
                       Case{"GAx", DEFAULT_SMOOTHING_THRESHOLD}}) {
    SCOPED_TRACE(c.flags);
    FrequencyList list;
    std::string console;
    ASSERT_TRUE(estimate(c.flags, list, console));
    const FrequencyList expected = analyse(sample, c.threshold);
    ASSERT_EQ(list.frequencies, expected.frequencies);
  }
  FrequencyList plain;
  FrequencyList smoothed;
  std::string console;
  ASSERT_TRUE(estimate("G", plain, console));
  ASSERT_TRUE(estimate("GA1000", smoothed, console));
  EXPECT_NE(plain.frequencies, smoothed.frequencies);
  for (size_t i = 0; i < plain.frequencies.size(); ++i) {
    ASSERT_EQ(plain.frequencies[i] == UNVOICED_HZ, smoothed.frequencies[i] == UNVOICED_HZ) << i;
  }
}

}  // namespace
