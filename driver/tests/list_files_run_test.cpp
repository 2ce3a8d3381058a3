// Whole runs with the frequency list beside the sample: where it lies, and what a run says about it on
// standard error while standard output keeps its bytes.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "analysis/frequency_list_files.h"
#include "common/console_texts.h"
#include "common/file_access.h"
#include "driver/frequency_cache.h"
#include "driver/tests/test_support.h"

namespace {

std::string readBytes(const std::string& path) {
  return readFileBytes(path);
}

struct NoteRun {
  int status = -1;
  std::string console;      // standard output
  std::string diagnostics;  // standard error
  std::string note;         // the output file's bytes
};

class ListFilesRun : public testing::Test {
 protected:
  void SetUp() override {
    folder = makeTemporaryFolder(testing::TempDir() + "morvane_lists_");
    ASSERT_NE(folder, "");
  }

  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  std::string makeVoice(const std::string& name) const {
    const std::string path = folder + "/" + name;
    const RunResult made = runProgram(MAKE_DEMO_VOICE_EXE, {path, "220", "44100", "1", "0.4"});
    EXPECT_EQ(made.status, 0);
    return path;
  }

  // One note of input, with standard error caught in a file.
  NoteRun render(const std::string& input) const {
    const std::string output = folder + "/note.wav";
    const std::string errors = folder + "/stderr.txt";
    std::remove(output.c_str());
    const std::vector<std::string> arguments = {input, output, "A4", "100", "B30", "0", "300"};
    const RunResult result = runProgram(MORVANE_EXE, arguments, errors);
    NoteRun run;
    run.status = result.status;
    run.console = result.console;
    run.diagnostics = readBytes(errors);
    run.note = readBytes(output);
    std::remove(errors.c_str());
    return run;
  }

  std::string folder;
};

// A list with an average of 0 (a division by zero where the pitch is set, if it were used) makes the run
// analyse as if there were no list: the same standard output and the same note, plus one line on
// standard error; the next run uses the new list without a word.
TEST_F(ListFilesRun, ListWithAnAbsurdAverageIsAnalysedAgainLikeNoList) {
  const std::string input = makeVoice("voice.wav");
  const std::string listPath = frequencyFileName(input.c_str(), LIST_BINARY_EXTENSION);
  const NoteRun fresh = render(input);
  ASSERT_EQ(fresh.status, 0);
  EXPECT_EQ(fresh.diagnostics, "");
  std::vector<double> frequencies;
  std::vector<double> levels;
  double average = 0.0;
  const int count = readFrequencyCache(input.c_str(), frequencies, levels, average);
  ASSERT_GT(count, 0);

  ASSERT_TRUE(writeFrequencyCache(input.c_str(), frequencies.data(), levels.data(), count, 0.0));
  const NoteRun absurd = render(input);
  EXPECT_EQ(absurd.status, 0);
  EXPECT_EQ(absurd.console, fresh.console);
  EXPECT_TRUE(absurd.note == fresh.note) << "the note differs from the one rendered without a list";
  EXPECT_EQ(absurd.diagnostics, formatText(TEXT_LIST_NOT_USABLE, listPath.c_str()));

  const NoteRun stored = render(input);
  EXPECT_EQ(stored.status, 0);
  EXPECT_EQ(stored.console.find(TEXT_ANALYSIS_START), std::string::npos);
  EXPECT_TRUE(stored.note == fresh.note);
  EXPECT_EQ(stored.diagnostics, "");
}

// A sample inside a folder whose name looks like a list keeps its list beside it, so the second run
// needs no analysis.
TEST_F(ListFilesRun, ListOfASampleInAFolderNamedLikeAListLiesBesideTheSample) {
  ASSERT_TRUE(std::filesystem::create_directory(folder + "/x.wav.frq"));
  const std::string input = makeVoice("x.wav.frq/voice.wav");
  const NoteRun first = render(input);
  ASSERT_EQ(first.status, 0);
  EXPECT_EQ(first.diagnostics, "");
  EXPECT_NE(readBytes(folder + "/x.wav.frq/voice_wav.frq"), "");
  const NoteRun second = render(input);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.console.find(TEXT_ANALYSIS_START), std::string::npos);
  EXPECT_TRUE(second.note == first.note);
}

namespace {

// Sets MORVANE_THREADS for the programs this process starts (nullptr: unset).
void setThreadSetting(const char* value) {
#ifdef _WIN32
  _putenv_s("MORVANE_THREADS", value != nullptr ? value : "");
#else
  if (value != nullptr) {
    setenv("MORVANE_THREADS", value, 1);
  } else {
    unsetenv("MORVANE_THREADS");
  }
#endif
}

}  // namespace

