// PendingFile: the whole file or the old one under the final name, never a temporary name left behind, on
// both ways of creating it (unnamed where the system has it, the named temporary file elsewhere).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/file_access.h"
#include "common/tests/test_platform.h"

namespace {

std::string readBytes(const std::string& path) {
  return readFileBytes(path, "<missing>");
}

// count bytes of a pattern set by the position and the seed, so a cut file or a mix of two writes shows.
std::string patternBytes(size_t count, int seed) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) {
    bytes[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed) * 13 + i / 251) & 0xFF);
  }
  return bytes;
}

// A temporary folder per test; files are written with method_.
class PendingFileFolder : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = makeTemporaryFolder(testing::TempDir() + "morvane_pending_");
    ASSERT_NE(folder_, "");
  }

  void TearDown() override {
    std::error_code ignored;
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string pathOf(const std::string& name) const {
    return folder_ + "/" + name;
  }

  std::set<std::string> entries() const {
    return entriesOf(folder_);
  }

  static std::set<std::string> entriesOf(const std::string& folder) {
    return folderEntries(folder);
  }

  void writeFile(const std::string& path, const std::string& bytes) const {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }

  // Begins, writes bytes and commits; false when any step failed.
  bool writePending(const std::string& path, const std::string& bytes, FileFailure* failure = nullptr) const {
    PendingFile pending;
    bool done = beginPendingFile(pending, path.c_str(), method_);
    if (done) {
      std::fwrite(bytes.data(), 1, bytes.size(), pending.file);
      done = commitPendingFile(pending, path.c_str());
    }
    if (failure != nullptr) {
      *failure = pending.failure;
    }
    return done;
  }

  std::string folder_;
  int method_ = PENDING_UNNAMED_FIRST;
};

// The same tests for the unnamed file and for the named temporary file used where there is none.
class PendingFileTest : public PendingFileFolder, public testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    PendingFileFolder::SetUp();
    method_ = GetParam();
  }
};

TEST_P(PendingFileTest, CommitPutsTheWholeFileInPlaceAndNothingElse) {
  const std::string path = pathOf("out.wav");
  for (int round = 0; round < 3; ++round) {  // created, then replaced twice
    SCOPED_TRACE(round);
    const std::string bytes = patternBytes(100000 - 30000 * round, round);
    ASSERT_TRUE(writePending(path, bytes));
    EXPECT_TRUE(readBytes(path) == bytes);
    EXPECT_EQ(entries(), std::set<std::string>{"out.wav"});
  }
}

// While the data is written, the folder shows the old file and at most one short temporary name: none at
// all for an unnamed file.
TEST_P(PendingFileTest, WhileWritingOnlyAShortTemporaryNameIfAnyExists) {
  const std::string path = pathOf("out.wav");
  writeFile(path, "old");
  PendingFile pending;
  ASSERT_TRUE(beginPendingFile(pending, path.c_str(), GetParam()));
  std::fputs("new", pending.file);
  std::fflush(pending.file);
  std::set<std::string> others = entries();
  others.erase("out.wav");
  if (pending.kind == PENDING_UNNAMED) {
    EXPECT_TRUE(others.empty());
  } else {
    EXPECT_EQ(pending.kind, PENDING_NAMED);
    ASSERT_EQ(others.size(), 1u);
    EXPECT_LE(others.begin()->size(), static_cast<size_t>(TEMPORARY_NAME_LENGTH));
  }
  EXPECT_EQ(readBytes(path), "old");
  discardPendingFile(pending);
  EXPECT_EQ(entries(), std::set<std::string>{"out.wav"});
  EXPECT_EQ(readBytes(path), "old");
}

TEST_F(PendingFileFolder, NamedOnlyNeverUsesAnUnnamedFile) {
  PendingFile pending;
  ASSERT_TRUE(beginPendingFile(pending, pathOf("out.wav").c_str(), PENDING_NAMED_ONLY));
  EXPECT_EQ(pending.kind, PENDING_NAMED);
  discardPendingFile(pending);
  EXPECT_TRUE(entries().empty());
}

