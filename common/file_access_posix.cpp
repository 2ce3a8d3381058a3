#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/file_access.h"
#include "common/file_access_platform.h"

// File access through the POSIX calls: paths are passed on as they are, a pending file is made in its
// folder through a descriptor of that folder (unnamed where the system has O_TMPFILE), and temporary names
// are removed on the signals that stop a run.

namespace {

// Where the last component of path starts; the folder part before it keeps its trailing separator (none
// for a bare name).
size_t nameStart(const char* path) {
  size_t start = 0;
  for (size_t i = 0; path[i] != '\0'; ++i) {
    if (path[i] == '/') {
      start = i + 1;
    }
  }
  return start;
}

// ---- Signal clean-up. The handler may only read what is complete: a slot's folder and name are written
// while its state is SLOT_CLAIMED and become visible to the handler when the state turns SLOT_NAMED.

constexpr int SIGNAL_SLOTS = 4;  // temporary names that can exist at once (morvane needs one)
constexpr int SLOT_FREE = 0;
constexpr int SLOT_CLAIMED = 1;
constexpr int SLOT_NAMED = 2;

struct TemporaryNameSlot {
  std::atomic<int> state{SLOT_FREE};
  int folder = -1;
  char name[TEMPORARY_NAME_LENGTH + 1] = {};
};

TemporaryNameSlot temporarySlots[SIGNAL_SLOTS];

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slot states");

const int CLEANED_SIGNALS[] = {SIGHUP, SIGINT, SIGPIPE, SIGTERM};

// Removes every temporary name in use, then lets the signal end the process: SA_RESETHAND has put back the
// default action, and the signal raised here is delivered as soon as the handler returns.
extern "C" void removeTemporaryNames(int signalNumber) {
  const int savedErrno = errno;
  for (TemporaryNameSlot& slot : temporarySlots) {
    if (slot.state.load() == SLOT_NAMED) {
      unlinkat(slot.folder, slot.name, 0);
    }
  }
  raise(signalNumber);
  errno = savedErrno;
}

// Installs the clean-up for the signals a host uses to stop a run, once per process. A signal the process
// was started with ignored stays ignored. SIGXFSZ is ignored so that a file size limit fails the write.
void installSignalCleanup() {
  static std::atomic<bool> installed{false};
  std::signal(SIGXFSZ, SIG_IGN);  // every time: a caller may have put the default action back
  if (installed.exchange(true)) {
    return;
  }
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = removeTemporaryNames;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : CLEANED_SIGNALS) {
    sigaddset(&action.sa_mask, signalNumber);  // one clean-up at a time
  }
  for (int signalNumber : CLEANED_SIGNALS) {
    struct sigaction previous;
    if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
      sigaction(signalNumber, &action, nullptr);
    }
  }
}

// A free slot for pending (kept in pending.slot), or -1 when all are taken: the file is then written all
// the same, without clean-up on a signal.
void claimSlot(PendingFile& pending) {
  for (int i = 0; i < SIGNAL_SLOTS; ++i) {
    int expected = SLOT_FREE;
    if (temporarySlots[i].state.compare_exchange_strong(expected, SLOT_CLAIMED)) {
      pending.slot = i;
      return;
    }
  }
  pending.slot = -1;
}

// Makes the next temporary name, in pending.temporaryName and, before the name is created, in the slot.
void nameTemporary(PendingFile& pending) {
  makeTemporaryName(pending.temporaryName, nextTemporarySequence());
  if (pending.slot >= 0) {
    TemporaryNameSlot& slot = temporarySlots[pending.slot];
    slot.state.store(SLOT_CLAIMED);
    slot.folder = pending.folder;
    std::memcpy(slot.name, pending.temporaryName, sizeof(slot.name));
    slot.state.store(SLOT_NAMED);
  }
}

// The temporary name is gone (renamed or removed): the handler must no longer touch it.
void forgetTemporary(PendingFile& pending) {
  if (pending.slot >= 0) {
    temporarySlots[pending.slot].state.store(SLOT_CLAIMED);
  }
  pending.temporaryName[0] = '\0';
}

// ---- Creating the file

#ifdef O_TMPFILE
// "/proc/self/fd/<descriptor>", through which linkat gives an unnamed file a name.
void descriptorPath(char* text, size_t size, int descriptor) {
  std::snprintf(text, size, "/proc/self/fd/%d", descriptor);
}

// An unnamed file in the folder, open for writing, or -1 when the system or file system has none (or it
// could not be linked later: no /proc).
int openUnnamed(int folder) {
  const int descriptor = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    return -1;
  }
  char path[64];
  descriptorPath(path, sizeof(path), descriptor);
  if (access(path, F_OK) != 0) {
    close(descriptor);
    return -1;
  }
  return descriptor;
}

// An unnamed file in pending.folder as pending.file (kind PENDING_UNNAMED). Returns false, with pending
// unchanged, when there is none.
bool openUnnamedPending(PendingFile& pending) {
  const int descriptor = openUnnamed(pending.folder);
  if (descriptor < 0) {
    return false;
  }
  pending.file = fdopen(descriptor, "wb");
  if (pending.file == nullptr) {
    close(descriptor);
    return false;
  }
  pending.kind = PENDING_UNNAMED;
  return true;
}
#endif

