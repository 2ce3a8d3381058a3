#include "common/file_access.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "common/unicode_text.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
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

#ifdef _WIN32

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The errno value closest to a Windows error code, for the reasons printed with a failure.
int errnoFromWindows(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CURRENT_DIRECTORY:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EIO;
  }
}

// The wide-character path for a UTF-8 path, in the form that lifts the 260-character limit: the full path
// (GetFullPathNameW, which also resolves a relative path against the current folder and turns slashes into
// backslashes) with the "\\?\" prefix ("\\?\UNC\" for a network path). Paths already in "\\?\" or "\\.\" form
// and device names (NUL, CON, COM1, which resolve to "\\.\NUL" and so on) are passed on as they are. A path
// GetFullPathNameW refuses (the empty path) is passed on unchanged, for the call to fail on it.
std::wstring widePath(const char* path) {
  const std::u16string units = utf16FromUtf8(path);
  const std::wstring given(units.begin(), units.end());
  if (given.rfind(L"\\\\?\\", 0) == 0 || given.rfind(L"\\\\.\\", 0) == 0) {
    return given;
  }
  const DWORD needed = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (needed == 0) {
    return given;
  }
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(given.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) {
    return given;
  }
  full.resize(length);
  if (full.rfind(L"\\\\", 0) == 0) {
    if (full.rfind(L"\\\\.\\", 0) == 0 || full.rfind(L"\\\\?\\", 0) == 0) {
      return full;
    }
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  if (full.size() >= 2 && full[1] == L':') {
    return L"\\\\?\\" + full;
  }
  return full;
}

// A stream on handle (taken over: closed with the stream), or nullptr with the handle closed. flags are the
// _open_osfhandle ones, mode the fdopen letters.
FILE* streamOnHandle(HANDLE handle, int flags, const char* mode) {
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (descriptor < 0) {
    CloseHandle(handle);
    errno = EMFILE;
    return nullptr;
  }
  FILE* file = _fdopen(descriptor, mode);
  if (file == nullptr) {
    const int error = errno;
    _close(descriptor);
    errno = error;
  }
  return file;
}

// fopen for a UTF-8 path: CreateFileW with every share mode, so that another process may read, replace or
// delete the file while it is open here (a list being replaced by a parallel run).
FILE* openWideFile(const char* path, const char* mode) {
  const char kind = mode[0];
  bool update = false;
  bool binary = false;
  bool exclusive = false;
  char streamMode[4] = {kind, '\0', '\0', '\0'};
  for (const char* letter = mode + 1; *letter != '\0'; ++letter) {
    update = update || *letter == '+';
    binary = binary || *letter == 'b';
    exclusive = exclusive || *letter == 'x';
  }
  size_t modeLength = 1;
  if (update) {
    streamMode[modeLength++] = '+';
  }
  streamMode[modeLength] = binary ? 'b' : 't';
  DWORD access = 0;
  DWORD disposition = 0;
  int flags = binary ? _O_BINARY : _O_TEXT;
  if (kind == 'r') {
    access = GENERIC_READ | (update ? GENERIC_WRITE : 0);
    disposition = OPEN_EXISTING;
    flags |= update ? _O_RDWR : _O_RDONLY;
  } else if (kind == 'w') {
    access = GENERIC_WRITE | (update ? GENERIC_READ : 0);
    disposition = exclusive ? CREATE_NEW : CREATE_ALWAYS;
    flags |= update ? _O_RDWR : _O_WRONLY;
  } else if (kind == 'a') {
    access = GENERIC_WRITE | (update ? GENERIC_READ : 0);
    disposition = exclusive ? CREATE_NEW : OPEN_ALWAYS;
    flags |= (update ? _O_RDWR : _O_WRONLY) | _O_APPEND;
  } else {
    errno = EINVAL;
    return nullptr;
  }
  const std::wstring wide = widePath(path);
  HANDLE handle =
      CreateFileW(wide.c_str(), access, SHARE_ALL, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A folder is refused as "access denied"; say what it is, as opening one elsewhere does.
    const DWORD attributes = error == ERROR_ACCESS_DENIED ? GetFileAttributesW(wide.c_str()) : 0;
    const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    errno = folder ? EISDIR : errnoFromWindows(error);
    return nullptr;
  }
  return streamOnHandle(handle, flags, streamMode);
}

#endif

}  // namespace

