#pragma once

#include <cstdint>
#include <vector>

constexpr double MAX_ONE_POLE_AMOUNT =
    0.9999999;                           // largest one-pole strength (never 1); the amount is its root
constexpr int MAX_SMOOTH_DISTANCE = 16;  // largest d of smoothThreeTap [samples]
constexpr int SMOOTH_BLOCK = 256;        // smoothThreeTap's blocks [samples]

// What the voice-shaping stages do; the driver makes it from the flags.
struct ShapingSettings {
  double voiceLowPass = 0.0;              // before the filter: the one-pole's amount, 0 (off) ... below 1
  double voiceSmoothing = 0.5;            // then the three-tap's amount at distance 1, 0 (off) ... 1
  bool breathMix = false;                 // then the breath mixed in, with breathMixWeights(breathiness)
  double breathiness = 50.0;              // 0 ... 100 (see breathMixWeights)
  double smoothing[3] = {0.0, 0.0, 0.0};  // after the filter: three-tap amounts at distances 1, 2, 3, 0 ... 1
  double lowPass = 0.0;                   // then the one-pole's amount, 0 (off) ... below 1
  bool finalMix = false;     // then the breath mixed in once more, with breathMixWeights(finalBreath)
  double finalBreath = 0.0;  // on breathiness's scale
};

// The voice-shaping stages before the formant filter, on the rendered note, in this order: the one-pole, the
// three-tap, the first breath mix.
//   outputLength: the note [output samples]
//   voicedBuffer: receives the result; breathBuffer: read; both hold outputLength samples [16-bit units],
//     only the first min(outputLength, sizes) are touched
//   prints: TEXT_BREATH when the breath is mixed in
void shapeVoiceBeforeFilter(const ShapingSettings& settings, int outputLength,
                            std::vector<double>& voicedBuffer, const std::vector<double>& breathBuffer);

// The stages after the formant filter (or after shapeVoiceBeforeFilter when the filter does not run), in
// this order: the three-taps at distances 1, 2, 3, the one-pole, then the final breath mix.
//   outputLength, voicedBuffer, breathBuffer: as shapeVoiceBeforeFilter
//   peakEnd: end of the samples the peak is taken over [output samples], held to 0 ... outputLength: the
//     driver passes the formant filter's tail start (noteTailStart) when the filter ran on a note longer than
//     one block, so that the tail the filter produces past its block loop does not set the note's level, and
//     outputLength otherwise
//   prints: TEXT_FINAL_MIX when the final mix runs
// Returns the peak: the largest absolute value of voicedBuffer after the final mix over samples 0 ...
// peakEnd - 1 [16-bit units].
double shapeVoiceAfterFilter(const ShapingSettings& settings, int outputLength, int peakEnd,
                             std::vector<double>& voicedBuffer, const std::vector<double>& breathBuffer);

// Recursive one-pole low-pass, in place.
//   buffer, n: buffer[0 ... n-1], caller-owned: for i = 1 ... n-1 in order, buffer[i] = (1 - a) buffer[i] +
//     a buffer[i-1] with buffer[i-1] already replaced; buffer[0] stays
//   a: in [0, 1)
void smoothOnePole(double* buffer, int n, double a);

// Symmetric three-tap smoothing, in place.
//   buffer, n: buffer[0 ... n-1], caller-owned: with s[i] = 0.25 x[i-d] + 0.5 x[i] + 0.25 x[i+d] of the
//     values x before the call (0 outside [0, n)), buffer[i] = a s[i] + (1 - a) x[i]
//   d: 1 ... MAX_SMOOTH_DISTANCE [samples]; other distances leave the buffer unchanged
//   a: in [0, 1]
void smoothThreeTap(double* buffer, int n, int d, double a);

// Weights of one breath mix (mixBreath).
struct BreathWeights {
  double voiced = 1.0;
  double breath = 1.0;
};

// Weights of a breath value.
//   value: 0 ... 100
// Returns (voiced, breath) = (1, value 0.02) below 50, ((100 - value) 0.02, 1) above 50 up to 100, (1, 1)
// for 50, anything outside 0 ... 100 and not a number.
BreathWeights breathMixWeights(double value);

// Mixes the breath into the voice.
//   voiced, breath, n: n values each, caller-owned: voiced[i] = voicedWeight voiced[i] + breathWeight
//     breath[i], i = 0 ... n-1
void mixBreath(double* voiced, const double* breath, int n, double voicedWeight, double breathWeight);

// shapeVoiceBeforeFilter as the note is rendered, so that the filter can follow the engine: the stages'
// state between calls.
struct VoiceShaper {
  int length = 0;          // the samples shaped in all
  double lowPass = 0.0;    // the one-pole's amount, 0: off
  double smoothing = 0.0;  // the three-tap's amount, 0: off
  BreathWeights mix;       // the breath mix's weights
  int poled = 0;           // samples through the one-pole
  int smoothed = 0;        // through the three-tap (a multiple of SMOOTH_BLOCK or length; poled if off)
  int done = 0;            // through the mix: final
  double behind = 0.0;     // the three-tap's original value before sample smoothed
};

// The line shapeVoiceBeforeFilter prints: TEXT_BREATH when the breath is mixed in.
void printVoiceShaping(const ShapingSettings& settings);

// Sets shaper up for the note, as shapeVoiceBeforeFilter would shape it (printing nothing).
//   outputLength, voicedBuffer, breathBuffer: as shapeVoiceBeforeFilter's
void startVoiceShaping(VoiceShaper& shaper, const ShapingSettings& settings, int outputLength,
                       const std::vector<double>& voicedBuffer, const std::vector<double>& breathBuffer);

// Shapes what the first rendered samples allow: afterwards samples 0 ... shaper.done - 1 of voicedBuffer
// hold what shapeVoiceBeforeFilter leaves there, bit for bit (all of them once rendered reaches the note's
// length). The samples from shaper.done on are those rendered, or being shaped: nothing else may read them.
//   rendered: the samples of voicedBuffer and breathBuffer the engine has written, never fewer than before
void advanceVoiceShaping(VoiceShaper& shaper, int rendered, std::vector<double>& voicedBuffer,
                         const std::vector<double>& breathBuffer);
