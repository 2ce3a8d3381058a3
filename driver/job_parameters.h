#pragma once

// The parsed command line of one run and the values derived from it. Filled by readCommandLine and
// readJobLengths (driver/command_line.h); read by every later stage. Texts point into argv.
struct JobParameters {
  const char* inputPath = nullptr;   // argv[1]
  const char* outputPath = nullptr;  // argv[2]
  const char* pitchText = nullptr;   // argv[3]: a percent, a note name, or n and a scale index
  const char* flags = "L";           // argv[5], or "L" with fewer than 6 arguments
  bool inputIsAiff = false;          // the input path ends in ".aiff"
  int argumentCount = 0;             // argc, the program name included
  char** arguments = nullptr;        // argv; the pitch bend reads argv[12] onward

  double timePercent = 100.0;    // argv[4] [percent], > 0 (else 100); length_require may set it (then
                                 // also negative or +infinity, see timeRatio)
  double offsetMs = 0.0;         // argv[6] [ms]
  double lengthRequireMs = 0.0;  // argv[7] [ms]; 0 or less = no requirement
  double fixedLengthMs = 0.0;    // argv[8] [ms]
  double endBlankMs = 0.0;       // argv[9] [ms]
  double volumePercent = 100.0;  // argv[10] [percent]
  double modulation = 100.0;     // argv[11] [percent]
  int noteShift = 0;             // flag t [tenths of a semitone]

  int totalFrames = 0;              // frames of the loaded data [input frames], less the end blank
  double rateRatio = 1.0;           // input sample rate / 44100 [input frames per output sample]
  int offsetFrames = 0;             // [input frames], 0 ... totalFrames
  double fixedInputFrames = 0.0;    // [input frames]; 0 = no fixed part (set only from 128 frames on)
  double fixedOutputSamples = 0.0;  // fixedInputFrames / rateRatio [output samples]
  int inputFrames = 0;           // frames used after the offset [input frames], <= totalFrames - offsetFrames
  double timeRatio = 1.0;        // timePercent * 0.01, or exactly 1.0 [output per input duration], > 0;
                                 // with a required length and a fixed part past the used stretch
                                 // negative (the rest reads backwards) or +infinity (nothing stretchable:
                                 // the rest holds the end of the fixed part)
  double pitchPercent = 100.0;   // target relative to the average frequency [percent]
  double targetFrequency = 0.0;  // [Hz], |targetFrequency| <= MAX_TARGET_FREQUENCY
  int outputLength = 0;          // [output samples], 0 ... MAX_OUTPUT_SAMPLES
  double volumeGain = 1.0;       // volumePercent * 0.01
};

// Longest note morvane renders: 2 minutes of 44100 Hz output. A job whose length comes out longer is
// refused (no host asks for such a note; the bound keeps a mistyped number from allocating gigabytes).
constexpr int MAX_OUTPUT_SAMPLES = 44100 * 120;

// Largest magnitude of a target frequency [Hz]. A pitch text asking for more counts as no change: far beyond
// any pitch, the bound keeps the target times the largest bend (2^20) a finite number.
constexpr double MAX_TARGET_FREQUENCY = 1.0e300;