FILE* openFile(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) {
    return nullptr;
  }
#ifdef _WIN32
  return openWideFile(path, mode);
#else
  return std::fopen(path, mode);
#endif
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

namespace {

constexpr int NAME_ATTEMPTS = 16;  // temporary names tried before giving up on a folder

// Writes the temporary name for sequence number sequence into name (TEMPORARY_NAME_LENGTH + 1 bytes):
// ".mv", the process id and the sequence number in fixed-width base 36, ".tmp".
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

unsigned nextSequence() {
  static std::atomic<unsigned> sequence{0};
  return sequence.fetch_add(1u);
}

// Where the last component of path starts; the folder part before it keeps its trailing separator (none
// for a bare name).
size_t nameStart(const char* path) {
  size_t start = 0;
  for (size_t i = 0; path[i] != '\0'; ++i) {
#ifdef _WIN32
    if (path[i] == '/' || path[i] == '\\' || path[i] == ':') {
#else
    if (path[i] == '/') {
#endif
      start = i + 1;
    }
  }
  return start;
}

void emptyPending(PendingFile& pending) {
  pending.file = nullptr;
  pending.kind = PENDING_NONE;
  pending.folder = -1;
  pending.slot = -1;
  pending.folderPath.clear();
  pending.temporaryName[0] = '\0';
  pending.deleteMarked = false;
}

bool fail(PendingFile& pending, int step, int errorNumber) {
  pending.failure.step = step;
  pending.failure.errorNumber = errorNumber;
#ifdef _WIN32
  errno = errorNumber;  // the Windows calls set no errno; callers that read it find the reason there too
#endif
  return false;
}

#ifndef _WIN32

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
  makeTemporaryName(pending.temporaryName, nextSequence());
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

// Closes what pending holds apart from its file and empties it.
void releasePending(PendingFile& pending) {
  if (pending.slot >= 0) {
    temporarySlots[pending.slot].state.store(SLOT_FREE);
  }
  if (pending.folder >= 0) {
    close(pending.folder);
  }
  emptyPending(pending);
}

void removeTemporary(PendingFile& pending) {
  if (pending.temporaryName[0] != '\0') {
    unlinkat(pending.folder, pending.temporaryName, 0);
    forgetTemporary(pending);
  }
}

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

#else  // _WIN32: named temporary files marked for deletion until they are renamed

constexpr int REPLACE_ATTEMPTS = 50;    // renames tried while another process holds the final file
constexpr DWORD REPLACE_PAUSE_MS = 20;  // between those attempts: about 1 s in all

void releasePending(PendingFile& pending) {
  emptyPending(pending);
}

// The temporary file after its stream is closed: a file marked for deletion is gone with its handle; one
// whose mark could not be set is removed by name.
void removeTemporary(PendingFile& pending) {
  if (pending.temporaryName[0] != '\0') {
    if (!pending.deleteMarked) {
      DeleteFileW(widePath((pending.folderPath + pending.temporaryName).c_str()).c_str());
    }
    pending.temporaryName[0] = '\0';
  }
  pending.deleteMarked = false;
}

// Sets or clears the delete-on-close mark of the file open through handle (which has DELETE access). Set,
// the system removes the file when its last handle closes, also when the process is ended from outside.
bool markForDeletion(HANDLE handle, bool remove) {
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof(disposition)) != 0;
}

// FILE_RENAME_INFO with the flags word of FileRenameInfoEx, which older headers do not declare.
struct RenameRequest {
  DWORD flags;  // FileRenameInfoEx: FILE_RENAME_FLAG_*; FileRenameInfo: ReplaceIfExists in the first byte
  HANDLE rootDirectory;
  DWORD fileNameLength;  // [bytes], without the terminating zero
  WCHAR fileName[1];
};
static_assert(offsetof(RenameRequest, fileName) == offsetof(FILE_RENAME_INFO, FileName),
              "RenameRequest mirrors FILE_RENAME_INFO");

constexpr DWORD RENAME_REPLACE_IF_EXISTS = 0x1;  // FILE_RENAME_FLAG_REPLACE_IF_EXISTS
constexpr DWORD RENAME_POSIX_SEMANTICS = 0x2;    // FILE_RENAME_FLAG_POSIX_SEMANTICS
// FileRenameInfoEx (Windows 10 1607 and later), declared by newer headers only.
constexpr FILE_INFO_BY_HANDLE_CLASS RENAME_INFO_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// Renames the file open through handle (with DELETE access) to target (a full path), replacing a file
// there. First with POSIX semantics, which also replace a file other processes have open with
// FILE_SHARE_DELETE (readers here do); where the system or file system has none (older Windows, FAT, wine),
// the classic rename. Returns 0 or the Windows error of the last call.
DWORD renameThroughHandle(HANDLE handle, const std::wstring& target) {
  const size_t nameBytes = target.size() * sizeof(WCHAR);
  const size_t size = offsetof(RenameRequest, fileName) + nameBytes + sizeof(WCHAR);
  std::vector<unsigned char> buffer(size + alignof(RenameRequest));
  void* start = buffer.data();
  size_t space = buffer.size();
  RenameRequest* request =
      static_cast<RenameRequest*>(std::align(alignof(RenameRequest), size, start, space));
  std::memset(request, 0, size);
  request->rootDirectory = nullptr;
  request->fileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(request->fileName, target.c_str(), nameBytes + sizeof(WCHAR));
  request->flags = RENAME_REPLACE_IF_EXISTS | RENAME_POSIX_SEMANTICS;
  if (SetFileInformationByHandle(handle, RENAME_INFO_EX, request, static_cast<DWORD>(size)) != 0) {
    return 0;
  }
  request->flags = 0;
  reinterpret_cast<FILE_RENAME_INFO*>(request)->ReplaceIfExists = TRUE;
  if (SetFileInformationByHandle(handle, FileRenameInfo, request, static_cast<DWORD>(size)) != 0) {
    return 0;
  }
  return GetLastError();
}

// Whether a failed rename may succeed later: the final file is held open by another process.
bool isInUse(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// How finalPath exists before it is written: 0 not at all or as a regular file (to be replaced), 1 a device
// or pipe (NUL, CON, a named pipe: written in place), -1 a folder.
int finalKind(const std::wstring& finalPath) {
  HANDLE probe = CreateFileW(finalPath.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    return 0;
  }
  const DWORD type = GetFileType(probe);
  BY_HANDLE_FILE_INFORMATION info;
  const bool folder = type == FILE_TYPE_DISK && GetFileInformationByHandle(probe, &info) != 0 &&
                      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  CloseHandle(probe);
  return folder ? -1 : type == FILE_TYPE_DISK ? 0 : 1;
}

#endif

}  // namespace

bool beginPendingFile(PendingFile& pending, const char* finalPath, int method) {
  emptyPending(pending);
  pending.failure = FileFailure();
  if (finalPath == nullptr || finalPath[0] == '\0') {
    return fail(pending, FILE_STEP_CREATE, 0);
  }
#ifndef _WIN32
  installSignalCleanup();
  struct stat info;
  if (stat(finalPath, &info) == 0 && !S_ISREG(info.st_mode)) {
    // A device or FIFO is written as it is; replacing it would put a regular file in its place.
    const int descriptor = open(finalPath, O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
      return fail(pending, FILE_STEP_CREATE, errno);
    }
    pending.file = fdopen(descriptor, "wb");
    if (pending.file == nullptr) {
      const int error = errno;
      close(descriptor);
      return fail(pending, FILE_STEP_CREATE, error);
    }
    pending.kind = PENDING_DIRECT;
    return true;
  }
  pending.folderPath.assign(finalPath, nameStart(finalPath));
  pending.folder = openFolder(pending.folderPath);
  if (pending.folder < 0) {
    const int error = errno;
    releasePending(pending);
    return fail(pending, FILE_STEP_CREATE, error);
  }
  claimSlot(pending);
#ifdef O_TMPFILE
  if (method == PENDING_UNNAMED_FIRST) {
    const int descriptor = openUnnamed(pending.folder);
    if (descriptor >= 0) {
      pending.file = fdopen(descriptor, "wb");
      if (pending.file != nullptr) {
        pending.kind = PENDING_UNNAMED;
        return true;
      }
      close(descriptor);
    }
    // No unnamed file here (another file system, say): the named path below gives the reason if it fails too.
  }
#else
  (void)method;
#endif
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
      removeTemporary(pending);
      break;
    }
    forgetTemporary(pending);
    if (error != EEXIST) {
      break;
    }
  }
  releasePending(pending);
  return fail(pending, FILE_STEP_CREATE, error);
