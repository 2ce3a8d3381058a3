#pragma once

#include <cstdio>
#include <string>

// Every file morvane reads or writes is opened here, so that a platform whose narrow file API cannot name
// every path (non-ASCII names on Windows) needs a change in this file only. Paths are byte strings as given
// on the command line.

// fopen with the usual mode letters; nullptr when the file cannot be opened.
FILE* openFile(const char* path, const char* mode);

// A file written under a temporary name in the folder of its final path and renamed into place when
// complete, so that readers (other processes, hosts that cache finished notes) see either the old file or
// the whole new one, never a part.
struct PendingFile {
  FILE* file = nullptr;       // open for binary writing; nullptr when it could not be created
  std::string temporaryPath;  // the name it is written under
};

// Creates the temporary file beside finalPath (unique to this process). Returns false, with nothing left
// behind, when it cannot be created; pending.file is then nullptr.
bool beginPendingFile(PendingFile& pending, const char* finalPath);

// Closes the file and renames it over finalPath (replacing an existing file). Returns false, and removes
// the temporary file, when any write, the close or the rename failed; finalPath is then untouched.
bool commitPendingFile(PendingFile& pending, const char* finalPath);

// Closes and removes the temporary file without touching finalPath.
void discardPendingFile(PendingFile& pending);
