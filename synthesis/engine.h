#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "analysis/frequency_list.h"
#include "common/loaded_sample.h"
#include "dsp/spline.h"
#include "synthesis/note_timing.h"
#include "synthesis/target_curve.h"

// What the engine renders besides the note's timing.
struct EngineSettings {
  bool sawtooth = false;     // a sawtooth at the target pitch in place of the voice
  double readAheadMs = 0.0;  // start offset of the read head [ms]
  double breathLevel = 1.0;  // the breath's level after the fixed part, 0 ... 1
  double breathRate = 1.0;   // the breath readers' speed relative to the input's, 0.316 ... 3.16
};

// Output samples the engine renders per pass: each stage runs over a chunk of them before the next, so that
// the samples' independent work overlaps instead of waiting on one sample's chain of operations.
constexpr int RENDER_CHUNK = 64;

// The highest frequency-list entry the engine (transformVoice) and the formant filter (applyFormantFilter)
// ask for when rendering the note: that of lastUsableFrame, the next one, and the filter's last block's
// two beyond. timing as lastUsableFrame's (synthesis/engine_parts.h); sample: the loaded sample (its
// samples, channels and marginFrames as lastUsableFrame takes them).
// Returns an entry index >= 0 (entries past the list's end read its last one).
long long lastListEntryAsked(const NoteTiming& timing, const LoadedSample& sample);

// Renders the note: the time map, the pitch-moving read head with its one-period crossfaded jumps, and the
// breath component.
//   timing: the note's lengths and positions, read only
//   settings: the sawtooth in place of the voice, the read head's start offset, the breath's level and rate
//   sample: the loaded sample: samples, interleaved 16-bit frames followed by format.marginFrames frames of
//     zero margin; format: sample rate [Hz], channels, marginFrames (its totalFrames is not read: the
//     timing's counts)
//   frequencyList: per 256 input frames [Hz]; targetCurve: the target along the bend [Hz]
//   block: caller-owned, sized here once (chooseBlockGeometry)
//   voicedBuffer, breathBuffer: caller-owned, timing.outputLength each [44100 Hz output samples, 16-bit
//     units]; the loop covers the first min(timing.outputLength, buffer sizes) samples and writes every one
//     of them; the buffers are never resized
//   prints: TEXT_ENGINE_START, then TEXT_ENGINE_PROGRESS (block index, output sample / 256) whenever the
//     input position enters a new 256-frame block
// Works in chunks of up to RENDER_CHUNK output samples that lie in one 256-frame input block, each stage over
// the whole chunk before the next (the breath weights rotated on between direct cosines, within 1e-14 of
// them; every other value as one sample at a time gives it).
// Silence (0.0 in both buffers):
//   - samples after the end of the usable input, input frame timing.offsetFrames + timing.inputFrames. A
//     note with a fixed part whose time ratio is negative (the rest moves back over the end of a fixed part
//     that reaches past the used stretch) or +infinity (the rest holds the end of the fixed part) plays its
//     whole fixed part: its usable input reaches to the end of the fixed part as long as the loaded data
//     (samples less format.marginFrames) holds it;
//   - the whole note when the rate ratio or the sample rate is not a positive finite number, the channel
//     count is 0, or the time ratio is not a positive finite number; with a fixed part (whose negative and
//     +infinite ratios play, as above) only a time ratio of 0, -infinity or not a number.
// Inputs outside their usual ranges stay defined:
//   - an average frequency that is not positive and finite counts as UNVOICED_HZ;
//   - the local source frequency is held in [55 Hz, 1 MHz], so the source period stays within
//     [50, sample rate / 55] input frames;
//   - list and curve indices past their last entry read the last entry (an empty list gives the average, an
//     empty curve timing.targetFrequency or the average); a curve step below 1 counts as 1;
//   - a read head phase or breath offset many periods out of range (a near-zero time ratio, a huge
//   read-ahead)
//     is reduced with fmod (not-a-number gives 0);
//   - reads of the spline that would leave the block (only before frame 0, with a negative offset) give
//     silence.
// Reference: reference/plain_engine.h renderPlain(); TransformVoice.AgreesWithThePlainRenderer holds them
// together within 1e-9 per sample (the rotated breath weights and the fast cosine; the test gives the bound).
// progress: nullptr, or called after each rendered chunk with the samples of both buffers written so far,
// and last with all of them (for a stage that follows the engine on another thread).
// Returns the highest frequency-list entry index it read (an index past the end included, where the last
// entry is read in its place), >= 0: a caller that hands it only the first entries of a list learns so
// whether the note needed more.
int transformVoice(const NoteTiming& timing, const EngineSettings& settings, const LoadedSample& sample,
                   const FrequencyList& frequencyList, const TargetFrequencyCurve& targetCurve,
                   SplineBlock& block, std::vector<double>& voicedBuffer, std::vector<double>& breathBuffer,
                   const std::function<void(int rendered)>* progress = nullptr);