#else
  (void)method;
  const std::wstring wideFinal = widePath(finalPath);
  const int existing = finalKind(wideFinal);
  if (existing < 0) {
    return fail(pending, FILE_STEP_CREATE, EISDIR);
  }
  if (existing > 0) {
    // A device or pipe is written as it is; replacing it is not possible anyway.
    HANDLE device = CreateFileW(wideFinal.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
      return fail(pending, FILE_STEP_CREATE, errnoFromWindows(GetLastError()));
    }
    pending.file = streamOnHandle(device, _O_WRONLY | _O_BINARY, "wb");
    if (pending.file == nullptr) {
      return fail(pending, FILE_STEP_CREATE, errno);
    }
    pending.kind = PENDING_DIRECT;
    return true;
  }
  pending.folderPath.assign(finalPath, nameStart(finalPath));
  int error = 0;
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    makeTemporaryName(pending.temporaryName, nextSequence());
    // CREATE_NEW: never an existing file. No share mode: nobody else opens it while it is written. DELETE
    // access for the mark and the rename.
    HANDLE handle =
        CreateFileW(widePath((pending.folderPath + pending.temporaryName).c_str()).c_str(),
                    GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD windowsError = GetLastError();
      pending.temporaryName[0] = '\0';
      error = errnoFromWindows(windowsError);
      if (windowsError == ERROR_FILE_EXISTS || windowsError == ERROR_ALREADY_EXISTS) {
        continue;
      }
      break;
    }
    // Marked at once, so that a run ended from outside (TerminateProcess) leaves no file behind. Where the
    // mark cannot be set the file is still written and removed by name on every failure.
    pending.deleteMarked = markForDeletion(handle, true);
    pending.file = streamOnHandle(handle, _O_WRONLY | _O_BINARY, "wb");
    if (pending.file == nullptr) {
      error = errno;
      removeTemporary(pending);
      break;
    }
    pending.kind = PENDING_NAMED;
    return true;
  }
  releasePending(pending);
  return fail(pending, FILE_STEP_CREATE, error);
