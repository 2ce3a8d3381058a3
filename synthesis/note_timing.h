#pragma once

#include <cstdint>

#include "common/loaded_sample.h"  // SampleFormat

// The lengths and positions of one note, as the driver derives them from the command line and the loaded
// sample (driver/command_line.h readJobLengths); every stage reads them, none changes them.
struct NoteTiming {
  int totalFrames = 0;              // frames of the loaded data [input frames], less the end blank
  double rateRatio = 1.0;           // input sample rate / 44100 [input frames per output sample]
  int offsetFrames = 0;             // [input frames], 0 ... totalFrames
  double fixedInputFrames = 0.0;    // [input frames]; 0 = no fixed part (set only from 128 frames on)
  double fixedOutputSamples = 0.0;  // fixedInputFrames / rateRatio [output samples]
  int inputFrames = 0;           // frames used after the offset [input frames], <= totalFrames - offsetFrames
                                 // (a required length within the fixed part: up to the data's end)
  double timeRatio = 1.0;        // time percent * 0.01, or exactly 1.0 [output per input duration], > 0;
                                 // with a required length and a fixed part past the used stretch
                                 // negative (the rest reads backwards) or +infinity (nothing stretchable:
                                 // the rest holds the end of the fixed part)
  double targetFrequency = 0.0;  // [Hz], |targetFrequency| <= MAX_TARGET_FREQUENCY
  int outputLength = 0;          // [output samples], 0 ... MAX_OUTPUT_SAMPLES
  double modulation = 100.0;     // argv[11] [percent]: how much of the sample's own pitch movement is kept
};

// Longest note morvane renders: 2 minutes of 44100 Hz output. A job whose length comes out longer is
// refused (no host asks for such a note; the bound keeps a mistyped number from allocating gigabytes).
constexpr int MAX_OUTPUT_SAMPLES = 44100 * 120;

// Largest magnitude of a target frequency [Hz]. A pitch text asking for more counts as no change: far beyond
// any pitch, the bound keeps the target times the largest bend (2^20) a finite number.
constexpr double MAX_TARGET_FREQUENCY = 1.0e300;
