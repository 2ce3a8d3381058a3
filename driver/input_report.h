#pragma once

#include "driver/sample_loading.h"

// The lines for a sample the run cannot use. Standard output keeps what the readers and the driver print
// there; one English line on standard error adds the reason beside it.

// For a loadSample result other than SAMPLE_LOADED, on standard output: "file format error.(16 bit only."
// (TEXT_FORMAT_16BIT_ERROR) for SAMPLE_NOT_16BIT, nothing where the AIFF reader printed its own message
// (result.readerPrinted), else "file load error." (TEXT_LOAD_ERROR); then on standard error, for the sample
// at path:
//   - SAMPLE_UNREADABLE: the path and the system's reason (TEXT_SAMPLE_UNREADABLE);
//   - SAMPLE_NOT_WAVE, SAMPLE_NOT_AIFF: TEXT_SAMPLE_NOT_WAVE, TEXT_SAMPLE_NOT_AIFF;
//   - SAMPLE_AIFF_NOT_16BIT: TEXT_SAMPLE_AIFF_NOT_16BIT; SAMPLE_NO_DATA: TEXT_SAMPLE_NO_DATA;
//   - SAMPLE_NOT_16BIT: TEXT_SAMPLE_NOT_16BIT with the bits; SAMPLE_BAD_CHANNELS: TEXT_SAMPLE_CHANNELS with
//     the channels and the frame size; SAMPLE_RATE_OUTSIDE: TEXT_SAMPLE_RATE with the rate and the bounds.
// Prints nothing for SAMPLE_LOADED.
void reportUnloadedSample(const char* path, const SampleLoadResult& result);