// Opens the folder the file is to appear in; -1 with errno set when it cannot be.
int openFolder(const std::string& folderPath) {
#ifdef O_PATH
  const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
  return open(folderPath.empty() ? "." : folderPath.c_str(), flags);
}

// finalPath, an existing device or FIFO, opened for writing as pending.file (kind PENDING_DIRECT).
// Returns true, or false with the reason in pending.failure.
bool openDirect(PendingFile& pending, const char* finalPath) {
  const int descriptor = open(finalPath, O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) {
    return failPendingFile(pending, FILE_STEP_CREATE, errno);
  }
  pending.file = fdopen(descriptor, "wb");
  if (pending.file == nullptr) {
    const int error = errno;
    close(descriptor);
    return failPendingFile(pending, FILE_STEP_CREATE, error);
  }
  pending.kind = PENDING_DIRECT;
  return true;
}

// A new file under a temporary name in pending.folder as pending.file (kind PENDING_NAMED).
// Returns true, or false with pending released and the reason in pending.failure.
bool openNamed(PendingFile& pending) {
  int error = 0;
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    nameTemporary(pending);
    // O_EXCL: never open an existing file, so two writers can never share a temporary file. A name can be
    // taken only by a killed run of a process with the same id.
    const int descriptor =
        openat(pending.folder, pending.temporaryName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    error = errno;
    if (descriptor >= 0) {
      pending.file = fdopen(descriptor, "wb");
      if (pending.file != nullptr) {
        pending.kind = PENDING_NAMED;
        return true;
      }
      error = errno;
      close(descriptor);
      removePendingTemporary(pending);
      break;
    }
    forgetTemporary(pending);
    if (error != EEXIST) {
      break;
    }
  }
  releasePendingFile(pending);
  return failPendingFile(pending, FILE_STEP_CREATE, error);
}

// ---- Putting the file in place

#ifdef O_TMPFILE
// Links the unnamed file (through source, its descriptor path) to a new temporary name in pending.folder,
// trying NAME_ATTEMPTS names. Returns 0 with the name in pending.temporaryName, or the errno value of the
// last link with pending.temporaryName "".
int linkTemporaryName(PendingFile& pending, const char* source) {
  int linkError = 0;
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    nameTemporary(pending);
    if (linkat(AT_FDCWD, source, pending.folder, pending.temporaryName, AT_SYMLINK_FOLLOW) == 0) {
      linkError = 0;
      break;
    }
    linkError = errno;
    forgetTemporary(pending);
    if (linkError != EEXIST) {
      break;
    }
  }
  return linkError;
}

// Renames the temporary name linkTemporaryName gave the unnamed file over finalName, then closes the file
// (flushed).
bool renameLinkedTemporary(PendingFile& pending, const char* finalName) {
  const bool renamed = renameat(pending.folder, pending.temporaryName, pending.folder, finalName) == 0;
  const int renameError = errno;
  if (!renamed) {
    removePendingTemporary(pending);
  }
  forgetTemporary(pending);
  // Everything has been flushed; a close that still fails is a write error, and the file it left is gone.
  const bool closed = std::fclose(pending.file) == 0;
  const int closeError = errno;
  pending.file = nullptr;
  if (renamed && !closed) {
    unlinkat(pending.folder, finalName, 0);
  }
  releasePendingFile(pending);
  if (!renamed) {
    return failPendingFile(pending, FILE_STEP_REPLACE, renameError);
  }
  return closed || failPendingFile(pending, FILE_STEP_WRITE, closeError);
}

// Closes the unnamed file (flushed) and puts it under finalName in pending.folder.
bool commitUnnamed(PendingFile& pending, const char* finalName) {
  char source[64];
  descriptorPath(source, sizeof(source), fileno(pending.file));
  // No file under the final name yet (the usual case for a frequency list): linked there, the file never
  // has a temporary name at all.
  if (linkat(AT_FDCWD, source, pending.folder, finalName, AT_SYMLINK_FOLLOW) == 0) {
    const bool closed = std::fclose(pending.file) == 0;
    const int closeError = errno;
    pending.file = nullptr;
    if (!closed) {
      unlinkat(pending.folder, finalName, 0);
    }
    releasePendingFile(pending);
    return closed || failPendingFile(pending, FILE_STEP_WRITE, closeError);
  }
  // linkat cannot replace a name, so the file gets a short name of its own first; from here to the rename
  // is the only time a temporary name exists.
  const int linkError = linkTemporaryName(pending, source);
  if (pending.temporaryName[0] == '\0') {
    std::fclose(pending.file);
    pending.file = nullptr;
    releasePendingFile(pending);
    return failPendingFile(pending, FILE_STEP_REPLACE, linkError);
  }
  return renameLinkedTemporary(pending, finalName);
}
#endif

