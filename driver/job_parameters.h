#pragma once

#include "common/flags.h"
#include "synthesis/note_timing.h"

// The parsed command line of one run and the values derived from it. readCommandLine
// (driver/command_line.h) reads every argument slot once into the fields up to bendCount; readJobLengths
// derives the rest from those fields and the loaded sample. The driver hands the stages timing and the
// records made from voiceFlags, never the texts. Texts point into argv, which outlives the job.
// A slot the command line does not reach (argc decides) leaves its field at the preset given here.
struct JobParameters {
  const char* inputPath = nullptr;      // argv[1]
  const char* outputPath = nullptr;     // argv[2]
  const char* pitchText = nullptr;      // argv[3]: a percent, a note name, or n and a scale index
  double requestedTimePercent = 100.0;  // argv[4] [percent], > 0: one that does not read, zero or negative
                                        // gives 100
  const char* flags = "L";              // argv[5], or "L" with fewer than 6 arguments
  VoiceFlags voiceFlags;                // readVoiceFlags(flags)
  bool inputIsAiff = false;             // the input path ends in ".aiff"
  bool lengthsGiven = false;            // argv[6] and argv[7] exist (8 or more arguments)
  double offsetMs = 0.0;             // argv[6] [ms], held to +-MAX_ARGUMENT_MS; read only with lengthsGiven
  double lengthRequireMs = 0.0;      // argv[7] [ms], held likewise; 0 or less = no requirement
  double fixedLengthMs = 0.0;        // argv[8] [ms], held likewise; missing = 0, no fixed part
  bool endBlankGiven = false;        // argv[9] exists
  double endBlankMs = 0.0;           // argv[9] [ms], held likewise
  bool volumeGiven = false;          // argv[10] exists
  double volumePercent = 100.0;      // argv[10] [percent]; 1 when it does not read
  bool modulationGiven = false;      // argv[11] exists
  double modulationPercent = 100.0;  // argv[11] [percent]; 100 when it does not read
  const char* const* bendTexts = nullptr;  // argv[12 ... argc-1], the pitch bend; null when bendCount is 0
  int bendCount = 0;                       // argc - 12, or 0 with fewer than 13 arguments

  double timePercent = 100.0;   // [percent] in effect: requestedTimePercent, or the one a required length
                                // needs (then also negative or +infinity, see timing.timeRatio)
  int noteShift = 0;            // flag t [tenths of a semitone]
  NoteTiming timing;            // lengths and positions of the note (timing.modulation: modulationPercent)
  double pitchPercent = 100.0;  // target relative to the average frequency [percent]
  double volumeGain = 1.0;      // volumePercent * 0.01, or 1 without volumeGiven
};
