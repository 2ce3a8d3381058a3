// The output side of whole runs: what the program writes where, what it refuses, and the one line on
// standard error that says why a note could not be written. Standard output keeps its bytes throughout.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/console_texts.h"
#include "driver/tests/test_support.h"

namespace {

const std::vector<std::string> NOTE_ARGUMENTS = {"A4", "100", "B30", "0", "300"};  // after input and output

std::string readBytes(const std::string& path) {
  return readFileBytes(path, "<missing>");
}

struct RenderResult {
  int status = -1;     // as the host sees it (-1 reads as 255)
  std::string output;  // standard output
  std::string errors;  // standard error
};

class OutputFile : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "morvane_output_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    sample_ = path("voice.wav");
    ASSERT_EQ(runProgram(MAKE_DEMO_VOICE_EXE, {sample_, "220", "44100", "1", "0.5"}).status, 0);
  }

  void TearDown() override {
    std::error_code ignored;
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string path(const std::string& name) const {
    return folder_ + "/" + name;
  }

  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // Runs morvane on the sample; prefix goes before the command (a shell "ulimit", say).
  RenderResult render(const std::string& output, const std::string& prefix = "") const {
    return renderFrom(sample_, output, prefix);
  }

  RenderResult renderFrom(const std::string& input, const std::string& output,
                          const std::string& prefix = "") const {
    std::string command = shellQuoted(MORVANE_EXE) + " " + shellQuoted(input) + " " + shellQuoted(output);
    for (const std::string& argument : NOTE_ARGUMENTS) {
      command.append(" ").append(shellQuoted(argument));
    }
    const std::string errorsPath = folder_ + ".errors";
    command.append(" 2>").append(shellQuoted(errorsPath));
    if (!prefix.empty()) {
      command = std::string("sh -c ").append(shellQuoted(prefix + "; exec " + command));
    }
    const RunResult result = runShell(command);
    RenderResult run;
    run.status = result.status;
    run.output = result.console;
    run.errors = readBytes(errorsPath);
    std::remove(errorsPath.c_str());
    return run;
  }

  // Standard output of a run that succeeds, without its completion message: what a failed write prints.
  // The first run stores the sample's list; the runs after it read the list, as the second one here does.
  std::string outputBeforeTheWrite() const {
    const std::string reference = path("reference.wav");
    EXPECT_EQ(render(reference).status, 0);
    const RenderResult run = render(reference);
    EXPECT_EQ(run.status, 0);
    std::remove(reference.c_str());
    const std::string done = formatText(TEXT_DONE, reference.c_str());
    EXPECT_GE(run.output.size(), done.size());
    return run.output.substr(0, run.output.size() - done.size());
  }

  std::string folder_;
  std::string sample_;
};

// Whether text is exactly one line holding every one of parts.
void expectOneLineWith(const std::string& text, const std::vector<std::string>& parts) {
  EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
  for (const std::string& part : parts) {
    EXPECT_NE(text.find(part), std::string::npos) << "no \"" << part << "\" in: " << text;
  }
}

TEST_F(OutputFile, OutputThatIsTheSampleOrItsListIsRefusedBeforeLoading) {
  const std::string sampleBytes = readBytes(sample_);
  ASSERT_EQ(symlink("voice.wav", path("soft.wav").c_str()), 0);
  ASSERT_EQ(link(sample_.c_str(), path("hard.wav").c_str()), 0);
  std::filesystem::create_directory(path("sub"));
  struct Case {
    const char* what;
    std::string output;
    bool listStored;  // the sample's list exists when the run starts
  };
  const Case cases[] = {
      {"the same name", sample_, false},
      {"another spelling", folder_ + "/sub/../voice.wav", false},
      {"a symbolic link to it", path("soft.wav"), false},
      {"a hard link to it", path("hard.wav"), false},
      {"its list, not stored yet", path("voice_wav.frq"), false},
      {"its stored list", path("voice_wav.frq"), true},
      {"its text list", path("sub/../voice_wav.frt"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string listBytes = "<missing>";
    if (c.listStored) {
      ASSERT_EQ(render(path("first.wav")).status, 0);
      std::remove(path("first.wav").c_str());
      listBytes = readBytes(path("voice_wav.frq"));
    }
    const RenderResult run = render(c.output);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.output, "");  // refused before the sample is read
    expectOneLineWith(run.errors, {c.output, sample_});
    EXPECT_TRUE(readBytes(sample_) == sampleBytes);
    EXPECT_TRUE(readBytes(path("voice_wav.frq")) == listBytes);
    EXPECT_EQ(readBytes(path("voice_wav.frt")), "<missing>");
    std::remove(path("voice_wav.frq").c_str());
  }
}

// Nothing can be lost when the sample does not exist: the run fails to load it, as with any other output.
TEST_F(OutputFile, MissingSampleAsItsOwnOutputIsALoadError) {
  const std::string missing = path("absent.wav");
  const RenderResult run = renderFrom(missing, missing);
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.output, std::string(TEXT_LOAD_ERROR) + "\n");
  EXPECT_EQ(run.errors, formatText(TEXT_SAMPLE_UNREADABLE, missing.c_str(), std::strerror(ENOENT)));
  EXPECT_EQ(entries(), std::set<std::string>{"voice.wav"});
}

