/*
 * Gives the fuzz targets a scratch folder for input files, a capture of console output and a
 * splitter from bytes to arguments. The folder is made by the first scratchPath call and removed
 * at exit. Captures share one set of variables, so each begin needs its end before the next begin.
 */
#include "fuzz/fuzz_support.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/console.h"

namespace {

std::string scratchFolder;
FILE* capture = nullptr;
char* captureBuffer = nullptr;
size_t captureSize = 0;
FILE* consoleBefore = nullptr;

std::vector<std::string> scratchNames() {
  std::vector<std::string> names;
  DIR* folder = opendir(scratchFolder.c_str());
  if (folder == nullptr) {
    return names;
  }
  while (const dirent* entry = readdir(folder)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  closedir(folder);
  // readdir promises no order; sorting makes listings comparable.
  std::sort(names.begin(), names.end());
  return names;
}

void removeScratchFolder() {
  for (const std::string& name : scratchNames()) {
    std::remove((scratchFolder + "/" + name).c_str());
  }
  // rmdir takes only an empty folder, so the files go first.
  rmdir(scratchFolder.c_str());
}

}  // namespace

std::string scratchPath(const char* name) {
  if (scratchFolder.empty()) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/morvane-fuzz-XXXXXX";
    // mkdtemp writes the final name over the X's, so the pattern has to be a writable string.
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    scratchFolder = pattern;
    std::atexit(removeScratchFolder);
  }
  return scratchFolder + "/" + name;
}

void writeScratchFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(file != nullptr);
  // An empty input may come with a null pointer, so nothing is written then.
  FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, file) == size);
  FUZZ_CHECK(std::fclose(file) == 0);
}

bool scratchFileExists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

std::string scratchFolderListing() {
  std::string listing;
  for (const std::string& name : scratchNames()) {
    listing += listing.empty() ? name : "\n" + name;
  }
  return listing;
}

void beginConsoleCapture() {
  capture = open_memstream(&captureBuffer, &captureSize);
  FUZZ_CHECK(capture != nullptr);
  consoleBefore = consoleOut;
  consoleOut = capture;
}

std::string endConsoleCapture() {
  // Restored before the close, so that consoleOut never refers to a closed stream.
  consoleOut = consoleBefore;
  // Buffer and size are final only after the close; the buffer is then ours to free.
  FUZZ_CHECK(std::fclose(capture) == 0);
  std::string text(captureBuffer, captureSize);
  std::free(captureBuffer);
  capture = nullptr;
  captureBuffer = nullptr;
  captureSize = 0;
  return text;
}

bool beginsWithText(const std::string& text, const char* prefix) {
  // The prefix may be a printf format, so only the part before its first '%' counts: "Rate %d"
  // matches any text starting with "Rate ".
  const char* end = std::strchr(prefix, '%');
  const size_t length = end != nullptr ? static_cast<size_t>(end - prefix) : std::strlen(prefix);
  return text.compare(0, length, prefix, length) == 0 && text.size() >= length;
}

int splitArguments(const uint8_t* data, size_t size, size_t maxArguments, std::vector<std::string>& texts,
                   std::vector<char*>& argv) {
  std::string text;
  // Names already in texts count towards the limit. The bytes a, 0, 0, b add "a", "" and "b".
  for (size_t i = 0; i < size && texts.size() < maxArguments; ++i) {
    if (data[i] == 0) {
      texts.push_back(text);
      text.clear();
    } else {
      text.push_back(static_cast<char>(data[i]));
    }
  }
  if (texts.size() < maxArguments) {
    texts.push_back(text);
  }
  argv.clear();
  // Pointers are taken only once texts is complete, since growing it can move the strings.
  for (std::string& argument : texts) {
    argv.push_back(argument.data());
  }
  const int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);
  return argc;
}