// Closes the file under its temporary name (flushed) and renames it over finalName in pending.folder.
bool commitNamed(PendingFile& pending, const char* finalName) {
  errno = 0;
  const bool closed = std::fclose(pending.file) == 0;
  const int closeError = errno;
  pending.file = nullptr;
  if (!closed) {
    removePendingTemporary(pending);
    releasePendingFile(pending);
    return failPendingFile(pending, FILE_STEP_WRITE, closeError);
  }
  if (renameat(pending.folder, pending.temporaryName, pending.folder, finalName) != 0) {
    const int renameError = errno;
    removePendingTemporary(pending);
    releasePendingFile(pending);
    return failPendingFile(pending, FILE_STEP_REPLACE, renameError);
  }
  forgetTemporary(pending);
  releasePendingFile(pending);
  return true;
}

}  // namespace

// ---- The seam with file_access.cpp

long currentProcessId() {
  return static_cast<long>(getpid());
}

int64_t filePosition(FILE* file) {
  return static_cast<int64_t>(ftello(file));
}

bool setFilePosition(FILE* file, int64_t offset, int origin) {
  return fseeko(file, static_cast<off_t>(offset), origin) == 0;
}

bool failPendingFile(PendingFile& pending, int step, int errorNumber) {
  pending.failure.step = step;
  pending.failure.errorNumber = errorNumber;
  return false;
}

void releasePendingFile(PendingFile& pending) {
  if (pending.slot >= 0) {
    temporarySlots[pending.slot].state.store(SLOT_FREE);
  }
  if (pending.folder >= 0) {
    close(pending.folder);
  }
  emptyPendingFile(pending);
}

void removePendingTemporary(PendingFile& pending) {
  if (pending.temporaryName[0] != '\0') {
    unlinkat(pending.folder, pending.temporaryName, 0);
    forgetTemporary(pending);
  }
}

bool openPendingFile(PendingFile& pending, const char* finalPath, int method) {
  installSignalCleanup();
  struct stat info;
  if (stat(finalPath, &info) == 0 && !S_ISREG(info.st_mode)) {
    // A device or FIFO is written as it is; replacing it would put a regular file in its place.
    return openDirect(pending, finalPath);
  }
  pending.folderPath.assign(finalPath, nameStart(finalPath));
  pending.folder = openFolder(pending.folderPath);
  if (pending.folder < 0) {
    const int error = errno;
    releasePendingFile(pending);
    return failPendingFile(pending, FILE_STEP_CREATE, error);
  }
  claimSlot(pending);
#ifdef O_TMPFILE
  // No unnamed file here (another file system, say): the named path gives the reason if it fails too.
  if (method == PENDING_UNNAMED_FIRST && openUnnamedPending(pending)) {
    return true;
  }
#else
  (void)method;
#endif
  return openNamed(pending);
}

bool putPendingInPlace(PendingFile& pending, const char* finalPath) {
  const char* finalName = finalPath + nameStart(finalPath);
#ifdef O_TMPFILE
  if (pending.kind == PENDING_UNNAMED) {
    return commitUnnamed(pending, finalName);
  }
#endif
  return commitNamed(pending, finalName);
}

bool openSampleLockFile(SampleLock& lock, const char* path) {
  int descriptor = -1;
  do {
    descriptor = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    return false;
  }
  lock.descriptor = descriptor;
  return true;
}

int tryLockSampleOnce(SampleLock& lock) {
  for (;;) {
    if (flock(lock.descriptor, LOCK_EX | LOCK_NB) == 0) {
      return SAMPLE_LOCK_TAKEN;
    }
    if (errno != EINTR) {
      return errno == EWOULDBLOCK ? SAMPLE_LOCK_BUSY : SAMPLE_LOCK_UNSUPPORTED;
    }
  }
}

void closeSampleLockFile(SampleLock& lock) {
  if (lock.descriptor >= 0) {
    close(lock.descriptor);
    lock.descriptor = -1;
  }
}

// ---- The interface of file_access.h

FILE* openFile(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) {
    return nullptr;
  }
  return std::fopen(path, mode);
}

bool isSameFile(const char* firstPath, const char* secondPath) {
  if (firstPath == nullptr || secondPath == nullptr) {
    return false;
  }
  struct stat first;
  struct stat second;
  const bool firstExists = stat(firstPath, &first) == 0;
  const bool secondExists = stat(secondPath, &second) == 0;
  if (firstExists || secondExists) {
    return firstExists && secondExists && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  }
  // Neither exists: the same name in the same folder.
  const size_t firstStart = nameStart(firstPath);
  const size_t secondStart = nameStart(secondPath);
  if (std::strcmp(firstPath + firstStart, secondPath + secondStart) != 0) {
    return false;
  }
  const std::string firstFolder = firstStart == 0 ? "." : std::string(firstPath, firstStart);
  const std::string secondFolder = secondStart == 0 ? "." : std::string(secondPath, secondStart);
  return stat(firstFolder.c_str(), &first) == 0 && stat(secondFolder.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool fileExists(const char* path) {
  if (path == nullptr) {
    return false;
  }
  struct stat info;
  return stat(path, &info) == 0;
}

bool fileModificationTime(const char* path, int64_t& time) {
  if (path == nullptr) {
    return false;
  }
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
  return true;
}