#endif
}

bool commitPendingFile(PendingFile& pending, const char* finalPath) {
  if (pending.file == nullptr) {
    releasePending(pending);
    return fail(pending, pending.failure.step != FILE_STEP_NONE ? pending.failure.step : FILE_STEP_CREATE,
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
    removeTemporary(pending);
    releasePending(pending);
    return fail(pending, FILE_STEP_WRITE, writeError);
  }
  if (pending.kind == PENDING_DIRECT) {
    const bool closed = std::fclose(pending.file) == 0;
    const int closeError = errno;
    releasePending(pending);
    return closed || fail(pending, FILE_STEP_WRITE, closeError);
  }
  const char* finalName = finalPath + nameStart(finalPath);
#ifndef _WIN32
#ifdef O_TMPFILE
  if (pending.kind == PENDING_UNNAMED) {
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
      releasePending(pending);
      return closed || fail(pending, FILE_STEP_WRITE, closeError);
    }
    // linkat cannot replace a name, so the file gets a short name of its own first; from here to the rename
    // is the only time a temporary name exists.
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
    if (pending.temporaryName[0] == '\0') {
      std::fclose(pending.file);
      pending.file = nullptr;
      releasePending(pending);
      return fail(pending, FILE_STEP_REPLACE, linkError);
    }
    const bool renamed = renameat(pending.folder, pending.temporaryName, pending.folder, finalName) == 0;
    const int renameError = errno;
    if (!renamed) {
      removeTemporary(pending);
    }
    forgetTemporary(pending);
    // Everything has been flushed; a close that still fails is a write error, and the file it left is gone.
    const bool closed = std::fclose(pending.file) == 0;
    const int closeError = errno;
    pending.file = nullptr;
    if (renamed && !closed) {
      unlinkat(pending.folder, finalName, 0);
    }
    releasePending(pending);
    if (!renamed) {
      return fail(pending, FILE_STEP_REPLACE, renameError);
    }
    return closed || fail(pending, FILE_STEP_WRITE, closeError);
  }
#endif
  errno = 0;
  const bool closed = std::fclose(pending.file) == 0;
  const int closeError = errno;
  pending.file = nullptr;
  if (!closed) {
    removeTemporary(pending);
    releasePending(pending);
    return fail(pending, FILE_STEP_WRITE, closeError);
  }
  if (renameat(pending.folder, pending.temporaryName, pending.folder, finalName) != 0) {
    const int renameError = errno;
    removeTemporary(pending);
    releasePending(pending);
    return fail(pending, FILE_STEP_REPLACE, renameError);
  }
  forgetTemporary(pending);
  releasePending(pending);
  return true;
#else
  (void)finalName;
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(pending.file)));
  const std::wstring target = widePath(finalPath);
  DWORD windowsError = 0;
  for (int attempt = 0; attempt < REPLACE_ATTEMPTS; ++attempt) {
    if (attempt > 0) {
      Sleep(REPLACE_PAUSE_MS);
    }
    // The mark is cleared only for the rename itself (a file marked for deletion cannot be renamed), and
    // set again while waiting for another process to let go of the final file.
    if (pending.deleteMarked) {
      if (!markForDeletion(handle, false)) {
        windowsError = GetLastError();
        break;
      }
      pending.deleteMarked = false;
    }
    windowsError = renameThroughHandle(handle, target);
    if (windowsError == 0 || !isInUse(windowsError)) {
      break;
    }
    pending.deleteMarked = markForDeletion(handle, true);
  }
  if (windowsError != 0) {
    pending.deleteMarked = pending.deleteMarked || markForDeletion(handle, true);
    std::fclose(pending.file);
    pending.file = nullptr;
    removeTemporary(pending);
    releasePending(pending);
    return fail(pending, FILE_STEP_REPLACE, errnoFromWindows(windowsError));
  }
  pending.temporaryName[0] = '\0';
  // Everything has been flushed; a close that still fails is a write error, and the file it left is gone.
  errno = 0;
  const bool closed = std::fclose(pending.file) == 0;
  const int closeError = errno;
  pending.file = nullptr;
  if (!closed) {
    DeleteFileW(widePath(finalPath).c_str());
  }
  releasePending(pending);
  return closed || fail(pending, FILE_STEP_WRITE, closeError);