// Any name the system accepts works: a 255-byte name, and a path one byte short of the system's limit.
TEST_P(PendingFileTest, LongestAcceptedNamesAreWritten) {
  const std::string longName = std::string(251, 'n') + ".wav";
  ASSERT_TRUE(writePending(pathOf(longName), "note"));
  EXPECT_EQ(readBytes(pathOf(longName)), "note");
  EXPECT_EQ(entries(), std::set<std::string>{longName});

  // Folders of 200-byte names down to a path of PATH_MAX - 1 bytes, ending in a short file name.
  std::string deep = folder_;
  const std::string fileName = "/n.wav";
  while (deep.size() + 201 + fileName.size() < PATH_MAX - 1) {
    deep.append(1, '/').append(200, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0) << std::strerror(errno);
  }
  const size_t lastFolder = PATH_MAX - 1 - fileName.size() - deep.size() - 1;
  deep.append(1, '/').append(lastFolder, 'e');
  ASSERT_EQ(mkdir(deep.c_str(), 0700), 0) << std::strerror(errno);
  const std::string deepPath = deep + fileName;
  ASSERT_EQ(deepPath.size(), static_cast<size_t>(PATH_MAX - 1));
  ASSERT_TRUE(writePending(deepPath, "deep"));
  EXPECT_EQ(readBytes(deepPath), "deep");
  EXPECT_EQ(entriesOf(deep), std::set<std::string>{"n.wav"});
}

TEST_P(PendingFileTest, FailuresNameTheStepAndTheReasonAndLeaveNothing) {
  std::filesystem::create_directory(pathOf("taken"));
  struct Case {
    const char* what;
    std::string path;
    int step;
    int errorNumber;
  };
  const Case cases[] = {
      {"missing folder", pathOf("missing/out.wav"), FILE_STEP_CREATE, ENOENT},
      {"path is a folder", pathOf("taken"), FILE_STEP_CREATE, EISDIR},
      {"empty path", "", FILE_STEP_CREATE, 0},
      {"name beyond the system's limit", pathOf(std::string(256, 'n')), FILE_STEP_REPLACE, ENAMETOOLONG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileFailure failure;
    EXPECT_FALSE(writePending(c.path, "bytes", &failure));
    EXPECT_EQ(failure.step, c.step);
    EXPECT_EQ(failure.errorNumber, c.errorNumber) << std::strerror(failure.errorNumber);
    EXPECT_EQ(entries(), std::set<std::string>{"taken"});
    EXPECT_TRUE(std::filesystem::is_empty(pathOf("taken")));
  }
}

TEST_P(PendingFileTest, ReadOnlyFolderFailsAtCreation) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "run as root, which may write into a read-only folder";
  }
  ASSERT_EQ(chmod(folder_.c_str(), 0500), 0);
  FileFailure failure;
  EXPECT_FALSE(writePending(pathOf("out.wav"), "bytes", &failure));
  EXPECT_EQ(failure.step, FILE_STEP_CREATE);
  EXPECT_EQ(failure.errorNumber, EACCES);
  ASSERT_EQ(chmod(folder_.c_str(), 0700), 0);
  EXPECT_TRUE(entries().empty());
}

// Runs body in a child process and returns its wait status.
template <typename Body>
int inChild(Body body) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

