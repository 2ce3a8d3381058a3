#pragma once

#include "common/flags.h"
#include "synthesis/note_timing.h"

// The parsed command line of one run and the values derived from it. Filled by readCommandLine and
// readJobLengths (driver/command_line.h); the driver hands the stages timing and the records made from
// voiceFlags, never the texts. Texts point into argv.
struct JobParameters {
  const char* inputPath = nullptr;   // argv[1]
  const char* outputPath = nullptr;  // argv[2]
  const char* pitchText = nullptr;   // argv[3]: a percent, a note name, or n and a scale index
  const char* flags = "L";           // argv[5], or "L" with fewer than 6 arguments
  VoiceFlags voiceFlags;             // readVoiceFlags(flags)
  bool inputIsAiff = false;          // the input path ends in ".aiff"
  int argumentCount = 0;             // argc, the program name included
  char** arguments = nullptr;        // argv; the pitch bend reads argv[12] onward

  double timePercent = 100.0;    // argv[4] [percent], > 0 (else 100); length_require may set it (then
                                 // also negative or +infinity, see timing.timeRatio)
  double offsetMs = 0.0;         // argv[6] [ms]
  double lengthRequireMs = 0.0;  // argv[7] [ms]; 0 or less = no requirement
  double fixedLengthMs = 0.0;    // argv[8] [ms]
  double endBlankMs = 0.0;       // argv[9] [ms]
  double volumePercent = 100.0;  // argv[10] [percent]
  int noteShift = 0;             // flag t [tenths of a semitone]

  NoteTiming timing;            // lengths and positions of the note (timing.modulation: argv[11])
  double pitchPercent = 100.0;  // target relative to the average frequency [percent]
  double volumeGain = 1.0;      // volumePercent * 0.01
};
