#pragma once

#include <cstdint>
#include <vector>

#include "analysis/frequency_list.h"
#include "common/loaded_sample.h"
#include "common/parallel.h"
#include "dsp/fft.h"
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
constexpr double MAX_CORRECTION = 1e100;  // largest ratio of the correction curve (keeps sums finite)
constexpr double CROSSOVER_GAIN_DB_LIMIT = 1000.0;  // flag v is limited to +-this [dB]
constexpr int MAX_KERNEL_REACH = FILTER_SIZE - 1;   // taps beyond this never land on a bin [bins]
constexpr double NOTE_END_BUMP_WIDTH = 2.0;         // width of continueNoteEnd's slope bump [samples]
constexpr int NOTE_END_BUMP_REACH = 32;             // samples the bump is added to (below 1e-100 past)
constexpr double OUTPUT_RATE = 44100.0;             // output samples per second [Hz]
constexpr int NOTE_END_HISTORY = 4096;              // note samples continueNoteEnd is given [output samples]
constexpr double NOTE_END_SHORTEST_PERIOD = 8.0;    // [output samples] (5.5 kHz), below: no repetition
constexpr double NOTE_END_LONGEST_PERIOD = 1600.0;  // [output samples] (27.6 Hz); the history holds its lags
constexpr double NOTE_END_LAG_LOW = 0.8;            // lags searched, relative to the period: the note's pitch
constexpr double NOTE_END_LAG_HIGH = 1.25;          // follows the source's around the target, within a third
constexpr int NOTE_END_SHORTEST_WINDOW = 64;        // values compared at each lag, at least [output samples]
constexpr int NOTE_END_LAG_STEPS = 128;             // lags a step apart per shortest lag searched, at most
constexpr int NOTE_END_BLEND = 128;                 // note values faded into the repetition [output samples]
constexpr double NOTE_END_PEAK_LIMIT = 1.1;         // the end's peak at most this times the body's before it
constexpr int NOTE_END_BODY = 4096;                 // the body limitNoteEnd compares with [output samples]
constexpr int NOTE_END_SHORTEST_BODY = 1024;        // less body than this: limitNoteEnd holds nothing
constexpr int NOTE_END_LIMIT_REACH = 64;            // half width of limitNoteEnd's gain smoothing [samples]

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

// The tables every call builds once.
struct FilterTables {
  double analysisCosine[FILTER_SIZE];  // cos((i + 0.5) 2 pi / 1024)
  double hannWindow[FILTER_SIZE];      // 0.5 - 0.5 analysisCosine[i]: envelope analysis window
  double sineWindow[FILTER_SIZE];      // sin((i + 0.5) pi / 1024): the STFT analysis and synthesis window
  double crossfade[FILTER_HOP];        // 0.5 - 0.5 cos(i 2 pi / 256) for i < 128, then 1.0
};
// Fills every table of tables (FilterTables gives each one's values).
void buildFilterTables(FilterTables& tables);

// Magnitude spectrum of one frame.
//   plan: size 1024; analysisCosine: FilterTables::analysisCosine
//   frame: 1024 doubles, caller-owned: multiplied by 0.5 - 0.5 analysisCosine[i], transformed, and
//     overwritten with |X[k]| / 1024, k = 0 ... 1023
//   work: 1024 doubles of scratch, caller-owned
void magnitudeSpectrum(const FftPlan& plan, const double* analysisCosine, double* frame, double* work);

// Scratch of computeCorrectionCurve (allocated once by the caller).
struct CorrectionWork {
  // ln of the warped source and of the target spectrum per bin t at entry MAX_KERNEL_REACH + t, with zeros
  // on both sides for the taps that fall outside the spectrum.
  double sourceLog[FILTER_SIZE + 2 * MAX_KERNEL_REACH];
  double targetLog[FILTER_SIZE + 2 * MAX_KERNEL_REACH];
  double sourceKernel[2 * MAX_KERNEL_REACH + 1];  // weights of taps -K ... K
  double targetKernel[2 * MAX_KERNEL_REACH + 1];
  // The bins the two kernels were last built for (compared bit for bit) and their reaches; -1 before the
  // first build. A note's target bin seldom changes from block to block, so its kernel is built once.
  double sourceKernelBin = 0.0;
  double targetKernelBin = 0.0;
  int sourceKernelReach = -1;
  int targetKernelReach = -1;
  double sourceSum[FILTER_SIZE];     // weighted sums of logarithms per bin
  double sourceWeight[FILTER_SIZE];  // their weight sums
  double targetSum[FILTER_SIZE];
  double targetWeight[FILTER_SIZE];
  double exponentDifference[FILTER_SIZE];  // source minus target exponent per bin
};

// The inputs of one correction curve.
struct CorrectionInputs {
  const double* sourceSpectrum = nullptr;  // 1025 sums of source magnitude spectra; entry 1024 is 0
  int sourceCount = 0;                     // frames summed into sourceSpectrum
  const double* targetSpectrum = nullptr;  // 1024 sums of magnitude spectra of the note
  double targetCount = 0.0;                // frames the target sum counts (0: the curve is all 1.0)
  double sourceBin = 0.0;                  // source pitch [bins]; not above 0 or NaN = a single tap
  double targetBin = 0.0;                  // target pitch [bins]; likewise
  double gen = 1.0;                        // FormantFilterSettings
  double fce = 1.0;
  int factor = 0;
  double crossoverBin = 0.0;   // u, 0 = off
  double crossoverGain = 1.0;  // v
};