#endif
}

bool isSameFile(const char* firstPath, const char* secondPath) {
  if (firstPath == nullptr || secondPath == nullptr) {
    return false;
  }
#ifdef _WIN32
  // Windows has no inode numbers in stat: compare the volume and file index of the two files.
  auto identify = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE handle = CreateFileW(widePath(path.c_str()).c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      return false;
    }
    const bool known = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    return known;
  };
  auto sameIdentity = [](const BY_HANDLE_FILE_INFORMATION& first, const BY_HANDLE_FILE_INFORMATION& second) {
    return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
  };
  BY_HANDLE_FILE_INFORMATION first;
  BY_HANDLE_FILE_INFORMATION second;
  const bool firstExists = identify(firstPath, first);
  const bool secondExists = identify(secondPath, second);
  if (firstExists || secondExists) {
    return firstExists && secondExists && sameIdentity(first, second);
  }
  // Neither exists: the same name, in any case (names on Windows ignore it), in the same folder.
  const size_t firstStart = nameStart(firstPath);
  const size_t secondStart = nameStart(secondPath);
  const std::u16string firstName = utf16FromUtf8(firstPath + firstStart);
  const std::u16string secondName = utf16FromUtf8(secondPath + secondStart);
  const std::wstring firstWide(firstName.begin(), firstName.end());
  const std::wstring secondWide(secondName.begin(), secondName.end());
  if (CompareStringOrdinal(firstWide.c_str(), -1, secondWide.c_str(), -1, TRUE) != CSTR_EQUAL) {
    return false;
  }
  const std::string firstFolder = firstStart == 0 ? "." : std::string(firstPath, firstStart);
  const std::string secondFolder = secondStart == 0 ? "." : std::string(secondPath, secondStart);
  return identify(firstFolder, first) && identify(secondFolder, second) && sameIdentity(first, second);
