#pragma once

#include <cstdio>
#include <string>

// Where every console text goes: stdout, unless a test points it at a memory stream.
extern FILE* consoleOut;

// Writes text as it stands.
void consoleWrite(const char* text);

// Writes text and one "\n" after it (a text that ends in "\n" therefore ends in an empty line).
void consoleLine(const char* text);

// printf-style output of one of the texts of common/console_texts.h.
void consolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The bytes that show path on standard output.
//   path: UTF-8, as every path inside morvane
// Returns on POSIX systems the path itself; on Windows the path in the console's output code page, or the
// ANSI code page when there is no console (a host reading a pipe): the bytes the narrow command line gave
// for names that code page covers; a character it cannot show becomes its default character ('?'), never a
// look-alike.
std::string consolePathText(const char* path);

// ---- Diagnostics

// Where the diagnostics go: stderr, unless a test points it at a memory stream. They never reach
// consoleOut, so standard output keeps its bytes whatever is reported here.
extern FILE* consoleErrorOut;

// printf-style output of one of the diagnostic texts of common/console_texts.h (each a whole line).
void consoleErrorPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- Quiet threads

// Turns consoleWrite, consoleLine and consolePrintf off (quiet true) or back on for the calling thread only;
// every thread starts with them on. A program that runs the readers and the analysis on worker threads
// (morvane-frq) keeps their progress texts off its console this way, while consoleOut stays one stream for
// the per-note program and the tests. The diagnostics (consoleErrorPrintf) are not affected.
void setConsoleQuietOnThisThread(bool quiet);

// Makes consoleWrite, consoleLine and consolePrintf append what they would write to text (not nullptr) or
// write to consoleOut again (nullptr), for the calling thread only; a quiet thread captures nothing. The
// driver holds back the lines of a note it may have to render again this way.
//   text: caller-owned, must outlive the capture
// Returns the capture the calling thread had (nullptr: none), for the caller to put back.
std::string* setConsoleCaptureOnThisThread(std::string* text);
