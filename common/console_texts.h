#pragma once

// Every text morvane prints. The Japanese ones are their Shift-JIS (code page 932) bytes; the readable
// UTF-8 copy of each stands beside it in CONSOLE_TEXTS, and a test decodes the bytes and compares.

struct ConsoleText {
  const char* bytes;     // as printed, code page 932
  const char* readable;  // the same text in UTF-8
};

extern const char TEXT_USAGE_TITLE[];
extern const char TEXT_USAGE_NOTICE[];
extern const char TEXT_USAGE_IS[];
extern const char TEXT_USAGE_COMMAND[];
extern const char TEXT_USAGE_OPTIONS[];
extern const char TEXT_USAGE_FLAGS[];
extern const char TEXT_USAGE_FLAG_N[];
extern const char TEXT_USAGE_FLAG_G[];
extern const char TEXT_USAGE_FLAG_T[];
extern const char TEXT_USAGE_FLAG_B[];
extern const char TEXT_USAGE_EXAMPLE[];
extern const char TEXT_RATE_RATIO[];
extern const char TEXT_FIXED[];
extern const char TEXT_END_BLANK[];
extern const char TEXT_VOLUME[];
extern const char TEXT_MODULATION[];
extern const char TEXT_NOTE_TARGET[];
extern const char TEXT_NO_STRETCH[];
extern const char TEXT_PITCH[];
extern const char TEXT_TIME[];
extern const char TEXT_LENGTH[];
extern const char TEXT_OUTPUT_TOO_LONG[];
extern const char TEXT_LOAD_ERROR[];
extern const char TEXT_FORMAT_16BIT_ERROR[];
extern const char TEXT_DONE[];
extern const char TEXT_WAVE_NOT_RIFF[];
extern const char TEXT_WAVE_NOT_WAVE[];
extern const char TEXT_WAVE_READ[];
extern const char TEXT_AIFF_OPEN_ERROR[];
extern const char TEXT_AIFF_NOT_FORM[];
extern const char TEXT_AIFF_NOT_AIFF[];
extern const char TEXT_AIFF_NOT_16BIT[];
extern const char TEXT_ANALYSIS_START[];
extern const char TEXT_ANALYSIS_PROGRESS[];
extern const char TEXT_REFINE_PROGRESS[];
extern const char TEXT_BEND_P_SPLIT[];
extern const char TEXT_BEND_Q_SPLIT[];
extern const char TEXT_BEND_SPLIT[];
extern const char TEXT_ENGINE_START[];
extern const char TEXT_ENGINE_PROGRESS[];
extern const char TEXT_FILTER_SETTINGS[];
extern const char TEXT_FILTER_START[];
extern const char TEXT_FILTER_PROGRESS[];
extern const char TEXT_BREATH[];
extern const char TEXT_FINAL_MIX[];
extern const char TEXT_VERSION[];         // "--version": the version text
extern const char TEXT_KERNELS[];         // "--version", after the version: the kernel set this run uses
extern const char TEXT_HELP_INTRO[];      // --help: what morvane is and the usage, with the version
extern const char TEXT_HELP_ARGUMENTS[];  // the arguments with their units
extern const char TEXT_HELP_FLAGS[];      // the flag rules and the table's head
// One flag: letter, expression, range, default, meaning, unit (TEXT_HELP_SWITCH: without the unit).
extern const char TEXT_HELP_FLAG[];
extern const char TEXT_HELP_SWITCH[];
extern const char TEXT_HELP_END[];  // the exit statuses and where the README is

// Diagnostics, printed on standard error (consoleErrorPrintf), one line each.
extern const char TEXT_LIST_NOT_STORED[];
extern const char TEXT_LIST_NOT_FITTING[];
extern const char TEXT_LIST_NOT_USABLE[];
extern const char TEXT_LIST_OLDER[];
extern const char TEXT_LIST_WAIT_ENDED[];
extern const char TEXT_REASON_UNKNOWN[];
extern const char TEXT_OUT_OF_MEMORY[];  // an allocation failed on some thread of the run
extern const char TEXT_OUTPUT_CREATE_ERROR[];
extern const char TEXT_OUTPUT_WRITE_ERROR[];
extern const char TEXT_OUTPUT_REPLACE_ERROR[];
extern const char TEXT_OUTPUT_IS_INPUT[];
extern const char TEXT_OUTPUT_IS_LIST[];
extern const char TEXT_SAMPLE_UNREADABLE[];
extern const char TEXT_SAMPLE_NOT_WAVE[];
extern const char TEXT_SAMPLE_NOT_AIFF[];
extern const char TEXT_SAMPLE_NO_DATA[];
extern const char TEXT_SAMPLE_AIFF_NOT_16BIT[];
extern const char TEXT_SAMPLE_NOT_16BIT[];
extern const char TEXT_SAMPLE_CHANNELS[];
extern const char TEXT_SAMPLE_RATE[];
extern const char TEXT_LIST_UNREADABLE[];

extern const ConsoleText CONSOLE_TEXTS[];
extern const int CONSOLE_TEXT_COUNT;
