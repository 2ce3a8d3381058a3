#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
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

// A program started and not yet waited for, its standard output and standard error going to files.
struct StartedProgram {
  pid_t process = -1;
};

// Starts program with the arguments, each passed as it stands, standard output to outputPath and standard
// error to errorsPath. Returns false when it cannot be started.
inline bool startProgram(StartedProgram& started, const char* program,
                         const std::vector<std::string>& arguments, const std::string& outputPath,
                         const std::string& errorsPath) {
  std::vector<std::string> texts = {program};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> pointers;
  for (std::string& text : texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  started.process = fork();
  if (started.process == 0) {
    // Only async-signal-safe calls between fork and exec.
    const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int errors = open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (output < 0 || errors < 0 || dup2(output, 1) < 0 || dup2(errors, 2) < 0) {
      _exit(127);
    }
    execv(program, pointers.data());
    _exit(127);
  }
  return started.process > 0;
}

// Waits for a started program; its exit status as the host sees it, or -1.
inline int finishProgram(StartedProgram& started) {
  int status = 0;
  if (started.process <= 0 || waitpid(started.process, &status, 0) != started.process) {
    return -1;
  }
  started.process = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

// A program started and not yet waited for, its standard output and standard error going to files.
struct StartedProgram {
  HANDLE process = nullptr;
};

// Starts program with the arguments (UTF-8), each passed as it stands, standard output to outputPath and
// standard error to errorsPath. Returns false when it cannot be started.
inline bool startProgram(StartedProgram& started, const char* program,
                         const std::vector<std::string>& arguments, const std::string& outputPath,
                         const std::string& errorsPath) {
  std::wstring commandLine = commandLineQuoted(wideText(program));
  for (const std::string& argument : arguments) {
    commandLine.push_back(L' ');
    commandLine.append(commandLineQuoted(wideText(argument)));
  }
  SECURITY_ATTRIBUTES inherited = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE output =
      CreateFileW(wideText(outputPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                  &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE errors =
      CreateFileW(wideText(errorsPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                  &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output;
  startup.hStdError = errors;
  PROCESS_INFORMATION process = {};
  const BOOL created = output != INVALID_HANDLE_VALUE && errors != INVALID_HANDLE_VALUE &&
                       CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  for (HANDLE handle : {output, errors}) {
    if (handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
    }
  }
  if (!created) {
    return false;
  }
  CloseHandle(process.hThread);
  started.process = process.hProcess;
  return true;
}

// Waits for a started program; its exit status cut to 8 bits as on Linux, or -1.
inline int finishProgram(StartedProgram& started) {
  if (started.process == nullptr) {
    return -1;
  }
  WaitForSingleObject(started.process, INFINITE);
  DWORD code = 0;
  const BOOL known = GetExitCodeProcess(started.process, &code);
  CloseHandle(started.process);
  started.process = nullptr;
  return known ? static_cast<int>(code & 0xFF) : -1;
}
#endif

// Skips the current test on Windows, where what it checks does not exist (signals, shells, Unix file
// permissions and devices); the reason is shown with the skip.
#ifdef _WIN32
#define SKIP_ON_WINDOWS(reason) GTEST_SKIP() << (reason)
#else
#define SKIP_ON_WINDOWS(reason) static_cast<void>(0)
#endif
