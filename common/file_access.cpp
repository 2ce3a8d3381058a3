#include "common/file_access.h"

#include <atomic>
#include <cstdio>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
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

}  // namespace

FILE* openFile(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) {
    return nullptr;
  }
  return std::fopen(path, mode);
}

bool beginPendingFile(PendingFile& pending, const char* finalPath) {
  static std::atomic<int> sequence{0};
  pending.file = nullptr;
  pending.temporaryPath.clear();
  if (finalPath == nullptr || finalPath[0] == '\0') {
    return false;
  }
  // A few attempts in case a name is taken (a crashed run of a process with the same id).
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[64];
    std::snprintf(suffix, sizeof(suffix), ".%ld-%d.tmp", currentProcessId(), sequence.fetch_add(1));
    pending.temporaryPath = std::string(finalPath) + suffix;
    // "x": never open an existing file, so two writers can never share a temporary file.
    pending.file = openFile(pending.temporaryPath.c_str(), "wbx");
    if (pending.file != nullptr) {
      return true;
    }
  }
  pending.temporaryPath.clear();
  return false;
}

bool commitPendingFile(PendingFile& pending, const char* finalPath) {
  if (pending.file == nullptr) {
    return false;
  }
  const bool written = std::ferror(pending.file) == 0;
  const bool closed = std::fclose(pending.file) == 0;
  pending.file = nullptr;
  if (written && closed && replaceFile(pending.temporaryPath.c_str(), finalPath)) {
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
