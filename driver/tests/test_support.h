#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#endif

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/console_texts.h"
#include "common/tests/console_capture.h"
#include "common/tests/test_platform.h"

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

#ifndef _WIN32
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

// Runs program with the arguments, each passed as it stands; standard error goes to the file errorsPath
// when one is given.
inline RunResult runProgram(const char* program, const std::vector<std::string>& arguments,
                            const std::string& errorsPath = "") {
  std::string command = shellQuoted(program);
  for (const std::string& argument : arguments) {
    command.push_back(' ');
    command.append(shellQuoted(argument));
  }
  if (!errorsPath.empty()) {
    command.append(" 2>").append(shellQuoted(errorsPath));
  }
  return runShell(command);
}
#else
inline std::wstring wideText(const std::string& text) {
  if (text.empty()) {
    return std::wstring();
  }
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

// One argument quoted so the C runtime's command line parser gives it back unchanged.
inline std::wstring commandLineQuoted(const std::wstring& text) {
  std::wstring quoted(1, L'"');
  size_t backslashes = 0;
  for (wchar_t c : text) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(2 * backslashes, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

// Runs program with the arguments (UTF-8), each passed as it stands; standard error goes to the file
// errorsPath when one is given. The exit status is cut to 8 bits as on Linux, so -1 reads as 255 here too.
inline RunResult runProgram(const char* program, const std::vector<std::string>& arguments,
                            const std::string& errorsPath = "") {
  RunResult result;
  std::wstring commandLine = commandLineQuoted(wideText(program));
  for (const std::string& argument : arguments) {
    commandLine.push_back(L' ');
    commandLine.append(commandLineQuoted(wideText(argument)));
  }
  SECURITY_ATTRIBUTES inherited = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherited, 0)) {
    return result;
  }
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE errors = INVALID_HANDLE_VALUE;
  if (!errorsPath.empty()) {
    errors = CreateFileW(wideText(errorsPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                         &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = errors != INVALID_HANDLE_VALUE ? errors : GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  CloseHandle(writeEnd);
  if (errors != INVALID_HANDLE_VALUE) {
    CloseHandle(errors);
  }
  if (started) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
      result.console.append(buffer, got);
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    result.status = static_cast<int>(code & 0xFF);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  CloseHandle(readEnd);
  return result;
}
#endif

// Skips the current test on Windows, where what it checks does not exist (signals, shells, Unix file
// permissions and devices); the reason is shown with the skip.
#ifdef _WIN32
#define SKIP_ON_WINDOWS(reason) GTEST_SKIP() << (reason)
#else
#define SKIP_ON_WINDOWS(reason) static_cast<void>(0)
#endif