#else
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
#endif
}

bool fileExists(const char* path) {
  if (path == nullptr) {
    return false;
  }
#ifdef _WIN32
  return GetFileAttributesW(widePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  struct stat info;
  return stat(path, &info) == 0;
#endif
}

void discardPendingFile(PendingFile& pending) {
  if (pending.file != nullptr) {
    std::fclose(pending.file);
    pending.file = nullptr;
  }
  removeTemporary(pending);
  releasePending(pending);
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
  if (GetFileAttributesExW(widePath(path).c_str(), GetFileExInfoStandard, &data) == 0) {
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

// ---- Sample locks

#include <chrono>
#include <thread>

#ifndef _WIN32
#include <sys/file.h>
#endif

namespace {

constexpr auto LOCK_POLL_INTERVAL = std::chrono::milliseconds(2);  // between tries while another holds it

#ifdef _WIN32
constexpr DWORD LOCK_OFFSET_HIGH = 0x40000000;  // the locked byte: offset 2^62, far past any sample's end
#endif

// One try: SAMPLE_LOCK_TAKEN, SAMPLE_LOCK_BUSY, or SAMPLE_LOCK_UNSUPPORTED for any other failure.
int tryLockOnce(SampleLock& lock) {
#ifdef _WIN32
  OVERLAPPED range = {};
  range.OffsetHigh = LOCK_OFFSET_HIGH;
  if (LockFileEx(static_cast<HANDLE>(lock.handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                 0, &range) != 0) {
    return SAMPLE_LOCK_TAKEN;
  }
  const DWORD error = GetLastError();
  return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? SAMPLE_LOCK_BUSY
                                                                    : SAMPLE_LOCK_UNSUPPORTED;
#else
  for (;;) {
    if (flock(lock.descriptor, LOCK_EX | LOCK_NB) == 0) {
      return SAMPLE_LOCK_TAKEN;
    }
    if (errno != EINTR) {
      return errno == EWOULDBLOCK ? SAMPLE_LOCK_BUSY : SAMPLE_LOCK_UNSUPPORTED;
    }
  }
#endif
}

void closeLockFile(SampleLock& lock) {
#ifdef _WIN32
  if (lock.handle != nullptr) {
    CloseHandle(static_cast<HANDLE>(lock.handle));
    lock.handle = nullptr;
  }
#else
  if (lock.descriptor >= 0) {
    close(lock.descriptor);
    lock.descriptor = -1;
  }
#endif
}

}  // namespace

int lockSample(SampleLock& lock, const char* path, int waitMilliseconds) {
  if (path == nullptr) {
    return SAMPLE_LOCK_UNSUPPORTED;
  }
#ifdef _WIN32
  const HANDLE handle = CreateFileW(widePath(path).c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return SAMPLE_LOCK_UNSUPPORTED;
  }
  lock.handle = handle;
#else
  int descriptor = -1;
  do {
    descriptor = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    return SAMPLE_LOCK_UNSUPPORTED;
  }
  lock.descriptor = descriptor;
#endif
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
  for (;;) {
    const int status = tryLockOnce(lock);
    if (status == SAMPLE_LOCK_TAKEN) {
      return status;
    }
    if (status == SAMPLE_LOCK_UNSUPPORTED || std::chrono::steady_clock::now() >= deadline) {
      closeLockFile(lock);
      return status;
    }
    std::this_thread::sleep_for(LOCK_POLL_INTERVAL);
  }
}

void unlockSample(SampleLock& lock) {
  closeLockFile(lock);  // closing releases the lock
}
