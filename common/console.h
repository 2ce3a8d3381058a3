#pragma once

#include <cstdio>

// Where every console text goes: stdout, unless a test points it at a memory stream.
extern FILE* consoleOut;

// Writes text as it stands.
void consoleWrite(const char* text);

// Writes text and one "\n" after it (a text that ends in "\n" therefore ends in an empty line).
void consoleLine(const char* text);

// printf-style output of one of the texts of common/console_texts.h.
void consolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where diagnostics go that are not part of the specified console output: stderr, unless a test points it
// elsewhere. Standard output keeps its bytes whatever is printed here.
extern FILE* consoleErr;

// printf-style output of one of the texts of common/console_texts.h to consoleErr.
void consoleErrorPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
