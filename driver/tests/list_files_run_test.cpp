// Whole runs with the frequency list beside the sample: where it lies, and what a run says about it on
// standard error while standard output keeps its bytes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/frequency_list_files.h"
#include "common/console_texts.h"
#include "driver/tests/test_support.h"

namespace {

std::string readBytes(const std::string& path) {
  std::string content;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return content;
  }
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) {
    content.append(buffer, got);
  }
  std::fclose(file);
  return content;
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

  ASSERT_EQ(writeFrequencyCache(input.c_str(), frequencies.data(), levels.data(), count, 0.0), 1);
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
              formatText(TEXT_LIST_NOT_USABLE, listPath.c_str()) +
                  formatText(TEXT_LIST_NOT_STORED, listPath.c_str(), std::strerror(EISDIR)));
  }
}

}  // namespace