// The correction curve of one block: source envelope / target envelope per bin o.
//   inputs: the summed spectra and their frame counts, the pitches and settings (CorrectionInputs)
//   work: scratch, allocated once by the caller
//   correctionCurve: 1024 doubles, caller-owned
// Both envelopes are exp of the raised-cosine weighted mean, over the taps o - K ... o + K inside the
// spectrum (K = floor(bin), weight 0.5 cos(k pi / bin) + 0.5), of the logarithm of the (frequency-warped)
// spectrum divided by its frame count; the source envelope is raised to fce and multiplied by the voice's
// crossover gain. Each entry:
//   - 1.0 where the target envelope is 0 or not a number;
//   - above 1 capped to 1 in bins 0 ... factor and 1023 - factor ... 1023;
//   - 0 where the ratio is negative or not a number;
//   - at most MAX_CORRECTION.
// Reference: reference/plain_formant_filter.h plainCorrectionCurve();
// CorrectionCurve.PerBinLogarithmsAgreeWithThePlainPerTapCurve holds them together within 1e-12 relative.
void computeCorrectionCurve(const CorrectionInputs& inputs, CorrectionWork& work, double* correctionCurve);

// The note frames of one correction curve in the stretched part of the time map.
//   inputPerOutput: W [input frames per output sample]; length: the note [output samples]
// The span trunc(512 / W + 0.5) [output samples] covers 512 input frames, and (2 span + 512) / 1024
// (truncated) + 1 frames are counted, none when that is below 1 (a negative W, where the input is shorter
// than its fixed part). Frames that start past the note read as zeros, so the frames to transform stop
// there. W = 0 counts as the fixed part's two frames.
struct TargetFrames {
  int lastFrame = 1;   // index of the last frame to transform, -1 for none
  double count = 2.0;  // frames the sum counts, those past the note included
};
TargetFrames stretchedTargetFrames(double inputPerOutput, int length);

// The first output sample of the note's tail, which the block loop leaves and the filter produces one block
// further, from the note continued past its end (continueNoteEnd).
//   length: the note [output samples]
// Returns the last multiple of 512 below length [output samples]; 0 for a note of at most 512 samples, which
// is all tail.
int noteTailStart(int length);

// The note continued past its end, for the transform frames that reach beyond it (the last block's and the
// tail's), so that they hold the note going on as it went instead of the zeros past it.
//   values, count: the note's last samples up to its last one [16-bit units], caller-owned (the filter
//     hands the last NOTE_END_HISTORY but the very last, which the smoothing before it lowers)
//   period: the note's period at its end, as its target frequency gives it [output samples]; 0 for none
//   blend: how many of the note's last values the continuation may take over, from continuation - blend on
//     (a copy of values[count - blend ... count - 1] that the caller owns)
//   continuation, length: caller-owned, every entry written [16-bit units]
// With a period in [NOTE_END_SHORTEST_PERIOD, NOTE_END_LONGEST_PERIOD] and enough values (window + twice
// the longest lag + 1, window = the period, at least NOTE_END_SHORTEST_WINDOW): the note's last period L
// repeated, L the lag in [NOTE_END_LAG_LOW, NOTE_END_LAG_HIGH] times the given period over which the last
// window is most like the one before it (largest normalised correlation), refined to a fraction of a sample
// (cubic interpolation between values). The repeated period is the note's last two faded one into the other
// by a smootherstep, so that its end runs into its start, and the note's last min(blend, NOTE_END_BLEND)
// values fade into it the same way: the filter's largest gains, as high as 1e4 where a low note has next to
// nothing and its source much, meet no step or kink there. A repetition keeps the harmonics where they are
// and with the phases they had, where a mirror or zeros scatter them into the bins between.
// Otherwise (count 0 gives zeros; nothing before continuation written): the mirror image of values about
// the end (continuation[j] = values[count - 1 - j], mirrored again about the start where length exceeds
// count), plus the bump 2 s t exp(-(t / w)^2), t = j + 0.5 samples past the end, w = NOTE_END_BUMP_WIDTH,
// which turns the mirror's slope -s at the end into the note's own slope s (from the last three values; no
// bump for fewer).
void continueNoteEnd(const double* values, int count, double period, int blend, double* continuation,
                     int length);

// Holds the peak of the filtered note's last FILTER_HOP samples (the tail and, when that is shorter, the end
// of the last block) to the body's: where one of them exceeds NOTE_END_PEAK_LIMIT times the largest of the
// NOTE_END_BODY samples before them, the note's end is multiplied by a smooth gain that brings every one of
// them to that limit at most (the least gain needed within NOTE_END_LIMIT_REACH samples, averaged over the
// same reach with raised-cosine weights), which is 1 up to 2 NOTE_END_LIMIT_REACH samples before them and
// turns down from there. The frames past the note continue it in its harmonics already (continueNoteEnd);
// this keeps what the filter's largest gains still make of its end from standing out or clipping.
//   voice: the filtered note, length [output samples], caller-owned; its last FILTER_HOP +
//     2 NOTE_END_LIMIT_REACH samples may change
// A note with fewer than NOTE_END_SHORTEST_BODY samples before its last FILTER_HOP, or whose samples there
// are all 0, is left alone.
void limitNoteEnd(double* voice, int length);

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