// A first note on threads, which is rendered while the analysis refines the part of the list the note does
// not read, its filter following its engine on another thread, gives the one-thread run's console, note and
// list byte for byte: notes from the start, from late in the sample (near its end, where it is rendered
// after the analysis), with a consonant part, a bend, a smoothed list, a cut end, a fixed part held at its
// end, the shaping before the filter and the breath filtered by both crossovers.
TEST_F(ListFilesRun, FirstNoteOnThreadsEqualsTheOneThreadRun) {
  const std::string input = folder + "/long.wav";
  ASSERT_EQ(runProgram(MAKE_DEMO_VOICE_EXE, {input, "220", "44100", "1", "3"}).status, 0);
  const std::string listPath = frequencyFileName(input.c_str(), LIST_BINARY_EXTENSION);
  const std::string output = folder + "/note.wav";
  const std::vector<std::vector<std::string>> notes = {
      {"A4", "100", "", "0", "300"},
      {"C4", "100", "g-10B40", "500", "1500", "80", "-200"},
      {"A3", "150", "A300", "0", "2500"},
      {"E4", "100", "", "2500", "400"},
      {"A4", "100", "", "100", "1000", "600", "0"},
      {"G4", "50", "", "200", "2000", "900", "0", "100", "0", "!120", "AA#120#"},
      {"A4", "100", "t30", "0", "1200", "80", "0", "100", "0", "!120", "AA#120#"},
      {"D4", "100", "x4v-12h30", "300", "1500"},
      {"F4", "120", "u200v6B70", "0", "2000", "120", "0"},
  };
  for (const std::vector<std::string>& note : notes) {
    SCOPED_TRACE(testing::Message() << note[0] << " " << note[2] << " " << note[3] << " " << note[4]);
    std::vector<std::string> arguments = {input, output};
    arguments.insert(arguments.end(), note.begin(), note.end());
    std::string console[2], rendered[2], lists[2];
    for (int run = 0; run < 2; ++run) {
      std::remove(listPath.c_str());
      std::remove(output.c_str());
      setThreadSetting(run == 0 ? "1" : "4");
      const RunResult result = runProgram(MORVANE_EXE, arguments);
      setThreadSetting(nullptr);
      ASSERT_EQ(result.status, 0);
      console[run] = result.console;
      rendered[run] = readBytes(output);
      lists[run] = readBytes(listPath);
    }
    ASSERT_NE(rendered[0], "");
    EXPECT_TRUE(console[1] == console[0]) << "the console bytes differ";
    EXPECT_TRUE(rendered[1] == rendered[0]) << "the notes differ";
    EXPECT_TRUE(lists[1] == lists[0]) << "the lists differ";
  }
}

// A list that cannot be stored (here a folder stands in its place) is reported on every run with its
// path and the reason, while standard output and the note stay those of a run that could store it.
TEST_F(ListFilesRun, ListThatCannotBeStoredIsReportedAndTheNoteIsUnchanged) {
  const std::string input = makeVoice("voice.wav");
  const std::string listPath = frequencyFileName(input.c_str(), LIST_BINARY_EXTENSION);
  const NoteRun stored = render(input);
  ASSERT_EQ(stored.status, 0);
  ASSERT_EQ(std::remove(listPath.c_str()), 0);
  ASSERT_TRUE(std::filesystem::create_directory(listPath));
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const NoteRun blocked = render(input);
    EXPECT_EQ(blocked.status, 0);
    EXPECT_EQ(blocked.console, stored.console);
    EXPECT_TRUE(blocked.note == stored.note);
    EXPECT_EQ(blocked.diagnostics,
              formatText(TEXT_LIST_UNREADABLE, listPath.c_str(), std::strerror(EISDIR)) +
                  formatText(TEXT_LIST_NOT_STORED, listPath.c_str(), std::strerror(EISDIR)));
  }
}

}  // namespace

// ---- One analysis per sample

namespace {

// Standard output without the analysis lines (the start line and the progress lines after it, "%d/%d \r"
// and "(3/3) %d/%d\r"): what a run that reads the list prints.
std::string withoutAnalysisLines(const std::string& console) {
  const size_t start = console.find(TEXT_ANALYSIS_START);
  if (start == std::string::npos) {
    return console;
  }
  const std::regex progress("^(\\(3/3\\) )?[0-9]+/[0-9]+ ?\r");
  size_t end = start + std::strlen(TEXT_ANALYSIS_START);
  std::smatch line;
  std::string rest = console.substr(end);
  while (std::regex_search(rest, line, progress)) {
    rest = line.suffix();
  }
  return console.substr(0, start) + rest;
}

}  // namespace

