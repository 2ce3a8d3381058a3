#pragma once

#include <cstdint>

// Sample rates morvane accepts [Hz]. Below 1102 Hz the frequency analysis has no room for its lowest
// frequency; above 768000 Hz no voice sample is recorded. A sample outside is refused as a load error.
constexpr uint32_t MIN_INPUT_SAMPLE_RATE = 1102;
constexpr uint32_t MAX_INPUT_SAMPLE_RATE = 768000;

// One run of morvane: reads the sample, obtains its frequency list, renders the note and writes it.
// argc and argv as main gets them. "--help", "-h" and "--version" alone print their text and return 0.
// Returns 0 when the output file was written (the completion message is
// printed), -1 on any failure (the exit status; no output file is left behind).
int runMorvane(int argc, char** argv);
