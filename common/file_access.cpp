#include "common/file_access.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <sys/types.h>
#include <unistd.h>
#endif

namespace {

long currentProcessId() {
#ifdef _WIN32
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(getpid());
#endif
}

bool replaceFile(const char* from, const char* to) {
#ifdef _WIN32
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
#else
  return std::rename(from, to) == 0;
#endif
}

// 64-bit position and seek; -1 / false on failure.
int64_t tellPosition(FILE* file) {
#ifdef _WIN32
  return static_cast<int64_t>(_ftelli64(file));
#else
  return static_cast<int64_t>(ftello(file));
#endif
}

bool seekPosition(FILE* file, int64_t offset, int origin) {
#ifdef _WIN32
  return _fseeki64(file, offset, origin) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), origin) == 0;
#endif
}

}  // namespace

FILE* openFile(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) {
    return nullptr;
  }
  return std::fopen(path, mode);
}

int64_t remainingFileBytes(FILE* file) {
  if (file == nullptr) {
    return -1;
  }
  const int64_t position = tellPosition(file);
  if (position < 0 || !seekPosition(file, 0, SEEK_END)) {
    return -1;
  }
  const int64_t end = tellPosition(file);
  if (!seekPosition(file, position, SEEK_SET) || end < 0) {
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
    return seekPosition(file, static_cast<int64_t>(step), SEEK_CUR);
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

bool beginPendingFile(PendingFile& pending, const char* finalPath) {
  static std::atomic<int> sequence{0};
  pending.file = nullptr;
  pending.temporaryPath.clear();
  if (finalPath == nullptr || finalPath[0] == '\0') {
    return false;
  }
  // A few attempts in case a name is taken (left by a crashed run of a process with the same id); any other
  // failure (a missing folder, no permission) would fail again and ends the attempts.
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[64];
    std::snprintf(suffix, sizeof(suffix), ".%ld-%d.tmp", currentProcessId(), sequence.fetch_add(1));
    pending.temporaryPath = std::string(finalPath) + suffix;
    errno = 0;
    // "x": never open an existing file, so two writers can never share a temporary file.
    pending.file = openFile(pending.temporaryPath.c_str(), "wbx");
    if (pending.file != nullptr) {
      return true;
    }
    if (errno != EEXIST) {
      break;
    }
  }
  pending.temporaryPath.clear();
  return false;
}

bool commitPendingFile(PendingFile& pending, const char* finalPath) {
  if (pending.file == nullptr) {
    pending.temporaryPath.clear();
    return false;
  }
  const bool written = std::ferror(pending.file) == 0;
  const bool closed = std::fclose(pending.file) == 0;
  pending.file = nullptr;
  if (written && closed && finalPath != nullptr && replaceFile(pending.temporaryPath.c_str(), finalPath)) {
    pending.temporaryPath.clear();
    return true;
  }
  std::remove(pending.temporaryPath.c_str());
  pending.temporaryPath.clear();
  return false;
}

void discardPendingFile(PendingFile& pending) {
  if (pending.file != nullptr) {
    std::fclose(pending.file);
    pending.file = nullptr;
  }
  if (!pending.temporaryPath.empty()) {
    std::remove(pending.temporaryPath.c_str());
    pending.temporaryPath.clear();
  }
}

// ---- Modification times

#ifndef _WIN32
#include <sys/stat.h>
#endif

bool fileModificationTime(const char* path, int64_t& time) {
  if (path == nullptr) {
    return false;
  }
#ifdef _WIN32
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (GetFileAttributesExA(path, GetFileExInfoStandard, &data) == 0) {
    return false;
  }
  time = static_cast<int64_t>((static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                              data.ftLastWriteTime.dwLowDateTime);
#else
  struct stat status;
  if (stat(path, &status) != 0) {
    return false;
  }
#ifdef __APPLE__
  const struct timespec modified = status.st_mtimespec;
#else
  const struct timespec modified = status.st_mtim;
#endif
  time = static_cast<int64_t>(modified.tv_sec) * 1000000000 + static_cast<int64_t>(modified.tv_nsec);
#endif
  return true;
}
