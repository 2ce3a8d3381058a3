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

// The last input frame a note may render at: the end of the used stretch; for a note that reads its fixed
// part through, the end of the fixed part where that lies further on, as far as the loaded data reaches.
//   samples, channels, marginFrames: as transformVoice's (samples with marginFrames of margin)
// Returns [absolute input frames].
long long lastUsableFrame(const NoteTiming& timing, const std::vector<int16_t>& samples, int channels,
                          int marginFrames);

// The highest frequency-list entry the engine (transformVoice) and the formant filter (applyFormantFilter)
// ask for when rendering the note: that of lastUsableFrame, the next one, and the filter's last block's
// two beyond. timing as lastUsableFrame's; sample: the loaded sample (its samples, channels and
// marginFrames as lastUsableFrame takes them).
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

constexpr int TRANSITION_LENGTH = 255;  // output samples of the speed transition at the end of the fixed part
// Shorter source periods are doubled until they reach it [input frames].
constexpr double MIN_SOURCE_PERIOD = 50.0;

// The time map of one run: output sample -> input position, with the fixed part at natural speed, the rest
// stretched by the time ratio and a raised-cosine speed transition of 255 samples between them.
struct TimeMap {
  double rateRatio = 1.0;               // R [input frames per output sample at natural speed], > 0
  double timeRatio = 1.0;               // T, > 0; with a fixed part also < 0 or +infinity
  double offsetFrames = 0.0;            // O [input frames]
  bool fixedPart = false;               // fixedInputFrames > 0
  double fixedOutputSamples = 0.0;      // F [output samples]
  double c1 = 1.0;                      // (1/T + 1 + (1/T - 1) / 255) * 0.5
  double c2 = 0.0;                      // (1/T - 1) * 255 * 0.315 * 0.5
  double sinT[TRANSITION_LENGTH] = {};  // sin(k * pi/255)
  double cosT[TRANSITION_LENGTH] = {};  // cos(k * pi/255)
};

// Fills map for one run.
//   timing: rateRatio, timeRatio, offsetFrames, fixedInputFrames, fixedOutputSamples are read
// The caller checks that rateRatio is positive and finite, and timeRatio too, or, with a fixed part,
// negative and finite (after the fixed part the position moves back at R / T) or +infinity (it holds at
// (F - 1) R + O).
void buildTimeMap(TimeMap& map, const NoteTiming& timing);

// Where output sample n reads the input.
//   n: output sample, >= 0
//   pos: set to the input position [absolute input frames]
//   step: set to the time step [input frames per output sample]
inline void mapOutputTime(const TimeMap& map, int n, double& pos, double& step) {
  const double R = map.rateRatio;
  const double T = map.timeRatio;
  const double x = static_cast<double>(n);
  if (!map.fixedPart) {
    pos = x / T * R + map.offsetFrames;
    step = R / T;
    return;
  }
  const double F = map.fixedOutputSamples;
  if (x < F - 128.0) {
    pos = x * R + map.offsetFrames;
    step = R;
  } else if (x < F + 127.0) {
    const double l = x - F + 128.0;
    const int L = l < 0.0 ? 0 : (l >= TRANSITION_LENGTH - 1 ? TRANSITION_LENGTH - 1 : static_cast<int>(l));
    pos = (F - 128.0 + L * map.c1 - map.c2 * map.sinT[L]) * R + map.offsetFrames;
    step = (1.0 / T + 1.0 + (1.0 - 1.0 / T) * map.cosT[L]) * 0.5 * R;
  } else {
    const double L = static_cast<double>(static_cast<long long>(x - F - 128.0 + 1.0));  // trunc
    pos = ((L + 128.0) / T + F - 1.0) * R + map.offsetFrames;
    step = R / T;
  }
}

// The frequency the engine uses for one list entry.
//   index: list entry (256 input frames each); past the last entry the last one is read
//   average: [Hz]
// Returns the entry [Hz] when above UNVOICED_HZ and not above 3 * average, else average; an empty list
// gives average.
double cleanedFrequency(const FrequencyList& list, int index, double average);

// The average the engine works with.
// Returns list.average [Hz], or UNVOICED_HZ when that is not a positive finite number.
double engineAverage(const FrequencyList& list);

// The spline block geometry for one run.
//   sampleRate: of the sample [Hz]; list: the frequency list
//   lastBlock: the 256-frame block of the last usable input frame [list entries, >= 0]
// Returns BLOCK_LENGTH / BLOCK_LEAD whenever every read of the voiced and breath taps fits it, otherwise a
// longer block whose lead and tail cover the longest source period the run can meet (from the sample rate
// and the cleaned list entries up to lastBlock + 1) plus the longest breath wrap length.
struct BlockGeometry {
  int length = BLOCK_LENGTH;   // knots [input frames]
  int lead = BLOCK_LEAD;       // knots before the anchor [input frames]
  double longestPeriod = 0.0;  // bound of the source period [input frames]
};
BlockGeometry chooseBlockGeometry(uint32_t sampleRate, const FrequencyList& list, int lastBlock);
