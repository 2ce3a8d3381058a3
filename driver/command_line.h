#pragma once

#include <cstdint>

#include "analysis/scale_table.h"
#include "driver/job_parameters.h"

// Lengths given in ms (offset, length_require, fixed length, end blank) are held to +-MAX_ARGUMENT_MS on
// reading: about 11.6 days, longer than any sample the readers accept at any rate, so the bound changes no
// usable call and keeps every frame count derived from them finite.
constexpr double MAX_ARGUMENT_MS = 1.0e9;

// A call whose only argument is "--help" or "-h" (the help: the TEXT_HELP_ texts around one line per entry
// of FLAG_DESCRIPTIONS) or "--version" (TEXT_VERSION with the version, then TEXT_KERNELS with the kernel set
// this run uses): prints it and returns true, and the run ends with status 0. Any other call: prints nothing
// and returns false.
bool answerInformationRequest(int argc, char** argv);

// Phase 1 of the command line (argc and argv as main gets them; argc counts the program name).
// With 5 or more arguments: reads every slot argc reaches once into job, and sets the field of every slot it
// does not reach to its preset, whatever job held (driver/job_parameters.h says which field holds which slot
// and its preset): inputPath, outputPath, pitchText (the text, read in phase 2), requestedTimePercent, flags
// (argv[5], or "L" with fewer than 6 arguments), voiceFlags (readVoiceFlags of flags), inputIsAiff (the path
// ends in ".aiff", case-sensitive), the offset and length_require (only when both are given), the fixed
// length, end blank, volume and modulation with their ...Given marks, and the pitch bend texts
// bendTexts[0 ... bendCount-1] (argv[12] on). Prints nothing and returns true. With fewer: prints the usage
// text and returns false (the run ends with -1).
bool readCommandLine(int argc, char** argv, JobParameters& job);

// Phase 2, after loading and the frequency analysis: fills the remaining fields of job from the fields phase
// 1 read, in this order, printing each stage's line: rateRatio (":%0.4lf"), the fixed part ("fixed:"), the
// end blank (endBlankGiven; shortening totalFrames), volume (volumeGiven), modulation (modulationGiven),
// timePercent (requestedTimePercent), offset and length_require (lengthsGiven: offsetFrames, inputFrames and
// the time percent the required length needs), noteShift (flag t), the pitch target (pitchText), the time
// ratio and the output length ("長さ %d → %d"). Writes none of the fields phase 1 fills: a second call on
// the same job gives the same result.
// sampleRate: of the loaded sample [Hz], 1102 ... 768000. totalFrames: frames of the loaded data [input
// frames], >= 0. averageFrequency: the frequency list's average [Hz], > 0. scale: built for the sample rate;
// its frequency column serves the pitch form n<index>, and parseNoteName the note names.
// Guarantees: 0 <= offsetFrames <= totalFrames (after the end blank), 0 <= inputFrames <= totalFrames -
// offsetFrames (a required length shorter than the fixed part: the argument totalFrames - offsetFrames, the
// fixed part reaching past the end blank), timeRatio > 0 (finite, except as below), |targetFrequency| <=
// MAX_TARGET_FREQUENCY, outputLength >= 0. With a required length and a fixed part that reaches past the used
// stretch (fixedInputFrames > inputFrames) the time ratio that fills the length is negative: the rest of the
// note moves back over the end of the fixed part. Where nothing is stretchable (fixedInputFrames ==
// inputFrames), or the required length is the fixed part exactly, it is +infinity ("inf" in the time
// line): the rest holds the end of the fixed part and outputLength is the required length.
// Returns true, or false when outputLength exceeds MAX_OUTPUT_SAMPLES (the run must end; nothing is printed
// for it here).
bool readJobLengths(JobParameters& job, uint32_t sampleRate, int totalFrames, double averageFrequency,
                    const ScaleTable& scale);
