#pragma once

#include <cstdint>

#include "audio_io/wave_format.h"
#include "common/loaded_sample.h"

// Loading a voice sample for both programs: the per-note program (driver/pipeline.h) and the voicebank tool
// (voicebank/voicebank.h) load with this one function and map its status to their own texts (the program to
// console lines, driver/input_report.h; the tool to reasons).

// Sample rates both programs accept [Hz]. Below 1102 Hz the frequency analysis has no room for its lowest
// frequency; above 768000 Hz no voice sample is recorded.
constexpr uint32_t MIN_INPUT_SAMPLE_RATE = 1102;
constexpr uint32_t MAX_INPUT_SAMPLE_RATE = 768000;

// Why a sample did not load, the first that applies.
enum SampleLoadStatus {
  SAMPLE_LOADED = 0,
  SAMPLE_UNREADABLE = 1,      // the file cannot be opened or read (systemError says why)
  SAMPLE_NOT_WAVE = 2,        // a WAV name whose first 12 bytes are not "RIFF" size "WAVE"
  SAMPLE_NOT_AIFF = 3,        // an AIFF name whose first 12 bytes are not "FORM" size "AIFF"
  SAMPLE_AIFF_NOT_16BIT = 4,  // AIFF with a good header that the reader refused: a sample size not 16
  SAMPLE_NO_DATA = 5,         // no complete sound data (or no channel, for AIFF), or more than is held
  SAMPLE_NOT_16BIT = 6,       // read, but fileFormat.bitsPerSample is not 16
  SAMPLE_BAD_CHANNELS = 7,    // read, but no channel or a frame that is not 2 bytes per channel
  SAMPLE_RATE_OUTSIDE = 8,    // read, but a rate outside MIN_INPUT_SAMPLE_RATE ... MAX_INPUT_SAMPLE_RATE
};

struct SampleLoadResult {
  int status = SAMPLE_LOADED;  // a SampleLoadStatus
  bool readerPrinted = false;  // the AIFF reader printed its own message on standard output (AIFF_FAILED)
  int systemError = 0;         // with SAMPLE_UNREADABLE: the system's error number, never 0
  WaveFormat fileFormat;       // the format as the file declares it, as far as it was read
};

// True for a path the programs read as AIFF: one ending in ".aiff", lower case; every other as WAV.
bool isAiffSamplePath(const char* path);

// Loads the 16-bit sample at path with the reader of its kind (aiff: readAiff, else readWave) and checks
// its format. On SAMPLE_LOADED, sample holds the first channel of every frame and INPUT_MARGIN_FRAMES
// zeros, format {the file's rate, 1 channel, INPUT_MARGIN_FRAMES} and totalFrames = the file's data bytes /
// its frame size, never more than the buffer holds before its margin. When the reader fails, the file is
// looked at once more to say why (its first 12 bytes: a file shorter than that reads as zeros past its end).
// Prints only what the readers print (standard output); the caller turns that off where it must.
// sample: on any other status its contents are unspecified.
SampleLoadResult loadSample(const char* path, bool aiff, LoadedSample& sample);
