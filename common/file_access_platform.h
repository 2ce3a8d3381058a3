#pragma once

#include <cstdint>
#include <cstdio>

#include "common/file_access.h"

// The seam between the parts of file access that are the same everywhere (common/file_access.cpp) and the
// system calls, which the build takes from common/file_access_posix.cpp or common/file_access_windows.cpp.
// Used by those three files only.

constexpr int NAME_ATTEMPTS = 16;  // temporary names tried before giving up on a folder

// ---- Shared by both systems (file_access.cpp)

// Writes the temporary name for sequence number sequence into name (TEMPORARY_NAME_LENGTH + 1 bytes):
// ".mv", the process id and the sequence number in fixed-width base 36, ".tmp".
void makeTemporaryName(char* name, unsigned sequence);

// The next temporary-name sequence number of this process (0, 1, 2, ...; safe from any thread).
unsigned nextTemporarySequence();

// Resets every field of pending but failure to its empty value; closes nothing.
void emptyPendingFile(PendingFile& pending);

// ---- Provided by the system's file

// The id of this process.
long currentProcessId();

// 64-bit position of file [bytes from its start], or -1 on failure.
int64_t filePosition(FILE* file);

// Moves the position of file to offset [bytes] from origin (SEEK_SET, SEEK_CUR, SEEK_END). Returns false on
// failure.
bool setFilePosition(FILE* file, int64_t offset, int origin);

// Records step and errorNumber in pending.failure (on Windows also in errno, as the system calls there set
// none). Returns false, for the caller to return.
bool failPendingFile(PendingFile& pending, int step, int errorNumber);

// Closes what pending holds apart from its file (the folder, the signal clean-up entry) and empties it.
void releasePendingFile(PendingFile& pending);

// Removes the temporary name, if pending has one (after the file is closed, on Windows), and forgets it.
void removePendingTemporary(PendingFile& pending);

// beginPendingFile after its checks: pending is empty and finalPath is neither nullptr nor "".
// Returns as beginPendingFile.
bool openPendingFile(PendingFile& pending, const char* finalPath, int method);

// commitPendingFile for a PENDING_UNNAMED or PENDING_NAMED file whose stream has been flushed without error:
// closes it and puts it under finalPath.
// Returns as commitPendingFile.
bool putPendingInPlace(PendingFile& pending, const char* finalPath);

// Opens the file at path for a sample lock into lock. Returns false (lock untouched) when it cannot be.
bool openSampleLockFile(SampleLock& lock, const char* path);

// One try at the lock on lock's open file. Returns SAMPLE_LOCK_TAKEN, SAMPLE_LOCK_BUSY, or
// SAMPLE_LOCK_UNSUPPORTED for any other failure.
int tryLockSampleOnce(SampleLock& lock);

// Closes lock's open file, which releases the lock; harmless on a lock that holds nothing.
void closeSampleLockFile(SampleLock& lock);
