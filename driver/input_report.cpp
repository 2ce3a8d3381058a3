/*
 * Turns the result of a failed sample load into console messages: a general one for standard
 * output first, unless the reader has already printed its own, then the specific reason for
 * standard error.
 */
#include "driver/input_report.h"

#include <cstring>

#include "common/console.h"
#include "common/console_texts.h"

void reportUnloadedSample(const char* path, const SampleLoadResult& result) {
  if (result.status == SAMPLE_LOADED) {
    return;
  }
  // Tested before readerPrinted, so this status prints its line whatever that flag holds.
  if (result.status == SAMPLE_NOT_16BIT) {
    consoleLine(TEXT_FORMAT_16BIT_ERROR);
  } else if (!result.readerPrinted) {
    consoleLine(TEXT_LOAD_ERROR);
  }
  const WaveFormat& format = result.fileFormat;
  switch (result.status) {
    case SAMPLE_UNREADABLE:
      consoleErrorPrintf(TEXT_SAMPLE_UNREADABLE, path, std::strerror(result.systemError));
      break;
    case SAMPLE_NOT_WAVE:
      consoleErrorPrintf(TEXT_SAMPLE_NOT_WAVE, path);
      break;
    case SAMPLE_NOT_AIFF:
      consoleErrorPrintf(TEXT_SAMPLE_NOT_AIFF, path);
      break;
    case SAMPLE_AIFF_NOT_16BIT:
      consoleErrorPrintf(TEXT_SAMPLE_AIFF_NOT_16BIT, path);
      break;
    case SAMPLE_NOT_16BIT:
      // The casts give the variadic call a fixed argument type, whatever the width of the header
      // fields.
      consoleErrorPrintf(TEXT_SAMPLE_NOT_16BIT, path, static_cast<unsigned>(format.bitsPerSample));
      break;
    case SAMPLE_BAD_CHANNELS:
      consoleErrorPrintf(TEXT_SAMPLE_CHANNELS, path, static_cast<unsigned>(format.channels),
                         static_cast<unsigned>(format.blockAlign));
      break;
    case SAMPLE_RATE_OUTSIDE:
      consoleErrorPrintf(TEXT_SAMPLE_RATE, path, static_cast<unsigned>(format.sampleRate),
                         static_cast<unsigned>(MIN_INPUT_SAMPLE_RATE),
                         static_cast<unsigned>(MAX_INPUT_SAMPLE_RATE));
      break;
    // Takes SAMPLE_NO_DATA and also a status with no case above, so a newly added status would be
    // reported as having no data until it gets its own case.
    default:
      consoleErrorPrintf(TEXT_SAMPLE_NO_DATA, path);
      break;
  }
}
