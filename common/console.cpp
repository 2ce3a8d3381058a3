#include "common/console.h"

#include <cstdarg>
#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include "common/unicode_text.h"
#endif

FILE* consoleOut = stdout;

namespace {

thread_local bool quietThread = false;             // see setConsoleQuietOnThisThread
thread_local std::string* capturedText = nullptr;  // see setConsoleCaptureOnThisThread

// Writes count bytes to consoleOut, or appends them to the calling thread's capture.
void emit(const char* bytes, size_t count) {
  if (capturedText != nullptr) {
    capturedText->append(bytes, count);
  } else {
    std::fwrite(bytes, 1, count, consoleOut);
  }
}

}  // namespace

void consoleWrite(const char* text) {
  if (quietThread) {
    return;
  }
  emit(text, std::strlen(text));
}

void consoleLine(const char* text) {
  if (quietThread) {
    return;
  }
  emit(text, std::strlen(text));
  emit("\n", 1);
}

namespace {

constexpr size_t INTEGER_LINE_SIZE = 256;
constexpr size_t INTEGER_DIGITS = 11;  // "-2147483648"

// Whether format holds no conversion but %d and fits INTEGER_LINE_SIZE with every number at its longest.
bool onlyIntegers(const char* format) {
  size_t length = 0;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p == '%') {
      if (p[1] != 'd') {
        return false;
      }
      ++p;
      length += INTEGER_DIGITS;
    } else {
      ++length;
    }
  }
  return length < INTEGER_LINE_SIZE;
}

// Appends value in decimal, as "%d" writes it.
char* appendInteger(char* out, int value) {
  unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  char digits[INTEGER_DIGITS];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10u);
    magnitude /= 10u;
  } while (magnitude != 0u);
  if (value < 0) {
    *out++ = '-';
  }
  while (count > 0) {
    *out++ = digits[--count];
  }
  return out;
}

}  // namespace

// The progress lines, printed hundreds of times per note, hold only %d conversions: those are formatted
// here, without the general formatter.
void consolePrintf(const char* format, ...) {
  if (quietThread) {
    return;
  }
  va_list arguments;
  va_start(arguments, format);
  if (onlyIntegers(format)) {
    char line[INTEGER_LINE_SIZE];
    char* out = line;
    for (const char* p = format; *p != '\0'; ++p) {
      if (*p == '%') {
        out = appendInteger(out, va_arg(arguments, int));
        ++p;
      } else {
        *out++ = *p;
      }
    }
    emit(line, static_cast<size_t>(out - line));
  } else if (capturedText != nullptr) {
    va_list measure;
    va_copy(measure, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length > 0) {
      std::string text(static_cast<size_t>(length) + 1, '\0');
      std::vsnprintf(text.data(), text.size(), format, arguments);
      capturedText->append(text.data(), static_cast<size_t>(length));
    }
  } else {
    std::vfprintf(consoleOut, format, arguments);
  }
  va_end(arguments);
}

std::string consolePathText(const char* path) {
  if (path == nullptr) {
    return std::string();
  }
#ifdef _WIN32
  const std::u16string units = utf16FromUtf8(path);
  const std::wstring wide(units.begin(), units.end());
  if (wide.empty()) {
    return std::string();
  }
  UINT codePage = GetConsoleOutputCP();
  if (codePage == 0) {
    codePage = GetACP();
  }
  // The UTF-8 and some other code pages take no flags; those get the conversion without them.
  for (DWORD flags : {static_cast<DWORD>(WC_NO_BEST_FIT_CHARS), static_cast<DWORD>(0)}) {
    const int length = static_cast<int>(wide.size());
    const int needed =
        WideCharToMultiByte(codePage, flags, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed > 0) {
      std::string text(static_cast<size_t>(needed), '\0');
      if (WideCharToMultiByte(codePage, flags, wide.data(), length, text.data(), needed, nullptr, nullptr) ==
          needed) {
        return text;
      }
    }
  }
  return std::string(path);  // a code page the system cannot convert to
#else
  return std::string(path);
#endif
}

// ---- Diagnostics

FILE* consoleErrorOut = stderr;

void consoleErrorPrintf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(consoleErrorOut, format, arguments);
  va_end(arguments);
}

// ---- Quiet threads

void setConsoleQuietOnThisThread(bool quiet) {
  quietThread = quiet;
}

std::string* setConsoleCaptureOnThisThread(std::string* text) {
  std::string* previous = capturedText;
  capturedText = text;
  return previous;
}
