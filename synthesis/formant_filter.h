#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "analysis/frequency_list.h"
#include "common/flags.h"
#include "synthesis/note_timing.h"
#include "synthesis/target_curve.h"

// The formant filter: puts the source sample's spectral envelope back onto the rendered note. Per 512 input
// frames it compares a smoothed log-magnitude envelope of the source (kernel one source harmonic wide) with
// one of the note (one target harmonic wide) and applies their ratio with a 1024-point short-time transform
// (hop 512, sine windows), each block rescaled to keep its total magnitude.

constexpr int FILTER_SIZE = 1024;                   // points of every transform [FFT bins]
constexpr int FILTER_HOP = 512;                     // hop of the transform [output samples / input frames]
constexpr int MAX_LOW_BAND = 17;                    // largest factor [bins]
constexpr double LOW_BAND_DISPLAY_HZ = 43.0;        // Hz per bin shown in the settings line
constexpr double CROSSOVER_GAIN_DB_LIMIT = 1000.0;  // flag v is limited to +-this [dB]

// The flags the filter reads (the fields of VoiceFlags of the same names).
struct FormantFilterFlags {
  IntegerFlag lowBandMultiple = {false, false, LOW_BAND_MULTIPLE_PRESET};      // F
  IntegerFlag averageBandMultiple = {false, false, LOW_BAND_MULTIPLE_PRESET};  // K
  IntegerFlag lowBandBins;                                                     // L
  NumberFlag gender;                                                           // g
  NumberFlag formantStrength = {false, false, FORMANT_STRENGTH_ABSENT};        // f
  NumberFlag crossoverHarmonics;                                               // x
  NumberFlag crossoverBin;                                                     // u
  NumberFlag crossoverGain;                                                    // v
};

// The filter's flags out of flags: F, K, L, g, f, x, u, v (the fields of the same names).
FormantFilterFlags formantFilterFlagsOf(const VoiceFlags& flags);

// The options the driver sets up from the flags before the filter runs.
struct FormantFilterSettings {
  int factor = 0;    // bins 0 ... factor and 1023 - factor ... 1023 may only be attenuated; <= 17, may be < 0
  double gen = 1.0;  // frequency scale of the source envelope (10^(g/200), 0.316 ... 3.16)
  double fce = 1.0;  // exponent of the source envelope (f * 0.01, unclamped)
};

// The filter's settings from its flags, then the line TEXT_FILTER_SETTINGS.
//   flags: F, K, L (the low band), g (gen) and f (fce)
//   targetFrequency: the note's target [Hz]; average: the sample's average frequency [Hz]
// Returns the settings; a low band that comes out not a number counts as 0, one below the int range as
// INT_MIN.
FormantFilterSettings setUpFormantFilter(const FormantFilterFlags& flags, double targetFrequency,
                                         double average);

// The filter's own crossover options from flags x, u, v.
struct CrossoverOptions {
  double harmonics = 0.0;  // x: crossover at this many times the target pitch, 1 ... 100; 0 = off
  double bin = 0.0;        // u: crossover bin, 0 ... 1024; 0 = off (replaced per curve when x is on)
  double gain = 1.0;       // v: linear gain 10^(dB/20) of the attenuated side, dB limited to +-1000
};
// The crossover options of flags x, u, v (ranges as in CrossoverOptions).
CrossoverOptions readCrossoverOptions(const FormantFilterFlags& flags);

// The first output sample of the note's tail, which the block loop leaves and the filter produces one block
// further, from the note continued past its end (continueNoteEnd).
//   length: the note [output samples]
// Returns the last multiple of 512 below length [output samples]; 0 for a note of at most 512 samples, which
// is all tail.
int noteTailStart(int length);

// Filters a rendered note in place.
//   timing: outputLength [output samples], inputFrames, offsetFrames, fixedInputFrames [input frames],
//     fixedOutputSamples [output samples], targetFrequency [Hz, only for an empty curve]
//   samples: the source, interleaved 16-bit frames of channels channels followed by the reader's margin
//   frequencyList: per 256 input frames; targetCurve: by input or by output position
//   settings: setUpFormantFilter; crossover: readCrossoverOptions
//   voicedBuffer: filtered in place; breathBuffer: filtered too with an active crossover; both at least
//     timing.outputLength values
//   voiceReady: nullptr, or the count of leading samples of both buffers that are final while another thread
//     still renders the rest (advanceVoiceShaping's done): every read waits until the samples it reads are,
//     and the filter writes only samples it has read
//   prints: TEXT_FILTER_START and the progress lines
// Returns true, or false when memory for the plan or its buffers cannot be obtained: then nothing past the
// start line is printed and both buffers are unchanged.
// Reference: reference/plain_formant_filter.h plainFormantFilter();
// PlainFormantFilter.FastFilterAgreesWithThePlainOneOverWholeNotes holds them together: the breath bit for
// bit, the voice within 1e-12 of the note's peak (paired transforms, reordered sums).
bool applyFormantFilter(const NoteTiming& timing, const std::vector<int16_t>& samples, int channels,
                        const FrequencyList& frequencyList, const TargetFrequencyCurve& targetCurve,
                        const FormantFilterSettings& settings, const CrossoverOptions& crossover,
                        std::vector<double>& voicedBuffer, std::vector<double>& breathBuffer,
                        const std::atomic<int>* voiceReady = nullptr);
