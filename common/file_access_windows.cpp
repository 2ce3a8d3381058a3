#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/file_access.h"
#include "common/file_access_platform.h"
#include "common/unicode_text.h"

// File access through the wide-character Windows calls: paths are turned from UTF-8 into full "\\?\" paths,
// files are opened with every share mode, and a pending file is a named temporary file marked for deletion
// until it is renamed into place through its handle.

namespace {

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

// What CreateFileW and the stream need for the fopen mode letters of openWideFile.
struct OpenRequest {
  DWORD access = 0;         // GENERIC_READ, GENERIC_WRITE
  DWORD disposition = 0;    // OPEN_EXISTING, CREATE_NEW, ...
  int flags = 0;            // the _open_osfhandle flags
  char streamMode[4] = {};  // the fdopen letters
};

// Reads fopen mode letters ("r", "w", "a", then any of "+", "b", "x") into request. Returns false for a
// mode that starts with another letter.
bool readOpenMode(const char* mode, OpenRequest& request) {
  const char kind = mode[0];
  bool update = false;
  bool binary = false;
  bool exclusive = false;
  request.streamMode[0] = kind;
  for (const char* letter = mode + 1; *letter != '\0'; ++letter) {
    update = update || *letter == '+';
    binary = binary || *letter == 'b';
    exclusive = exclusive || *letter == 'x';
  }
  size_t modeLength = 1;
  if (update) {
    request.streamMode[modeLength++] = '+';
  }
  request.streamMode[modeLength] = binary ? 'b' : 't';
  request.flags = binary ? _O_BINARY : _O_TEXT;
  if (kind == 'r') {
    request.access = GENERIC_READ | (update ? GENERIC_WRITE : 0);
    request.disposition = OPEN_EXISTING;
    request.flags |= update ? _O_RDWR : _O_RDONLY;
  } else if (kind == 'w') {
    request.access = GENERIC_WRITE | (update ? GENERIC_READ : 0);
    request.disposition = exclusive ? CREATE_NEW : CREATE_ALWAYS;
    request.flags |= update ? _O_RDWR : _O_WRONLY;
  } else if (kind == 'a') {
    request.access = GENERIC_WRITE | (update ? GENERIC_READ : 0);
    request.disposition = exclusive ? CREATE_NEW : OPEN_ALWAYS;
    request.flags |= (update ? _O_RDWR : _O_WRONLY) | _O_APPEND;
  } else {
    return false;
  }
  return true;
}

// fopen for a UTF-8 path: CreateFileW with every share mode, so that another process may read, replace or
// delete the file while it is open here (a list being replaced by a parallel run).
FILE* openWideFile(const char* path, const char* mode) {
  OpenRequest request;
  if (!readOpenMode(mode, request)) {
    errno = EINVAL;
    return nullptr;
  }
  const std::wstring wide = widePath(path);
  HANDLE handle = CreateFileW(wide.c_str(), request.access, SHARE_ALL, nullptr, request.disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A folder is refused as "access denied"; say what it is, as opening one elsewhere does.
    const DWORD attributes = error == ERROR_ACCESS_DENIED ? GetFileAttributesW(wide.c_str()) : 0;
    const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    errno = folder ? EISDIR : errnoFromWindows(error);
    return nullptr;
  }
  return streamOnHandle(handle, request.flags, request.streamMode);
}

// Where the last component of path starts; the folder part before it keeps its trailing separator (none
// for a bare name).
size_t nameStart(const char* path) {
  size_t start = 0;
  for (size_t i = 0; path[i] != '\0'; ++i) {
    if (path[i] == '/' || path[i] == '\\' || path[i] == ':') {
      start = i + 1;
    }
  }
  return start;
}

// ---- Pending files: named temporary files marked for deletion until they are renamed

constexpr int REPLACE_ATTEMPTS = 50;    // renames tried while another process holds the final file
constexpr DWORD REPLACE_PAUSE_MS = 20;  // between those attempts: about 1 s in all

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

// The existing device or pipe at wideFinal, opened for writing as pending.file (kind PENDING_DIRECT).
// Returns true, or false with the reason in pending.failure.
bool openDirect(PendingFile& pending, const std::wstring& wideFinal) {
  HANDLE device = CreateFileW(wideFinal.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (device == INVALID_HANDLE_VALUE) {
    return failPendingFile(pending, FILE_STEP_CREATE, errnoFromWindows(GetLastError()));
  }
  pending.file = streamOnHandle(device, _O_WRONLY | _O_BINARY, "wb");
  if (pending.file == nullptr) {
    return failPendingFile(pending, FILE_STEP_CREATE, errno);
  }
  pending.kind = PENDING_DIRECT;
  return true;
}

// A new file under a temporary name in pending.folderPath as pending.file (kind PENDING_NAMED), marked for
// deletion where the mark can be set. Returns true, or false with pending released and the reason in
// pending.failure.
bool openNamed(PendingFile& pending) {
  int error = 0;
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    makeTemporaryName(pending.temporaryName, nextTemporarySequence());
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
      removePendingTemporary(pending);
      break;
    }
    pending.kind = PENDING_NAMED;
    return true;
  }
  releasePendingFile(pending);
  return failPendingFile(pending, FILE_STEP_CREATE, error);
}

