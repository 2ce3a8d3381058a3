// The lock a process holds on a sample while it analyses it: exclusive between open files, in one process
// as between processes, released by unlockSample or by the end of the holder, never needing a lock file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "common/file_access.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// Each test gets a folder of its own holding one four-byte sample, so a test can check afterwards
// that neither the folder's entry count nor the sample's size has changed.
class SampleLockTest : public testing::Test {
 protected:
  void SetUp() override {
    // The test name and a random number keep runs that share the temporary folder apart.
    folder = fs::path(testing::TempDir()) /
             ("morvane_lock_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
              "_" + std::to_string(std::random_device()()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    sample = (folder / "voice.wav").string();
    FILE* file = std::fopen(sample.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("RIFF", file);
    std::fclose(file);
  }
  void TearDown() override {
    fs::remove_all(folder);
  }

  fs::path folder;
  std::string sample;
};

TEST_F(SampleLockTest, SecondLockOnTheFileIsRefusedUntilTheFirstIsReleased) {
  SampleLock first;
  ASSERT_EQ(lockSample(first, sample.c_str(), 0), SAMPLE_LOCK_TAKEN);
  SampleLock second;
  EXPECT_EQ(lockSample(second, sample.c_str(), 0), SAMPLE_LOCK_BUSY);
  EXPECT_EQ(lockSample(second, sample.c_str(), 30), SAMPLE_LOCK_BUSY) << "a bounded wait ends";
  EXPECT_EQ(second.descriptor, -1) << "a refused lock keeps no file open";
  EXPECT_EQ(second.handle, nullptr);
  unlockSample(first);
  // The object refused twice above is used again here: a refusal leaves it fit for another
  // attempt.
  EXPECT_EQ(lockSample(second, sample.c_str(), 0), SAMPLE_LOCK_TAKEN);
  unlockSample(second);
  unlockSample(second);  // harmless twice
  // Nothing is left beside the sample, and the sample is unchanged.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  EXPECT_EQ(fs::file_size(sample), 4u);
}

TEST_F(SampleLockTest, WaitingLockIsTakenOnceTheHolderReleasesIt) {
  SampleLock holder;
  ASSERT_EQ(lockSample(holder, sample.c_str(), 0), SAMPLE_LOCK_TAKEN);
  // The thread holds a reference to holder, so it must be joined before holder goes out of scope.
  std::thread release([&holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    unlockSample(holder);
  });
  SampleLock waiter;
  // The limit is far above the 50 ms pause, so a slow machine still passes. EXPECT rather than
  // ASSERT: returning early would destroy a joinable thread, which ends the process.
  EXPECT_EQ(lockSample(waiter, sample.c_str(), 60000), SAMPLE_LOCK_TAKEN);
  release.join();
  unlockSample(waiter);
}

TEST_F(SampleLockTest, LockedSampleStaysReadable) {
  SampleLock lock;
  ASSERT_EQ(lockSample(lock, sample.c_str(), 0), SAMPLE_LOCK_TAKEN);
  FILE* file = openFile(sample.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  // Five zeroed bytes: four are read and the fifth stays as the terminator EXPECT_STREQ needs.
  char bytes[5] = {};
  EXPECT_EQ(std::fread(bytes, 1, 4, file), 4u);
  EXPECT_STREQ(bytes, "RIFF");
  std::fclose(file);
  unlockSample(lock);
}

TEST_F(SampleLockTest, PathsThatCannotBeLockedAreUnsupported) {
  const std::string missing = (folder / "missing.wav").string();
  // The cast gives both list elements one type; a bare nullptr beside a const char* would not
  // compile.
  for (const char* path : {static_cast<const char*>(nullptr), missing.c_str()}) {
    SCOPED_TRACE(path == nullptr ? "nullptr" : path);
    SampleLock lock;
    EXPECT_EQ(lockSample(lock, path, 1000), SAMPLE_LOCK_UNSUPPORTED);
    EXPECT_EQ(lock.descriptor, -1);
  }
}

#ifndef _WIN32
// A holder killed outright (no clean-up can run) leaves no lock behind.
TEST_F(SampleLockTest, LockOfAKilledProcessIsReleased) {
  // The child reports through this pipe, so the parent tries the lock only after the child's
  // attempt has ended.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Locked after the fork, so the open file belongs to the child alone and ends with it.
    SampleLock lock;
    const char status = static_cast<char>(lockSample(lock, sample.c_str(), 0));
    (void)!write(ready[1], &status, 1);
    // pause() returns after a handled signal, hence the loop.
    for (;;) {
      pause();
    }
  }
  // With the parent's write end closed, a child that dies early makes the read return 0 instead of
  // blocking forever.
  close(ready[1]);
  char status = -1;
  ASSERT_EQ(read(ready[0], &status, 1), 1);
  close(ready[0]);
  EXPECT_EQ(status, SAMPLE_LOCK_TAKEN);
  SampleLock lock;
  EXPECT_EQ(lockSample(lock, sample.c_str(), 0), SAMPLE_LOCK_BUSY);
  kill(child, SIGKILL);
  int childStatus = 0;
  // kill() only sends the signal; waiting for the child ensures its files are closed before the
  // next attempt, which does not wait.
  waitpid(child, &childStatus, 0);
  EXPECT_EQ(lockSample(lock, sample.c_str(), 0), SAMPLE_LOCK_TAKEN);
  unlockSample(lock);
}
#endif

}  // namespace
