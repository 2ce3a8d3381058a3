#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Every file morvane reads or writes is opened here. Paths are byte strings as given on the command line:
// on Windows UTF-8 (the driver converts the wide command line once), turned into UTF-16 here for the
// wide-character calls, as full paths with the "\\?\" prefix so that paths of more than 260 characters
// work without the long-path setting of the system.

// fopen with the usual mode letters. On Windows the file is opened with every share mode, so that another
// process may read it, replace it (a parallel run storing a list) or delete it meanwhile.
// Returns the open file, which the caller closes with fclose, or nullptr when it cannot be opened (or path
// or mode is nullptr).
FILE* openFile(const char* path, const char* mode);

// Bytes between the current position of file and its end. The position is left where it was. 64-bit
// throughout, so files beyond 2 GiB are measured correctly where long is 32 bits.
// Returns the count [bytes, >= 0], or -1 when it cannot be known (the file cannot seek, a pipe say).
int64_t remainingFileBytes(FILE* file);

// Moves the position of file forward.
//   count: [bytes, 0 ... 2^64 - 1]; a regular file may be moved past its end (the next read then finds the
//     end of the file); a file that cannot seek is read forward instead, stopping at its end
// Returns true, or false when the position could not be moved (a read error, or a pipe that ended early).
bool skipFileBytes(FILE* file, uint64_t count);

// Steps of writing a file, as FileFailure names the one that failed.
enum FileStep {
  FILE_STEP_NONE = 0,     // nothing failed
  FILE_STEP_CREATE = 1,   // the file could not be created (or, for a device or FIFO, opened)
  FILE_STEP_WRITE = 2,    // a write, the flush or the close failed (disk full, file size limit, ...)
  FILE_STEP_REPLACE = 3,  // the finished file could not be put under its final name
};

// Why a file could not be written: the step and the errno value of the call that failed (0 when the failure
// was not a system call's, e.g. an empty path).
struct FileFailure {
  int step = FILE_STEP_NONE;
  int errorNumber = 0;
};

// How beginPendingFile creates the file. PENDING_UNNAMED_FIRST is what every caller uses; PENDING_NAMED_ONLY
// forces the named temporary file, the path used where the system or the file system has no unnamed files,
// so that path can be tested on any machine.
enum PendingMethod { PENDING_UNNAMED_FIRST = 0, PENDING_NAMED_ONLY = 1 };

// How a PendingFile is being written.
enum PendingKind {
  PENDING_NONE = 0,     // nothing open
  PENDING_UNNAMED = 1,  // an unnamed file in the final folder, linked to a temporary name only at commit
  PENDING_NAMED = 2,    // a file under a temporary name in the final folder from the start
  PENDING_DIRECT = 3,   // the final path itself (an existing device or FIFO, which is written, not replaced)
};

// Longest temporary name beside a final file [bytes, without the terminating zero]. Every temporary name is
// ".mv" + 6 base-36 digits of the process id + 3 base-36 digits of a counter + ".tmp", whatever the length
// of the final name, so any final name the system accepts leaves room for it in the same folder.
constexpr int TEMPORARY_NAME_LENGTH = 16;

// A file written beside its final path and renamed into place when complete, so that readers (other
// processes, hosts that cache finished notes) see either the old file or the whole new one, never a part.
// Where the system has unnamed files (Linux O_TMPFILE), nothing is named while the data is written: commit
// links the file to a short temporary name and renames that over the final path. Elsewhere the file is
// written under the short temporary name. While a temporary name exists, SIGHUP, SIGINT, SIGPIPE and SIGTERM
// remove it before the signal ends the process as it would have (SIGKILL cannot be caught: killed between
// the link and the rename, the one temporary name stays). Every beginPendingFile sets SIGXFSZ to be
// ignored, so a file size limit shows as a failed write instead of ending the process.
// On Windows the named temporary file is opened without sharing and marked for deletion through its handle
// at once, so the system removes it however the process ends (TerminateProcess included); commit clears
// the mark and renames the file through the same handle. A final file another process holds open is
// retried for about a second before the replace fails.
struct PendingFile {
  FILE* file = nullptr;     // open for binary writing; nullptr when nothing is open
  int kind = PENDING_NONE;  // a PendingKind
  int folder = -1;          // descriptor of the final path's folder (not on Windows), -1 when none
  int slot = -1;            // the signal clean-up entry holding the temporary name, -1 when none
  std::string folderPath;   // the final path's folder as given, with its trailing separator, or ""
  char temporaryName[TEMPORARY_NAME_LENGTH + 1] = {};  // the temporary name in that folder, or ""
  bool deleteMarked = false;  // Windows: the open temporary file is marked for deletion when closed
  FileFailure failure;        // why the last begin or commit failed; kept when pending is emptied
};