// Renames the pending file, open through handle, to target (a full path), tried REPLACE_ATTEMPTS times while
// another process holds the final file. Returns 0, or the Windows error of the last try; pending.deleteMarked
// says whether the mark is set.
DWORD renameWithRetries(PendingFile& pending, HANDLE handle, const std::wstring& target) {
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
  return windowsError;
}

// ---- Sample locks

constexpr DWORD LOCK_OFFSET_HIGH = 0x40000000;  // the locked byte: offset 2^62, far past any sample's end

}  // namespace

// ---- The seam with file_access.cpp

long currentProcessId() {
  return static_cast<long>(_getpid());
}

int64_t filePosition(FILE* file) {
  return static_cast<int64_t>(_ftelli64(file));
}

bool setFilePosition(FILE* file, int64_t offset, int origin) {
  return _fseeki64(file, offset, origin) == 0;
}

bool failPendingFile(PendingFile& pending, int step, int errorNumber) {
  pending.failure.step = step;
  pending.failure.errorNumber = errorNumber;
  errno = errorNumber;  // the Windows calls set no errno; callers that read it find the reason there too
  return false;
}

void releasePendingFile(PendingFile& pending) {
  emptyPendingFile(pending);
}

// The temporary file after its stream is closed: a file marked for deletion is gone with its handle; one
// whose mark could not be set is removed by name.
void removePendingTemporary(PendingFile& pending) {
  if (pending.temporaryName[0] != '\0') {
    if (!pending.deleteMarked) {
      DeleteFileW(widePath((pending.folderPath + pending.temporaryName).c_str()).c_str());
    }
    pending.temporaryName[0] = '\0';
  }
  pending.deleteMarked = false;
}

bool openPendingFile(PendingFile& pending, const char* finalPath, int method) {
  (void)method;
  const std::wstring wideFinal = widePath(finalPath);
  const int existing = finalKind(wideFinal);
  if (existing < 0) {
    return failPendingFile(pending, FILE_STEP_CREATE, EISDIR);
  }
  if (existing > 0) {
    // A device or pipe is written as it is; replacing it is not possible anyway.
    return openDirect(pending, wideFinal);
  }
  pending.folderPath.assign(finalPath, nameStart(finalPath));
  return openNamed(pending);
}

bool putPendingInPlace(PendingFile& pending, const char* finalPath) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(pending.file)));
  const DWORD windowsError = renameWithRetries(pending, handle, widePath(finalPath));
  if (windowsError != 0) {
    pending.deleteMarked = pending.deleteMarked || markForDeletion(handle, true);
    std::fclose(pending.file);
    pending.file = nullptr;
    removePendingTemporary(pending);
    releasePendingFile(pending);
    return failPendingFile(pending, FILE_STEP_REPLACE, errnoFromWindows(windowsError));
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
  releasePendingFile(pending);
  return closed || failPendingFile(pending, FILE_STEP_WRITE, closeError);
}

bool openSampleLockFile(SampleLock& lock, const char* path) {
  const HANDLE handle = CreateFileW(widePath(path).c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  lock.handle = handle;
  return true;
}

int tryLockSampleOnce(SampleLock& lock) {
  OVERLAPPED range = {};
  range.OffsetHigh = LOCK_OFFSET_HIGH;
  if (LockFileEx(static_cast<HANDLE>(lock.handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                 0, &range) != 0) {
    return SAMPLE_LOCK_TAKEN;
  }
  const DWORD error = GetLastError();
  return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? SAMPLE_LOCK_BUSY
                                                                    : SAMPLE_LOCK_UNSUPPORTED;
}

void closeSampleLockFile(SampleLock& lock) {
  if (lock.handle != nullptr) {
    CloseHandle(static_cast<HANDLE>(lock.handle));
    lock.handle = nullptr;
  }
}

// ---- The interface of file_access.h

FILE* openFile(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) {
    return nullptr;
  }
  return openWideFile(path, mode);
}

bool isSameFile(const char* firstPath, const char* secondPath) {
  if (firstPath == nullptr || secondPath == nullptr) {
    return false;
  }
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
}

bool fileExists(const char* path) {
  if (path == nullptr) {
    return false;
  }
  return GetFileAttributesW(widePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool fileModificationTime(const char* path, int64_t& time) {
  if (path == nullptr) {
    return false;
  }
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (GetFileAttributesExW(widePath(path).c_str(), GetFileExInfoStandard, &data) == 0) {
    return false;
  }
  time = static_cast<int64_t>((static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                              data.ftLastWriteTime.dwLowDateTime);
  return true;
}
