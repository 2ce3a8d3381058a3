#include "common/console.h"

#include <cstdarg>

FILE* consoleOut = stdout;

void consoleWrite(const char* text) {
  std::fputs(text, consoleOut);
}

void consoleLine(const char* text) {
  std::fputs(text, consoleOut);
  std::fputc('\n', consoleOut);
}

void consolePrintf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(consoleOut, format, arguments);
  va_end(arguments);
}
