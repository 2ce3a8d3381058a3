#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/console.h"
#include "common/tests/test_platform.h"

// Points consoleOut (or another console stream, consoleErrorOut say) at a memory stream for the lifetime of
// the object.
class ConsoleCapture {
 public:
  explicit ConsoleCapture(FILE*& target = consoleOut) : target_(target) {
    previous_ = target_;
    target_ = stream_.stream();
  }
  ~ConsoleCapture() {
    target_ = previous_;
  }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  // Everything written so far.
  std::string text() {
    return stream_.text();
  }

 private:
  FILE*& target_;
  FILE* previous_ = nullptr;
  MemoryStream stream_;
};
