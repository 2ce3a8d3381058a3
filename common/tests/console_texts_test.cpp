#include "common/console_texts.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <climits>
#include <cstring>
#include <string>

#include "common/console.h"
#include "common/tests/console_capture.h"

namespace {

// Decodes code page 932 bytes to UTF-8; returns false when iconv rejects them.
bool decodeCp932(const char* bytes, std::string& text) {
#ifdef _WIN32
  const int length = static_cast<int>(std::strlen(bytes));
  // MultiByteToWideChar reports 0 for a zero length, which the check below would take for a failed
  // conversion.
  if (length == 0) {
    text.clear();
    return true;
  }
  const int wideLength = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bytes, length, nullptr, 0);
  if (wideLength <= 0) {
    return false;
  }
  std::wstring wide(static_cast<size_t>(wideLength), L'\0');
  MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bytes, length, wide.data(), wideLength);
  const int utf8Length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
  text.assign(static_cast<size_t>(utf8Length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, text.data(), utf8Length, nullptr, nullptr);
  return true;
#else
  iconv_t converter = iconv_open("UTF-8", "CP932");
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    return false;
  }
  std::string input(bytes);
  // Four output bytes for each input byte are more than UTF-8 needs here, so the conversion cannot
  // stop for lack of room; the unused tail is cut off after it.
  std::string output(input.size() * 4 + 4, '\0');
  char* in = input.data();
  size_t inLeft = input.size();
  char* out = output.data();
  size_t outLeft = output.size();
  const size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
  iconv_close(converter);
  // Input left over means the text was not converted completely, which counts as a failure too.
  if (result == static_cast<size_t>(-1) || inLeft != 0) {
    return false;
  }
  output.resize(output.size() - outLeft);
  text = output;
  return true;
#endif
}

}  // namespace

TEST(ConsoleTexts, EveryEntryDecodesFromCp932ToItsReadableCopy) {
  ASSERT_GT(CONSOLE_TEXT_COUNT, 0);
#ifndef _WIN32
  // A C library without its code page modules (a cross toolchain's, run under an emulator) has no
  // converter at all; the bytes are the same on every target, and the native build checks them.
  const iconv_t probe = iconv_open("UTF-8", "CP932");
  if (probe == reinterpret_cast<iconv_t>(-1)) {
    GTEST_SKIP() << "no CP932 converter in this C library";
  }
  iconv_close(probe);
#endif
  for (int i = 0; i < CONSOLE_TEXT_COUNT; ++i) {
    SCOPED_TRACE(CONSOLE_TEXTS[i].readable);
    std::string decoded;
    ASSERT_TRUE(decodeCp932(CONSOLE_TEXTS[i].bytes, decoded));
    EXPECT_EQ(decoded, CONSOLE_TEXTS[i].readable);
  }
}

TEST(Console, LineAddsOneLineEndAfterTheStoredText) {
  ConsoleCapture console;
  consoleLine(TEXT_FORMAT_16BIT_ERROR);
  consoleWrite("a");
  consolePrintf(TEXT_WAVE_READ, 2000);
  // Two line ends follow the first message, its own and the one consoleLine adds. consoleWrite
  // adds none, so "a" runs straight into "read=2000".
  EXPECT_EQ(console.text(), "file format error.(16 bit only.\n\naread=2000\n");
}

TEST(Console, FormattedLinesMatchPrintf) {
  struct Case {
    const char* format;
    int first;
    int second;
  };
  // The progress lines (only %d, formatted by hand) and a line for the general formatter.
  const Case cases[] = {
      {TEXT_ENGINE_PROGRESS, 0, 0},
      {TEXT_FILTER_PROGRESS, 172, -3},
      {TEXT_ANALYSIS_PROGRESS, INT_MAX, INT_MIN},
      {"%d%d%%d", -7, 1000000},
      {"%5d|%d", 42, -42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // A new capture for each case starts empty, so the text compared below holds this case's
    // output alone.
    ConsoleCapture console;
    consolePrintf(c.format, c.first, c.second);
    char expected[128];
    std::snprintf(expected, sizeof(expected), c.format, c.first, c.second);
    EXPECT_EQ(console.text(), expected);
  }
}