// A run stopped by a signal between creating the file and committing it leaves the old file as it was and
// no temporary name; the signal still ends the process, as the caller expects.
TEST_P(PendingFileTest, StopSignalsRemoveTheTemporaryFileAndStillEndTheProcess) {
  const std::string path = pathOf("out.wav");
  writeFile(path, "old");
  const int method = GetParam();
  for (int signalNumber : {SIGHUP, SIGINT, SIGPIPE, SIGTERM}) {
    SCOPED_TRACE(strsignal(signalNumber));
    const int status = inChild([&] {
      PendingFile pending;
      if (!beginPendingFile(pending, path.c_str(), method)) {
        _exit(2);
      }
      const std::string bytes = patternBytes(300000, 1);
      std::fwrite(bytes.data(), 1, bytes.size(), pending.file);
      raise(signalNumber);
      _exit(3);  // not reached: the signal ends the child
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signalNumber);
    EXPECT_EQ(entries(), std::set<std::string>{"out.wav"});
    EXPECT_EQ(readBytes(path), "old");
  }
}

// SIGKILL cannot be caught; an unnamed file killed while it is written has no name to leave behind.
TEST_F(PendingFileFolder, KilledWhileWritingAnUnnamedFileLeavesNoName) {
  const std::string path = pathOf("out.wav");
  writeFile(path, "old");
  {
    PendingFile probe;
    ASSERT_TRUE(beginPendingFile(probe, path.c_str(), PENDING_UNNAMED_FIRST));
    const bool unnamed = probe.kind == PENDING_UNNAMED;
    discardPendingFile(probe);
    if (!unnamed) {
      GTEST_SKIP() << "the system or file system of " << folder_ << " has no unnamed files";
    }
  }
  const int status = inChild([&] {
    PendingFile pending;
    if (!beginPendingFile(pending, path.c_str(), PENDING_UNNAMED_FIRST)) {
      _exit(2);
    }
    std::fputs("partial", pending.file);
    std::fflush(pending.file);
    raise(SIGKILL);
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_EQ(entries(), std::set<std::string>{"out.wav"});
  EXPECT_EQ(readBytes(path), "old");
}

// A process started with a stop signal ignored (nohup, a host that shields its children) keeps it ignored.
TEST_P(PendingFileTest, IgnoredSignalsStayIgnored) {
  const std::string path = pathOf("out.wav");
  const int method = GetParam();
  const int status = inChild([&] {
    signal(SIGHUP, SIG_IGN);
    PendingFile pending;
    if (!beginPendingFile(pending, path.c_str(), method)) {
      _exit(2);
    }
    std::fputs("new", pending.file);
    raise(SIGHUP);
    _exit(commitPendingFile(pending, path.c_str()) ? 0 : 4);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readBytes(path), "new");
}

// A file size limit fails the write instead of killing the process with SIGXFSZ (the caller does not ignore
// the signal itself here); the old file stays.
TEST_P(PendingFileTest, FileSizeLimitIsAWriteError) {
  const std::string path = pathOf("out.wav");
  writeFile(path, "old");
  const int method = GetParam();
  const int status = inChild([&] {
    signal(SIGXFSZ, SIG_DFL);
    const rlimit limit = {65536, 65536};
    setrlimit(RLIMIT_FSIZE, &limit);
    PendingFile pending;
    if (!beginPendingFile(pending, path.c_str(), method)) {
      _exit(2);
    }
    const std::string bytes = patternBytes(200000, 2);
    std::fwrite(bytes.data(), 1, bytes.size(), pending.file);
    if (commitPendingFile(pending, path.c_str())) {
      _exit(3);
    }
    _exit(pending.failure.step == FILE_STEP_WRITE && pending.failure.errorNumber == EFBIG ? 0 : 4);
  });
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: reported as written, 4: another failure";
  EXPECT_EQ(entries(), std::set<std::string>{"out.wav"});
  EXPECT_EQ(readBytes(path), "old");
}

// An existing device or FIFO, also behind a link, is written as it is and stays what it was.
TEST_P(PendingFileTest, DevicesAndFifosAreWrittenNotReplaced) {
  ASSERT_EQ(symlink("/dev/null", pathOf("null").c_str()), 0);
  ASSERT_TRUE(writePending(pathOf("null"), patternBytes(50000, 3)));
  struct stat info;
  ASSERT_EQ(lstat(pathOf("null").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));

  ASSERT_EQ(symlink("/dev/full", pathOf("full").c_str()), 0);
  FileFailure failure;
  EXPECT_FALSE(writePending(pathOf("full"), patternBytes(50000, 3), &failure));
  EXPECT_EQ(failure.step, FILE_STEP_WRITE);
  EXPECT_EQ(failure.errorNumber, ENOSPC);

  const std::string fifo = pathOf("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string bytes = patternBytes(200000, 4);  // more than a pipe holds
  const std::string received = pathOf("received");
  std::fflush(nullptr);
  const pid_t reader = fork();
  if (reader == 0) {
    const int in = open(fifo.c_str(), O_RDONLY);
    const int out = open(received.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(in, buffer, sizeof(buffer))) > 0) {
      if (write(out, buffer, static_cast<size_t>(got)) != got) {
        _exit(1);
      }
    }
    _exit(0);
  }
  EXPECT_TRUE(writePending(fifo, bytes));
  // Lets a reader still waiting for a writer go on (to an empty file) when the FIFO was never opened.
  const int release = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (release >= 0) {
    close(release);
  }
  int status = 0;
  waitpid(reader, &status, 0);
  EXPECT_TRUE(readBytes(received) == bytes);
  ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(entries(), (std::set<std::string>{"fifo", "full", "null", "received"}));
}

// A link to a regular file is replaced by the new file; the file it pointed to is left alone.
TEST_P(PendingFileTest, LinkToARegularFileIsReplaced) {
  writeFile(pathOf("target.wav"), "target");
  ASSERT_EQ(symlink("target.wav", pathOf("link.wav").c_str()), 0);
  ASSERT_TRUE(writePending(pathOf("link.wav"), "new"));
  struct stat info;
  ASSERT_EQ(lstat(pathOf("link.wav").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(readBytes(pathOf("link.wav")), "new");
  EXPECT_EQ(readBytes(pathOf("target.wav")), "target");
}

INSTANTIATE_TEST_SUITE_P(BothMethods, PendingFileTest,
                         testing::Values(PENDING_UNNAMED_FIRST, PENDING_NAMED_ONLY),
                         [](const testing::TestParamInfo<int>& method) {
                           return std::string(method.param == PENDING_NAMED_ONLY ? "NamedOnly"
                                                                                 : "UnnamedFirst");
                         });

class SameFileTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = makeTemporaryFolder(testing::TempDir() + "morvane_same_");
    ASSERT_NE(folder_, "");
  }
  void TearDown() override {
    std::filesystem::remove_all(folder_);
  }
  std::string folder_;
};

TEST_F(SameFileTest, SameFileByIdentityOrByNameWhereNeitherExists) {
  const std::string sample = folder_ + "/voice.wav";
  FILE* file = std::fopen(sample.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  std::fclose(std::fopen((folder_ + "/other.wav").c_str(), "wb"));
  ASSERT_EQ(symlink("voice.wav", (folder_ + "/soft.wav").c_str()), 0);
  ASSERT_EQ(link(sample.c_str(), (folder_ + "/hard.wav").c_str()), 0);
  ASSERT_EQ(mkdir((folder_ + "/sub").c_str(), 0700), 0);
  struct Case {
    const char* what;
    std::string first;
    std::string second;
    bool same;
  };
  const Case cases[] = {
      {"one name", sample, sample, true},
      {"another spelling", sample, folder_ + "/./sub/../voice.wav", true},
      {"a symbolic link", sample, folder_ + "/soft.wav", true},
      {"a hard link", folder_ + "/hard.wav", sample, true},
      {"another file", sample, folder_ + "/other.wav", false},
      {"one missing", sample, folder_ + "/voice_wav.frq", false},
      {"neither exists, same entry", folder_ + "/voice_wav.frq", folder_ + "/sub/../voice_wav.frq", true},
      {"neither exists, other folder", folder_ + "/voice_wav.frq", folder_ + "/sub/voice_wav.frq", false},
      {"neither exists, other name", folder_ + "/a.frq", folder_ + "/b.frq", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(isSameFile(c.first.c_str(), c.second.c_str()), c.same);
    EXPECT_EQ(isSameFile(c.second.c_str(), c.first.c_str()), c.same);
  }
  EXPECT_FALSE(isSameFile(nullptr, sample.c_str()));
  EXPECT_FALSE(isSameFile(sample.c_str(), nullptr));
}

}  // namespace
