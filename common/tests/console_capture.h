#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/console.h"

// Points consoleOut (or another console stream, consoleErrorOut say) at a memory stream for the lifetime of
// the object.
class ConsoleCapture {
 public:
  explicit ConsoleCapture(FILE*& target = consoleOut) : target_(target) {
    previous_ = target_;
    stream_ = open_memstream(&buffer_, &size_);
    target_ = stream_;
  }
  ~ConsoleCapture() {
    target_ = previous_;
    std::fclose(stream_);
    std::free(buffer_);
  }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  // Everything written so far.
  std::string text() {
    std::fflush(stream_);
    return std::string(buffer_, size_);
  }

 private:
  FILE*& target_;
  FILE* previous_ = nullptr;
  FILE* stream_ = nullptr;
  char* buffer_ = nullptr;
  size_t size_ = 0;
};
