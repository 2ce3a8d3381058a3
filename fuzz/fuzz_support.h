#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// Shared by the fuzz targets: a scratch folder of the process, files written into it, and the console caught
// in memory so that a target can check what a reader printed.

// A guarantee of the code under test: on failure the process aborts, and the fuzzer reports the input with
// the stack of this line.
#define FUZZ_CHECK(condition) \
  do {                        \
    if (!(condition)) {       \
      std::abort();           \
    }                         \
  } while (false)

// The path of name inside this process's scratch folder (created on first use under $TMPDIR or /tmp,
// removed with its files when the process exits).
std::string scratchPath(const char* name);

// Replaces the file at path with size bytes of data.
void writeScratchFile(const std::string& path, const uint8_t* data, size_t size);

// Whether a file exists at path.
bool scratchFileExists(const std::string& path);

// The names of the files in the scratch folder, sorted, joined by '\n'.
std::string scratchFolderListing();

// From beginConsoleCapture() to endConsoleCapture() every console text goes to memory;
// endConsoleCapture() returns it and points the console back at where it was.
void beginConsoleCapture();
std::string endConsoleCapture();

// Whether text begins with prefix, or with prefix up to its first '%' (the part a format fixes).
bool beginsWithText(const std::string& text, const char* prefix);

// An argument vector from fuzz bytes: texts (holding the leading arguments on entry) gets the texts of
// data[0 ... size-1] separated by zero bytes, up to maxArguments texts in all; argv is filled with pointers
// into texts and a final nullptr. Returns argc.
int splitArguments(const uint8_t* data, size_t size, size_t maxArguments, std::vector<std::string>& texts,
                   std::vector<char*>& argv);
