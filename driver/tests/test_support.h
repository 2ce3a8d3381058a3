#pragma once

#include <sys/wait.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/console_texts.h"
#include "common/tests/console_capture.h"

// A console text with its numbers filled in, as consolePrintf writes it.
inline std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string formatText(const char* format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof(text), format, arguments);
  va_end(arguments);
  return text;
}

// An argument vector that owns its texts: argv[0] is "morvane", then the given arguments.
class ArgumentVector {
 public:
  explicit ArgumentVector(const std::vector<std::string>& arguments) {
    texts_.push_back("morvane");
    texts_.insert(texts_.end(), arguments.begin(), arguments.end());
    for (std::string& text : texts_) {
      pointers_.push_back(text.data());
    }
    pointers_.push_back(nullptr);
  }
  int argc() const {
    return static_cast<int>(texts_.size());
  }
  char** argv() {
    return pointers_.data();
  }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

// The usage text, every line of it in order.
inline std::string usageText() {
  const char* const texts[] = {TEXT_USAGE_TITLE,   TEXT_USAGE_NOTICE, TEXT_USAGE_IS,     TEXT_USAGE_COMMAND,
                               TEXT_USAGE_OPTIONS, TEXT_USAGE_FLAGS,  TEXT_USAGE_FLAG_N, TEXT_USAGE_FLAG_G,
                               TEXT_USAGE_FLAG_T,  TEXT_USAGE_FLAG_B, TEXT_USAGE_EXAMPLE};
  std::string text;
  for (const char* t : texts) {
    text += t;
  }
  return text;
}

// ---- Running programs

inline std::string shellQuoted(const std::string& text) {
  std::string quoted(1, '\'');
  for (char c : text) {
    if (c == '\'') {
      quoted.append("'\\''");
    } else {
      quoted.push_back(c);
    }
  }
  quoted.push_back('\'');
  return quoted;
}

struct RunResult {
  int status = -1;  // exit status as the host sees it (-1 reads as 255)
  std::string console;
};

// Runs a shell command line; its standard output and the exit status as the host sees it.
inline RunResult runShell(const std::string& command) {
  RunResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return result;
  }
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
    result.console.append(buffer, got);
  }
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Runs program with the arguments, each passed as it stands.
inline RunResult runProgram(const char* program, const std::vector<std::string>& arguments) {
  std::string command = shellQuoted(program);
  for (const std::string& argument : arguments) {
    command.push_back(' ');
    command.append(shellQuoted(argument));
  }
  return runShell(command);
}
