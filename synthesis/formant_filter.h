#pragma once

#include <cstdint>
#include <vector>

#include "analysis/frequency_list.h"
#include "common/loaded_sample.h"
#include "common/parallel.h"
#include "synthesis/note_timing.h"
#include "synthesis/target_curve.h"

// The formant filter: puts the source sample's spectral envelope back onto the rendered note. Per 512 input
// frames it compares a smoothed log-magnitude envelope of the source (kernel one source harmonic wide) with
// one of the note (one target harmonic wide) and applies their ratio with a 1024-point short-time transform
// (hop 512, sine windows), each block rescaled to keep its total magnitude.

constexpr int FILTER_SIZE = 1024;                   // points of every transform [FFT bins]
constexpr int FILTER_HOP = 512;                     // hop of the transform [output samples / input frames]
constexpr double HZ_TO_BIN = 0.023219954648526078;  // 1024 / 44100 [bins per Hz], for source and note alike
constexpr int MAX_LOW_BAND = 17;                    // largest factor [bins]
constexpr double LOW_BAND_DISPLAY_HZ = 43.0;        // Hz per bin shown in the settings line
constexpr double CROSSOVER_GAIN_DB_LIMIT = 1000.0;  // flag v is limited to +-this [dB]

// The filter's settings, which the driver makes from the flags.
struct FormantFilterSettings {
  int factor = 0;    // bins 0 ... factor and 1023 - factor ... 1023 may only be attenuated; <= 17, may be < 0
  double gen = 1.0;  // frequency scale of the source envelope (0.316 ... 3.16)
  double fce = 1.0;  // exponent of the source envelope (unlimited)
};

// Prints the line TEXT_FILTER_SETTINGS of settings (the low band in Hz and bins, gen, fce).
void printFormantFilterSettings(const FormantFilterSettings& settings);

// The filter's own crossover.
struct CrossoverOptions {
  double harmonics = 0.0;  // crossover at this many times the target pitch, 1 ... 100; 0 = off
  double bin = 0.0;        // crossover bin, 0 ... 1024; 0 = off (replaced per curve when harmonics is on)
  double gain = 1.0;       // linear gain of the attenuated side, 10^(-50) ... 10^50
};

// The first output sample of the note's tail, which the block loop leaves and the filter produces one block
// further, from the note continued past its end (continueNoteEnd).
//   length: the note [output samples]
// Returns the last multiple of 512 below length [output samples]; 0 for a note of at most 512 samples, which
// is all tail.
int noteTailStart(int length);

// Filters a rendered note in place.
//   timing: outputLength [output samples], inputFrames, offsetFrames, fixedInputFrames [input frames],
//     fixedOutputSamples [output samples], targetFrequency [Hz, only for an empty curve]
//   sample: the source: samples, interleaved 16-bit frames of format.channels channels (fewer than 1 read
//     as 1) followed by the reader's margin
//   frequencyList: per 256 input frames; targetCurve: by input or by output position
//   settings: setUpFormantFilter; crossover: readCrossoverOptions
//   voicedBuffer: filtered in place; breathBuffer: filtered too with an active crossover; both at least
//     timing.outputLength values
//   voiceReady: nullptr when both buffers are final, or the filter follows a note still being rendered on
//     another thread. The contract between the two: the other thread writes both buffers from the front
//     and, after writing, publishes (publishReady) how many leading samples of both are final (the engine's
//     output shaped as shapeVoiceBeforeFilter leaves it: advanceVoiceShaping's done), never fewer than
//     before, and at last timing.outputLength or more (INT_MAX where it gives up); it writes no sample
//     below the count afterwards. The filter waits (waitForReady) before every read until the samples it
//     reads are below the count, and writes only samples it has read. The note is then the same bit for
//     bit as with final buffers, whatever steps the count advances in.
//   highestEntry: nullptr, or set on success to the highest frequency-list entry index read (an index past
//     the end included, where the last entry is read), -1 when none was
//   prints: TEXT_FILTER_START and the progress lines
// Returns true, or false when memory for the plan or its buffers cannot be obtained: then nothing past the
// start line is printed and both buffers are unchanged.
// Reference: reference/plain_formant_filter.h plainFormantFilter();
// PlainFormantFilter.FastFilterAgreesWithThePlainOneOverWholeNotes holds them together: the breath bit for
// bit, the voice within 1e-12 of the note's peak (paired transforms, reordered sums).
bool applyFormantFilter(const NoteTiming& timing, const LoadedSample& sample,
                        const FrequencyList& frequencyList, const TargetFrequencyCurve& targetCurve,
                        const FormantFilterSettings& settings, const CrossoverOptions& crossover,
                        std::vector<double>& voicedBuffer, std::vector<double>& breathBuffer,
                        const ReadyCount* voiceReady = nullptr, int* highestEntry = nullptr);
