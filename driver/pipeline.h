#pragma once

#include "driver/sample_loading.h"  // the sample rates accepted: MIN_INPUT_SAMPLE_RATE, MAX_INPUT_SAMPLE_RATE

// One run of morvane: reads the sample, obtains its frequency list, renders the note and writes it. When
// the list comes from an analysis on more than one thread, the note is rendered while the other threads
// refine the part of the list it does not read, its engine on a thread of its own and its formant filter
// following it on the calling thread; what the run prints and writes is the same as otherwise.
//   argc, argv: as main gets them (argc counts the program name)
//   prints: for a call whose only argument is "--help" or "-h" the help, for "--version" alone
//     TEXT_VERSION, and nothing else then; otherwise each stage's lines and, when the output file was
//     written, the completion message (TEXT_DONE with the output path)
// Returns 0 after "--help", "-h" or "--version" alone, or when the output file was written (the exit
// status). Returns -1 when the run ends early:
//   - the command line is refused (readCommandLine prints the usage text);
//   - the output path names the input sample or one of its frequency list files (a line on standard error;
//     the sample is not loaded);
//   - the sample cannot be loaded (loadSample; the reader's message, "file load error.", or both), is not
//   16-bit
//     ("file format error.(16 bit only."), or has no channel, a frame size other than 2 bytes per channel
//     or a rate outside MIN_INPUT_SAMPLE_RATE ... MAX_INPUT_SAMPLE_RATE ("file load error."); in each case
//     one line on standard error gives the reason (driver/input_report.h);
//   - no frequency list can be made (estimateFrequencies returns false);
//   - the note would be longer than MAX_OUTPUT_SAMPLES ("output length error.");
//   - the output file cannot be written (a line on standard error with the step that failed and the
//     system's reason);
//   - memory ran out on any thread of the run (TEXT_OUT_OF_MEMORY on standard error). An analysis thread
//     that cannot get its buffers is no failure: the others do its share. A note rendered during the
//     analysis that runs out of memory is rendered again after it.
// After -1 no output file has been created or replaced at the output path; a frequency list stored beside
// the sample before the failure stays (a list is only ever stored whole). A formant filter that cannot get
// its memory is no failure: the note goes on unfiltered and is written.
int runMorvane(int argc, char** argv);
