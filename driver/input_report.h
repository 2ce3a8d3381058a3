#pragma once

#include "audio_io/wave_format.h"

// Lines on standard error (English, one each) for a sample the run cannot use. Standard output keeps what
// the readers and the driver print there; these add the reason beside it.

// After a failed load of the sample at path (aiff: it was read as AIFF): says why, as the file itself tells
// on a second look:
//   - it cannot be opened or read: the path and the system's reason (TEXT_SAMPLE_UNREADABLE);
//   - its first 12 bytes are not a RIFF WAVE header (TEXT_SAMPLE_NOT_WAVE), or for AIFF not FORM AIFF
//     (TEXT_SAMPLE_NOT_AIFF);
//   - AIFF with a good header: readAiff's AIFF_FAILED past the header means a sample size other than 16 bits
//     (TEXT_SAMPLE_AIFF_NOT_16BIT);
//   - otherwise it has no complete sound data chunk (or no channel, for AIFF), or more data than the readers
//     hold (TEXT_SAMPLE_NO_DATA).
// aiffStatus: readAiff's result for AIFF, ignored for WAV.
void reportUnloadedSample(const char* path, bool aiff, int aiffStatus);

// For a loaded sample whose format the run refuses, the first that applies: not 16 bits per sample
// (TEXT_SAMPLE_NOT_16BIT with the bits), no channel or a frame that is not 2 bytes per channel
// (TEXT_SAMPLE_CHANNELS), a rate outside MIN_INPUT_SAMPLE_RATE ... MAX_INPUT_SAMPLE_RATE
// (TEXT_SAMPLE_RATE). Prints nothing for a usable format.
void reportUnusableFormat(const char* path, const WaveFormat& format);