// A run that finds no list while another process (here the test) holds the sample's lock waits, then
// renders from the list that process stored: no analysis line, the note of a run with the list.
TEST_F(ListFilesRun, RunWaitingForTheLockUsesTheListTheHolderStored) {
  const std::string input = makeVoice("voice.wav");
  const std::string listPath = frequencyFileName(input.c_str(), LIST_BINARY_EXTENSION);
  const NoteRun fresh = render(input);
  ASSERT_EQ(fresh.status, 0);
  const std::string list = readBytes(listPath);
  ASSERT_NE(list, "");
  ASSERT_EQ(std::remove(listPath.c_str()), 0);

  SampleLock lock;
  ASSERT_EQ(lockSample(lock, input.c_str(), 0), SAMPLE_LOCK_TAKEN);
  const std::string output = folder + "/note.wav";
  StartedProgram waiting;
  ASSERT_TRUE(startProgram(waiting, MORVANE_EXE, {input, output, "A4", "100", "B30", "0", "300"},
                           folder + "/waiting.out", folder + "/waiting.err"));
  // Long enough for the run to reach the lock (it would analyse the sample in about as much time); on a
  // slower machine it finds the list without waiting, which passes as well.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  FILE* file = std::fopen(listPath.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(list.data(), 1, list.size(), file), list.size());
  ASSERT_EQ(std::fclose(file), 0);
  unlockSample(lock);
  EXPECT_EQ(finishProgram(waiting), 0);
  EXPECT_EQ(readBytes(folder + "/waiting.out"), withoutAnalysisLines(fresh.console));
  EXPECT_TRUE(readBytes(output) == fresh.note) << "the note differs from the one rendered with the list";
  EXPECT_EQ(readBytes(folder + "/waiting.err"), "");
}

// A holder that never lets go (a hung process) delays a run by LIST_WAIT_MILLISECONDS only: then it says so
// on standard error, analyses the sample itself and renders the same note, console and list as a run that
// found the sample free.
TEST_F(ListFilesRun, RunWaitsForAHungHolderOnlyUntilTheBoundThenAnalysesItself) {
  const std::string input = makeVoice("voice.wav");
  const std::string listPath = frequencyFileName(input.c_str(), LIST_BINARY_EXTENSION);
  const NoteRun fresh = render(input);
  ASSERT_EQ(fresh.status, 0);
  const std::string list = readBytes(listPath);
  ASSERT_EQ(std::remove(listPath.c_str()), 0);

  SampleLock lock;
  ASSERT_EQ(lockSample(lock, input.c_str(), 0), SAMPLE_LOCK_TAKEN);
  const std::string output = folder + "/note.wav";
  StartedProgram waiting;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(startProgram(waiting, MORVANE_EXE, {input, output, "A4", "100", "B30", "0", "300"},
                           folder + "/waiting.out", folder + "/waiting.err"));
  const int status = finishProgram(waiting);
  const auto waited = std::chrono::steady_clock::now() - start;
  unlockSample(lock);
  EXPECT_EQ(status, 0);
  EXPECT_GE(waited, std::chrono::milliseconds(LIST_WAIT_MILLISECONDS)) << "the run did not wait";
  EXPECT_EQ(readBytes(folder + "/waiting.out"), fresh.console);
  EXPECT_TRUE(readBytes(output) == fresh.note) << "the note differs from the one of a free sample";
  EXPECT_TRUE(readBytes(listPath) == list) << "the list differs from the one of a free sample";
  EXPECT_EQ(readBytes(folder + "/waiting.err"),
            formatText(TEXT_LIST_WAIT_ENDED, input.c_str(), LIST_WAIT_MILLISECONDS / 1000));
}

// ---- Runs started at once (through POSIX processes and the shell)

#ifndef _WIN32
namespace {

// text with every from replaced by to.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace

// Runs started at once on a fresh sample analyse it once between them; every note is the single run's.
TEST_F(ListFilesRun, RunsStartedAtOnceOnAFreshSampleAnalyseItOnce) {
  constexpr int RUNS = 4;
  const std::string input = makeVoice("voice.wav");
  const std::string listPath = frequencyFileName(input.c_str(), LIST_BINARY_EXTENSION);
  const NoteRun single = render(input);
  ASSERT_EQ(single.status, 0);
  ASSERT_NE(single.console.find(TEXT_ANALYSIS_START), std::string::npos);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    ASSERT_EQ(std::remove(listPath.c_str()), 0);
    std::string command;
    for (int run = 0; run < RUNS; ++run) {
      const std::string name = folder + "/run" + std::to_string(run);
      command += shellQuoted(MORVANE_EXE) + " " + shellQuoted(input) + " " + shellQuoted(name + ".wav") +
                 " A4 100 B30 0 300 >" + shellQuoted(name + ".out") + " 2>" + shellQuoted(name + ".err") +
                 " & ";
    }
    command += "wait";
    ASSERT_EQ(runShell(command).status, 0);
    size_t analyses = 0;
    for (int run = 0; run < RUNS; ++run) {
      SCOPED_TRACE(testing::Message() << "run " << run);
      const std::string name = folder + "/run" + std::to_string(run);
      const std::string console = readBytes(name + ".out");
      analyses += countOf(console, TEXT_ANALYSIS_START);
      const std::string expected = replaced(single.console, folder + "/note.wav", name + ".wav");
      EXPECT_TRUE(console == expected || console == withoutAnalysisLines(expected));
      EXPECT_TRUE(readBytes(name + ".wav") == single.note);
      EXPECT_EQ(readBytes(name + ".err"), "");
    }
    EXPECT_EQ(analyses, 1u);
  }
}
#endif  // _WIN32
