#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Every file morvane reads or writes is opened here, so that a platform whose narrow file API cannot name
// every path (non-ASCII names on Windows) needs a change in this file only. Paths are byte strings as given
// on the command line.

// fopen with the usual mode letters; nullptr when the file cannot be opened (or path or mode is nullptr).
// The caller closes the file with fclose.
FILE* openFile(const char* path, const char* mode);

// Bytes between the current position of file and its end [bytes], or -1 when that cannot be known (the file
// cannot seek, a pipe say). The position is left where it was. 64-bit throughout, so files beyond 2 GiB are
// measured correctly where long is 32 bits.
int64_t remainingFileBytes(FILE* file);

// Moves the position of file count bytes forward (0 ... 2^64 - 1). A regular file may be moved past its end;
// the next read then finds the end of the file. A file that cannot seek is read forward instead, stopping at
// its end. Returns false when the position could not be moved (a read error, or a pipe that ended early).
bool skipFileBytes(FILE* file, uint64_t count);

// A file written under a temporary name in the folder of its final path and renamed into place when
// complete, so that readers (other processes, hosts that cache finished notes) see either the old file or
// the whole new one, never a part.
struct PendingFile {
  FILE* file = nullptr;       // open for binary writing; nullptr when it could not be created
  std::string temporaryPath;  // the name it is written under: finalPath + ".<process id>-<n>.tmp"
};

// Creates the temporary file beside finalPath (the name is unique to this process and call; an existing file
// is never opened). Returns false, with nothing left behind, when it cannot be created (the folder does not
// exist or cannot be written, finalPath is nullptr or empty); pending.file is then nullptr. On true the
// caller writes to pending.file and ends with commitPendingFile or discardPendingFile, which close it.
bool beginPendingFile(PendingFile& pending, const char* finalPath);

// Closes the file and renames it over finalPath (replacing an existing file). Returns false, and removes
// the temporary file, when any write, the close or the rename failed; finalPath is then untouched. In every
// case pending is left empty (file nullptr, temporaryPath empty).
bool commitPendingFile(PendingFile& pending, const char* finalPath);

// Closes and removes the temporary file without touching finalPath; pending is left empty. Harmless on an
// empty pending.
void discardPendingFile(PendingFile& pending);

// ---- Modification times

// The time the file at path was last modified, as a count that orders such times on this machine
// (nanoseconds since 1970 on POSIX systems, 100-nanosecond ticks since 1601 on Windows): compare it only
// with other results of this function. Returns false, with time untouched, when path is nullptr or the file
// cannot be queried (it does not exist, a folder on the way cannot be searched).
bool fileModificationTime(const char* path, int64_t& time);
