#include "common/file_access.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "common/file_access_platform.h"

// The parts of file access that are the same on every system. The system calls are in
// common/file_access_posix.cpp and common/file_access_windows.cpp, one of which the build compiles.

int64_t remainingFileBytes(FILE* file) {
  if (file == nullptr) {
    return -1;
  }
  const int64_t position = filePosition(file);
  if (position < 0 || !setFilePosition(file, 0, SEEK_END)) {
    return -1;
  }
  const int64_t end = filePosition(file);
  if (!setFilePosition(file, position, SEEK_SET) || end < 0) {
    return -1;
  }
  return end > position ? end - position : 0;
}

bool skipFileBytes(FILE* file, uint64_t count) {
  if (file == nullptr) {
    return false;
  }
  const int64_t remaining = remainingFileBytes(file);
  if (remaining >= 0) {
    // Never seek further than the end: the next read finds the end either way, and the offset stays small.
    const uint64_t step = count < static_cast<uint64_t>(remaining) ? count : static_cast<uint64_t>(remaining);
    return setFilePosition(file, static_cast<int64_t>(step), SEEK_CUR);
  }
  unsigned char discard[4096];
  while (count > 0) {
    const size_t want = count < sizeof(discard) ? static_cast<size_t>(count) : sizeof(discard);
    const size_t got = std::fread(discard, 1, want, file);
    count -= got;
    if (got < want) {
      return false;
    }
  }
  return true;
}

// ---- Pending files

void makeTemporaryName(char* name, unsigned sequence) {
  const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  unsigned long process = static_cast<unsigned long>(currentProcessId());
  std::memcpy(name, ".mv", 3);
  for (int i = 8; i >= 3; --i) {
    name[i] = digits[process % 36u];
    process /= 36u;
  }
  for (int i = 11; i >= 9; --i) {
    name[i] = digits[sequence % 36u];
    sequence /= 36u;
  }
  std::memcpy(name + 12, ".tmp", 5);
}

unsigned nextTemporarySequence() {
  static std::atomic<unsigned> sequence{0};
  return sequence.fetch_add(1u);
}

void emptyPendingFile(PendingFile& pending) {
  pending.file = nullptr;
  pending.kind = PENDING_NONE;
  pending.folder = -1;
  pending.slot = -1;
  pending.folderPath.clear();
  pending.temporaryName[0] = '\0';
  pending.deleteMarked = false;
}

bool beginPendingFile(PendingFile& pending, const char* finalPath, int method) {
  emptyPendingFile(pending);
  pending.failure = FileFailure();
  if (finalPath == nullptr || finalPath[0] == '\0') {
    return failPendingFile(pending, FILE_STEP_CREATE, 0);
  }
  return openPendingFile(pending, finalPath, method);
}

bool commitPendingFile(PendingFile& pending, const char* finalPath) {
  if (pending.file == nullptr) {
    releasePendingFile(pending);
    return failPendingFile(pending,
                           pending.failure.step != FILE_STEP_NONE ? pending.failure.step : FILE_STEP_CREATE,
                           pending.failure.errorNumber);
  }
  // Write errors are sticky on the stream; the flush sends what is left in its buffer. An earlier failed
  // write left its reason in errno (EIO when something has cleared it since).
  const int earlierError = errno != 0 ? errno : EIO;
  errno = 0;
  const bool flushed = std::fflush(pending.file) == 0;
  const int flushError = errno;
  const bool written = flushed && std::ferror(pending.file) == 0;
  const int writeError = flushed ? earlierError : flushError;
  if (!written || finalPath == nullptr) {
    std::fclose(pending.file);
    pending.file = nullptr;
    removePendingTemporary(pending);
    releasePendingFile(pending);
    return failPendingFile(pending, FILE_STEP_WRITE, writeError);
  }
  if (pending.kind == PENDING_DIRECT) {
    const bool closed = std::fclose(pending.file) == 0;
    const int closeError = errno;
    releasePendingFile(pending);
    return closed || failPendingFile(pending, FILE_STEP_WRITE, closeError);
  }
  return putPendingInPlace(pending, finalPath);
}

void discardPendingFile(PendingFile& pending) {
  if (pending.file != nullptr) {
    std::fclose(pending.file);
    pending.file = nullptr;
  }
  removePendingTemporary(pending);
  releasePendingFile(pending);
}

// ---- Sample locks

namespace {

constexpr auto LOCK_POLL_INTERVAL = std::chrono::milliseconds(2);  // between tries while another holds it

}  // namespace

int lockSample(SampleLock& lock, const char* path, int waitMilliseconds) {
  if (path == nullptr || !openSampleLockFile(lock, path)) {
    return SAMPLE_LOCK_UNSUPPORTED;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
  for (;;) {
    const int status = tryLockSampleOnce(lock);
    if (status == SAMPLE_LOCK_TAKEN) {
      return status;
    }
    if (status == SAMPLE_LOCK_UNSUPPORTED || std::chrono::steady_clock::now() >= deadline) {
      closeSampleLockFile(lock);
      return status;
    }
    std::this_thread::sleep_for(LOCK_POLL_INTERVAL);
  }
}

void unlockSample(SampleLock& lock) {
  closeSampleLockFile(lock);  // closing releases the lock
}
