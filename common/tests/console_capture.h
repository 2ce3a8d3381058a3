#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/console.h"

// Points consoleOut at a memory stream for the lifetime of the object.
class ConsoleCapture {
 public:
  ConsoleCapture() {
    previous_ = consoleOut;
    stream_ = open_memstream(&buffer_, &size_);
    consoleOut = stream_;
  }
  ~ConsoleCapture() {
    consoleOut = previous_;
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
  FILE* previous_ = nullptr;
  FILE* stream_ = nullptr;
  char* buffer_ = nullptr;
  size_t size_ = 0;
};
