#pragma once

// What the tests need from the system, in one form for Linux and Windows: temporary folders, a memory
// stream standing in for a console, the null device.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <system_error>

// A new empty folder named prefix plus six random letters and digits (prefix usually starts with
// testing::TempDir()); "" when none could be made.
inline std::string makeTemporaryFolder(const std::string& prefix) {
  static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof(LETTERS)) - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < 6; ++i) {
      name.push_back(LETTERS[pick(random)]);
    }
    std::error_code error;
    if (std::filesystem::create_directory(name, error)) {
      return name;
    }
  }
  return std::string();
}

// The whole content of the file at path, or whenMissing when it cannot be opened.
inline std::string readFileBytes(const std::string& path, const std::string& whenMissing = std::string()) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return whenMissing;
  }
  std::string bytes;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) {
    bytes.append(buffer, got);
  }
  std::fclose(file);
  return bytes;
}

// The names of the entries of folder (without "." and ".."); empty when it cannot be read.
inline std::set<std::string> folderEntries(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    names.insert(entry->path().filename().string());
  }
  return names;
}

// The device that swallows whatever is written to it.
#ifdef _WIN32
inline constexpr const char NULL_DEVICE[] = "NUL";
#else
inline constexpr const char NULL_DEVICE[] = "/dev/null";
#endif

#ifdef _WIN32
// A new temporary file in the user's temporary folder, open for reading and writing and removed when closed
// (tmpfile() writes into the root of the drive, where a test may not create files, and its names collide
// between test processes run at once).
inline FILE* openTemporaryStream() {
  const std::string folder =
      makeTemporaryFolder((std::filesystem::temp_directory_path() / "stream").string());
  if (folder.empty()) {
    return nullptr;
  }
  const std::filesystem::path file = std::filesystem::path(folder) / "stream";
  FILE* stream = _wfopen(file.wstring().c_str(), L"w+bD");
  std::error_code error;
  std::filesystem::remove(folder, error);  // removed once the file is gone; harmless while it is there
  return stream;
}
#endif

// A writable stream that keeps what is written in memory (a temporary file removed on closing where the
// system has no memory streams); text() gives everything written since the start or the last clear().
class MemoryStream {
 public:
  MemoryStream() {
#ifdef _WIN32
    stream_ = openTemporaryStream();
#else
    stream_ = open_memstream(&buffer_, &size_);
#endif
  }
  ~MemoryStream() {
    if (stream_ != nullptr) {
      std::fclose(stream_);
    }
    std::free(buffer_);
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  FILE* stream() const {
    return stream_;
  }

  std::string text() {
    std::fflush(stream_);
#ifdef _WIN32
    const long end = std::ftell(stream_);
    std::string bytes(end > 0 ? static_cast<size_t>(end) : 0, '\0');
    std::rewind(stream_);
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), stream_);
    bytes.resize(got);
    std::fseek(stream_, 0, SEEK_END);
    return bytes;
#else
    return std::string(buffer_, size_);
#endif
  }

  // Starts again from nothing.
  void clear() {
#ifdef _WIN32
    // A shorter write after a rewind would leave the old tail in the file: start a new one.
    std::fclose(stream_);
    stream_ = openTemporaryStream();
#else
    std::rewind(stream_);
    std::fflush(stream_);
#endif
  }

 private:
  FILE* stream_ = nullptr;
  char* buffer_ = nullptr;
  size_t size_ = 0;
};