TEST_F(OutputFile, FailedWritesSayWhatPathAndWhyOnStandardErrorOnly) {
  const std::string printed = outputBeforeTheWrite();
  std::filesystem::create_directory(path("folder"));
  ASSERT_EQ(symlink("/dev/full", path("full.wav").c_str()), 0);
  struct Case {
    const char* what;
    std::string output;
    int errorNumber;
  };
  const Case cases[] = {
      {"missing folder", path("missing/note.wav"), ENOENT},
      {"output is a folder", path("folder"), EISDIR},
      {"name beyond the system's limit", path(std::string(252, 'n') + ".wav"), ENAMETOOLONG},
      {"full disk", path("full.wav"), ENOSPC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RenderResult run = render(c.output);
    EXPECT_EQ(run.status, 255);
    EXPECT_TRUE(run.output == printed) << "standard output changed";
    expectOneLineWith(run.errors, {c.output, std::strerror(c.errorNumber)});
    EXPECT_EQ(entries(), (std::set<std::string>{"folder", "full.wav", "voice.wav", "voice_wav.frq"}));
  }
}

TEST_F(OutputFile, ReadOnlyFolderIsReported) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "run as root, which may write into a read-only folder";
  }
  const std::string readOnly = path("locked");
  std::filesystem::create_directory(readOnly);
  ASSERT_EQ(chmod(readOnly.c_str(), 0500), 0);
  const RenderResult run = render(readOnly + "/note.wav");
  chmod(readOnly.c_str(), 0700);
  EXPECT_EQ(run.status, 255);
  expectOneLineWith(run.errors, {readOnly + "/note.wav", std::strerror(EACCES)});
  EXPECT_TRUE(std::filesystem::is_empty(readOnly));
}

// A file size limit (a host's quota, ulimit -f) fails the write; it neither kills the run nor leaves a
// temporary file, and the earlier note stays as it was.
TEST_F(OutputFile, FileSizeLimitIsAWriteErrorThatKeepsTheEarlierNote) {
  const std::string output = path("note.wav");
  ASSERT_EQ(render(output).status, 0);  // also stores the list, so only the note meets the limit
  const std::string earlier = readBytes(output);
  const RenderResult run = render(output, "ulimit -f 10");  // 10 KiB, the note is about 26 KiB
  EXPECT_EQ(run.status, 255);
  expectOneLineWith(run.errors, {output, std::strerror(EFBIG)});
  EXPECT_TRUE(readBytes(output) == earlier);
  EXPECT_EQ(entries(), (std::set<std::string>{"note.wav", "voice.wav", "voice_wav.frq"}));
}

// An output that exists and is not a regular file after following links is written, not replaced: the
// usual way to store only the list is /dev/null as the output. (Reached here through a link in the test's
// folder, so that a build that still replaces the output replaces the link, not the machine's /dev/null.)
TEST_F(OutputFile, DevicesAndFifosAreWrittenInPlace) {
  const std::string reference = path("reference.wav");
  ASSERT_EQ(render(reference).status, 0);
  const std::string note = readBytes(reference);

  ASSERT_EQ(symlink("/dev/null", path("null.wav").c_str()), 0);
  const RenderResult toNull = render(path("null.wav"));
  EXPECT_EQ(toNull.status, 0);
  EXPECT_NE(toNull.output.find(formatText(TEXT_DONE, path("null.wav").c_str())), std::string::npos);
  EXPECT_EQ(toNull.errors, "");
  struct stat info;
  ASSERT_EQ(lstat(path("null.wav").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));

  // A FIFO with a reader gets the note's bytes and stays a FIFO. (The reader gives up after 30 s, so that
  // a build that never opens the FIFO fails instead of waiting for ever.)
  const std::string fifo = path("fifo.wav");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string received = path("received.wav");
  const RunResult piped =
      runShell("cd " + shellQuoted(folder_) + " && sh -c " +
               shellQuoted("timeout 30 cat fifo.wav > received.wav & " + shellQuoted(MORVANE_EXE) +
                           " voice.wav fifo.wav A4 100 B30 0 300 >/dev/null; status=$?; wait; exit $status"));
  EXPECT_EQ(piped.status, 0);
  EXPECT_TRUE(readBytes(received) == note);
  ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// A link to a regular file is replaced by the note, as any existing output; the file it named stays.
TEST_F(OutputFile, LinkToARegularFileIsReplaced) {
  std::FILE* target = std::fopen(path("target.wav").c_str(), "wb");
  ASSERT_NE(target, nullptr);
  std::fputs("target", target);
  std::fclose(target);
  ASSERT_EQ(symlink("target.wav", path("link.wav").c_str()), 0);
  EXPECT_EQ(render(path("link.wav")).status, 0);
  struct stat info;
  ASSERT_EQ(lstat(path("link.wav").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(readBytes(path("target.wav")), "target");
}

// The longest names the system accepts work: a 255-byte note name, and a sample whose list name
// (the sample's name with "_wav.frq" for ".wav") is 254 bytes, stored on the first run and read on the next.
TEST_F(OutputFile, LongestAcceptedNamesAreWrittenAndTheirListsStored) {
  const std::string longOutput = path(std::string(251, 'o') + ".wav");
  const RenderResult longNote = render(longOutput);
  EXPECT_EQ(longNote.status, 0);
  EXPECT_EQ(longNote.errors, "");
  EXPECT_NE(readBytes(longOutput), "<missing>");

  const std::string longSample = path(std::string(246, 's') + ".wav");
  std::filesystem::copy_file(sample_, longSample);
  const std::string list = path(std::string(246, 's') + "_wav.frq");
  ASSERT_EQ(renderFrom(longSample, path("a.wav")).status, 0);
  EXPECT_NE(readBytes(list), "<missing>");
  const RenderResult second = renderFrom(longSample, path("b.wav"));
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.output.find(TEXT_ANALYSIS_START), std::string::npos) << "the list was not read";
}

}  // namespace
