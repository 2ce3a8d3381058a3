#pragma once

#include <cstdint>
#include <vector>

#include "analysis/frequency_list.h"
#include "synthesis/formant_filter_parts.h"
#include "synthesis/note_timing.h"
#include "synthesis/target_curve.h"

// The plain form of the formant filter (synthesis/formant_filter.h), for the tests: every output sample
// looked at in turn, one frame per transform (a forward and an inverse transform of its own per block, no
// paired real frames, no spectra kept from one block or curve to the next), the filtered note written to a
// buffer of its own instead of in place, the correction curve recomputed from its definition (a cosine per
// tap, a logarithm per tap, std::exp) whenever the input position enters another 512-frame block, and the
// windows and crossfades computed where they are used (portableSin, portableCos). Prints nothing.

// The correction curve from its definition: for each bin o, the raised-cosine weighted mean (weight
// 0.5 cos(k pi / bin) + 0.5 for the taps k = -K ... K with o + k inside the spectrum, K = floor(bin), at
// most 1023; a single tap of weight 1 for a bin below 1 or not a number) of ln(spectrum / frame count),
// with the source read at the warped bin (t gen below bin 512, 1024 - (1024 - t) gen above, held at 512 and
// interpolated linearly), a cosine and a logarithm at every tap. ratio = exp(fce * source mean) * voice
// crossover gain / exp(target mean); 1.0 where the target envelope is 0 or not a number, else capped to 1
// in bins 0 ... factor and 1023 - factor ... 1023, 0 where negative or not a number, at most
// MAX_CORRECTION. A gen that is not a positive finite number counts as 1. correctionCurve: 1024 doubles,
// caller-owned.
void plainCorrectionCurve(const CorrectionInputs& inputs, double* correctionCurve);

// The note as the plain filter reads it: the fields of the job, the sample and the options it uses.
struct PlainFilterNote {
  int length = 0;                   // output samples to filter (the buffers hold at least this many)
  int inputFrames = 0;              // used input after the offset [input frames]
  int offsetFrames = 0;             // [input frames]
  double fixedInputFrames = 0.0;    // [input frames], 0 = no fixed part
  double fixedOutputSamples = 0.0;  // [output samples]
  double targetFrequency = 0.0;     // [Hz], used only where the target curve is empty
  const std::vector<int16_t>* samples = nullptr;  // interleaved 16-bit frames with the reader's margin
  int channels = 1;                               // samples per frame, >= 1
  const FrequencyList* frequencyList = nullptr;   // per 256 input frames
  const TargetFrequencyCurve* targetCurve = nullptr;
  FormantFilterSettings settings;  // low band, gen, fce
  CrossoverOptions crossover;      // x, u, v
};

// Filters note.length samples of voicedInput into voicedOutput and, with an active crossover (x or u),
// breathInput into breathOutput; all four caller-owned with at least note.length values (16-bit units);
// the inputs are only read. Returns true when the breath is to be replaced by breathOutput (the crossover
// bin, u or the last one x gave, is above 0), false otherwise (breathOutput then holds nothing of use).
// Values past note.length are left alone.
bool filterNotePlainly(const PlainFilterNote& note, const std::vector<double>& voicedInput,
                       const std::vector<double>& breathInput, std::vector<double>& voicedOutput,
                       std::vector<double>& breathOutput);

// applyFormantFilter's inputs and outputs through filterNotePlainly: filters voicedBuffer (and breathBuffer
// with an active crossover) as the fast filter does, reading timing.outputLength, inputFrames, offsetFrames,
// fixedInputFrames, fixedOutputSamples, targetFrequency and the crossover (flags x, u, v). Always returns
// true.
bool plainFormantFilter(const NoteTiming& timing, const std::vector<int16_t>& samples, int channels,
                        const FrequencyList& frequencyList, const TargetFrequencyCurve& targetCurve,
                        const FormantFilterSettings& settings, const CrossoverOptions& crossover,
                        std::vector<double>& voicedBuffer, std::vector<double>& breathBuffer);