// Starts writing the file that is to appear under finalPath.
//   pending: filled here; on true the caller writes to pending.file and ends with commitPendingFile or
//     discardPendingFile, which close it
//   finalPath: when it exists and, after following links, is not a regular file (a device such as
//     /dev/null, a FIFO), it is opened for writing as it is (kind PENDING_DIRECT) and never replaced; a
//     folder fails here. Otherwise an unnamed file in its folder (PENDING_UNNAMED, with PENDING_UNNAMED_FIRST
//     where the system has one), else a new file under a temporary name of TEMPORARY_NAME_LENGTH bytes at
//     most in that folder (PENDING_NAMED; the name is unique to this process and call; an existing file is
//     never opened)
//   method: a PendingMethod
// Returns true, or false with nothing left behind and pending.failure saying why (step FILE_STEP_CREATE)
// when it cannot be created: the folder does not exist or cannot be written, finalPath is nullptr or empty
// (error number 0), a device cannot be opened.
bool beginPendingFile(PendingFile& pending, const char* finalPath, int method = PENDING_UNNAMED_FIRST);

// Closes the file and puts it under finalPath, replacing an existing file or link; a device or FIFO has
// simply been written.
//   pending: in every case closed and left empty apart from pending.failure
//   finalPath: the same path as given to beginPendingFile
// Returns true, or false with pending.failure saying why when any write, the flush, the close or the rename
// failed; the temporary file is then gone and finalPath untouched (a device keeps what reached it).
bool commitPendingFile(PendingFile& pending, const char* finalPath);

// Identity of two paths.
// Returns true when both name one existing file (the same file after following links, also through a hard
// link or another spelling of the path), or when neither exists and both name the same entry of one existing
// folder (on Windows the names compared without regard to case, as the system does); false otherwise, also
// when either path is nullptr.
bool isSameFile(const char* firstPath, const char* secondPath);

// Returns whether path names an existing file of any kind (after following links); false for nullptr.
bool fileExists(const char* path);

// Closes and removes the temporary file without touching finalPath; pending is left empty. Harmless on an
// empty pending.
void discardPendingFile(PendingFile& pending);

// ---- Modification times

// The time the file at path was last modified.
//   time: a count that orders such times on this machine (nanoseconds since 1970 on POSIX systems,
//     100-nanosecond ticks since 1601 on Windows): compare it only with other results of this function
// Returns true, or false with time untouched when path is nullptr or the file cannot be queried (it does not
// exist, a folder on the way cannot be searched).
bool fileModificationTime(const char* path, int64_t& time);

// ---- Sample locks

// An advisory lock on a sample file, held while one process analyses the sample, so that other processes
// wait for its list instead of analysing too. It lives on the sample's open file itself (no lock file): on
// POSIX systems flock on a descriptor opened for reading, on Windows LockFileEx on one byte far past the end
// of the file (readers of the sample are never blocked). The system releases it when the descriptor or
// handle closes, so also however the process ends. Two locks of one process on one file exclude each other
// too (each has its own open file).
struct SampleLock {
  int descriptor = -1;     // POSIX: the open sample, -1 when none
  void* handle = nullptr;  // Windows: the open sample's HANDLE, nullptr when none
};

enum SampleLockStatus {
  SAMPLE_LOCK_TAKEN = 0,        // the lock is held; release it with unlockSample
  SAMPLE_LOCK_BUSY = 1,         // another open file still held it when the wait ended; nothing is held
  SAMPLE_LOCK_UNSUPPORTED = 2,  // the file cannot be opened or locked there (a file system without locks,
                                // a nullptr path); nothing is held
};

// Takes the lock on the file at path.
//   lock: must not hold a lock already
//   waitMilliseconds: longest wait while another open file holds it [ms, >= 0; 0 = one try], looking again
//     every few milliseconds
// Returns a SampleLockStatus.
int lockSample(SampleLock& lock, const char* path, int waitMilliseconds);

// Releases the lock and closes the file; harmless on a lock that holds nothing.
void unlockSample(SampleLock& lock);
