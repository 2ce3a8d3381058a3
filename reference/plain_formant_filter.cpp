#include "reference/plain_formant_filter.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/fast_math.h"
#include "dsp/fft.h"
#include "dsp/spline.h"

namespace {

constexpr double PI = 3.141592653589793;
constexpr int HALF = FILTER_SIZE / 2;   // 512: the hop, half a frame
constexpr int LIST_STEP = 256;          // input frames per frequency-list entry and input-indexed curve entry
constexpr double POSITION_LIMIT = 1e9;  // |input position| limit [input frames]

int floorDivide(int value, int divisor) {
  const int quotient = value / divisor;
  return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

int clampEntry(int index, int entries) {
  return std::max(0, std::min(index, entries - 1));
}

// trunc(x) as an int, x limited to +-POSITION_LIMIT (not a number counts as 0).
int truncatePosition(double x) {
  if (std::isnan(x)) {
    return 0;
  }
  return static_cast<int>(std::max(-POSITION_LIMIT, std::min(x, POSITION_LIMIT)));
}

// The windows and crossfades per value from the portable sine and cosine (the same bits on every platform),
// where the fast filter reads them from tables built with the same functions.
double sineWindow(int i) {
  return portableSin((i + 0.5) * PI / FILTER_SIZE);
}

double hannWindow(int i) {
  return 0.5 - 0.5 * portableCos((i + 0.5) * 2.0 * PI / FILTER_SIZE);
}

// The weight of the current curve in a block at inputPhase [input frames into its 512-frame block].
double curveBlend(int inputPhase) {
  return inputPhase < 128 ? 0.5 - 0.5 * portableCos(inputPhase * 2.0 * PI / 256.0) : 1.0;
}

// The 1024 values of buffer from start on, 0 outside [0, length).
void readFrame(const std::vector<double>& buffer, int length, long long start, double* frame) {
  for (int i = 0; i < FILTER_SIZE; ++i) {
    const long long position = start + i;
    frame[i] = (position >= 0 && position < length) ? buffer[position] : 0.0;
  }
}

// One frame through the filter: times the sine window, transformed, bin k times weights[k], transformed
// back, the real part times the window into out (1024 values); with rescale also times the frame's scale
// sum |X[k]| / sum |X[k]| weights[k] (1 when the weighted sum is 0). Returns the scale.
double filterFrame(const FftPlan& plan, const double* frame, const double* weights, bool rescale,
                   double* out) {
  std::vector<double> re(FILTER_SIZE);
  std::vector<double> im(FILTER_SIZE, 0.0);
  for (int i = 0; i < FILTER_SIZE; ++i) {
    re[i] = frame[i] * sineWindow(i);
  }
  runFft(plan, 0, re.data(), im.data());
  double magnitudeSum = 0.0;
  double weightedSum = 0.0;
  for (int k = 0; k < FILTER_SIZE; ++k) {
    const double magnitude = std::sqrt(re[k] * re[k] + im[k] * im[k]);
    magnitudeSum += magnitude;
    weightedSum += magnitude * weights[k];
    re[k] *= weights[k];
    im[k] *= weights[k];
  }
  runFft(plan, 1, re.data(), im.data());
  const double scale = (rescale && weightedSum != 0.0) ? magnitudeSum / weightedSum : 1.0;
  for (int i = 0; i < FILTER_SIZE; ++i) {
    out[i] = scale * sineWindow(i) * re[i];
  }
  return scale;
}

// |X[k]| / 1024 of the frame under the Hann window, added to sum[k], k = 0 ... 1023.
void addMagnitudeSpectrum(const FftPlan& plan, const double* frame, double* sum) {
  std::vector<double> re(FILTER_SIZE);
  std::vector<double> im(FILTER_SIZE, 0.0);
  for (int i = 0; i < FILTER_SIZE; ++i) {
    re[i] = frame[i] * hannWindow(i);
  }
  runFft(plan, 0, re.data(), im.data());
  for (int k = 0; k < FILTER_SIZE; ++k) {
    sum[k] += std::sqrt(re[k] * re[k] + im[k] * im[k]) / FILTER_SIZE;
  }
}

// The state of one plain run.
struct PlainRun {
  const PlainFilterNote* note = nullptr;
  const std::vector<double>* voicedInput = nullptr;
  const std::vector<double>* breathInput = nullptr;
  std::vector<double>* voicedOutput = nullptr;
  std::vector<double>* breathOutput = nullptr;  // only with an active crossover
  FftPlan plan;
  CrossoverOptions crossover;  // bin replaced at every curve when x is on
  bool stretched = false;      // output samples past the fixed part
  double inputPerOutput = 0.0;
  TargetFrames stretchedFrames;
  int lastBlockStart = 0;
  long long curveNoteEnd = 0;  // one past the last note sample of the latest curve's note frames
  std::vector<double> curve = std::vector<double>(FILTER_SIZE, 1.0);
  std::vector<double> previousCurve = std::vector<double>(FILTER_SIZE, 1.0);
  std::vector<double> voiceOverlap = std::vector<double>(HALF, 0.0);
  std::vector<double> breathOverlap = std::vector<double>(HALF, 0.0);
  std::vector<double> tailInput = std::vector<double>(3 * HALF, 0.0);  // from lastBlockStart - 512 on
};

// Input position G of output sample e [input frames], and the note frames a curve there takes.
int inputPosition(const PlainRun& run, int e, TargetFrames& frames) {
  const PlainFilterNote& note = *run.note;
  if (!run.stretched || e < note.fixedOutputSamples) {
    frames = TargetFrames{};
    return truncatePosition(static_cast<double>(e) + note.offsetFrames);
  }
  frames = run.stretchedFrames;
  return truncatePosition((e - note.fixedOutputSamples) * run.inputPerOutput + note.fixedInputFrames +
                          note.offsetFrames);
}

double sourceFrequencyAt(const FrequencyList& list, int entry) {
  const int entries = static_cast<int>(list.frequencies.size());
  if (entries == 0) {
    return list.average;
  }
  const double f = list.frequencies[clampEntry(entry, entries)];
  return f > UNVOICED_HZ ? f : list.average;
}

// The target curve between entries p and p + 1, n of step samples past p [Hz].
double targetFrequencyAt(const PlainFilterNote& note, int p, int n, int step) {
  const std::vector<double>& curve = note.targetCurve->frequencies;
  const int entries = static_cast<int>(curve.size());
  if (entries == 0) {
    return note.targetFrequency;
  }
  const double a = curve[clampEntry(p, entries)];
  const double b = curve[clampEntry(p + 1, entries)];
  return ((step - n) * a + n * b) / step;
}

// A new correction curve at input position g and output sample e: the source spectrum from the frames at
// g - 512 and g, the note's from frames 0 ... frames.lastFrame at e - 512 + 512 j; the old curve is kept as
// the previous one.
void recomputeCurve(PlainRun& run, int g, int e, const TargetFrames& frames) {
  const PlainFilterNote& note = *run.note;
  const int p = floorDivide(g, LIST_STEP);
  const int n = g - p * LIST_STEP;
  const double fa = sourceFrequencyAt(*note.frequencyList, p);
  const double fb = sourceFrequencyAt(*note.frequencyList, p + 1);
  const double sourceBin = ((LIST_STEP - n) * fa + n * fb) / LIST_STEP / note.settings.gen * HZ_TO_BIN;
  double targetHz = 0.0;
  if (note.targetCurve->curveByOutput) {
    const int step = note.targetCurve->curveStep >= 1 ? note.targetCurve->curveStep : LIST_STEP;
    targetHz = targetFrequencyAt(note, e / step, e % step, step);
  } else {
    targetHz = targetFrequencyAt(note, p, n, LIST_STEP);
  }
  const double targetBin = targetHz * HZ_TO_BIN;
  if (run.crossover.harmonics > 0.0) {
    run.crossover.bin = std::floor(targetBin * run.crossover.harmonics);
  }

  std::vector<double> sourceSpectrum(FILTER_SIZE + 1, 0.0);
  std::vector<double> targetSpectrum(FILTER_SIZE, 0.0);
  std::vector<double> frame(FILTER_SIZE);
  for (int q = 0; q < 2; ++q) {
    convertSamples(frame.data(), *note.samples, note.channels, g - HALF + HALF * q, FILTER_SIZE);
    addMagnitudeSpectrum(run.plan, frame.data(), sourceSpectrum.data());
  }
  for (int j = 0; j <= frames.lastFrame; ++j) {
    readFrame(*run.voicedInput, note.length, static_cast<long long>(e) - HALF + HALF * j, frame.data());
    addMagnitudeSpectrum(run.plan, frame.data(), targetSpectrum.data());
  }
  run.curveNoteEnd =
      frames.lastFrame >= 0 ? static_cast<long long>(e) - HALF + HALF * frames.lastFrame + FILTER_SIZE : 0;

  CorrectionInputs inputs;
  inputs.sourceSpectrum = sourceSpectrum.data();
  inputs.sourceCount = 2;
  inputs.targetSpectrum = targetSpectrum.data();
  inputs.targetCount = frames.count;
  inputs.sourceBin = sourceBin;
  inputs.targetBin = targetBin;
  inputs.gen = note.settings.gen;
  inputs.fce = note.settings.fce;
  inputs.factor = note.settings.factor;
  inputs.crossoverBin = run.crossover.bin;
  inputs.crossoverGain = run.crossover.gain;
  run.previousCurve = run.curve;
  plainCorrectionCurve(inputs, run.curve.data());
}

// The voice's weights at inputPhase: the current curve crossfaded from the previous one.
std::vector<double> voiceWeights(const PlainRun& run, int inputPhase) {
  const double blend = curveBlend(inputPhase);
  std::vector<double> weights(FILTER_SIZE);
  for (int k = 0; k < FILTER_SIZE; ++k) {
    weights[k] = blend * run.curve[k] + (1.0 - blend) * run.previousCurve[k];
  }
  return weights;
}

// The breath block at e: the breath frame from e - 512 times the breath side's crossover gains (v below the
// crossover bin, 1 above, their mean at it; 1 everywhere while the bin is 0), overlap-added into output
// samples e - 512 ... e - 1.
void breathBlock(PlainRun& run, int e) {
  if (run.breathOutput == nullptr) {
    return;
  }
  const double u = run.crossover.bin;
  const double v = run.crossover.gain;
  std::vector<double> weights(FILTER_SIZE, 1.0);
  if (u > 0.0) {
    for (int k = 0; k < FILTER_SIZE; ++k) {
      weights[k] = k > u ? 1.0 : (k == u ? (v + 1.0) * 0.5 : v);
    }
  }
  std::vector<double> frame(FILTER_SIZE);
  std::vector<double> out(FILTER_SIZE);
  readFrame(*run.breathInput, run.note->length, static_cast<long long>(e) - HALF, frame.data());
  filterFrame(run.plan, frame.data(), weights.data(), false, out.data());
  for (int i = 0; i < HALF; ++i) {
    const long long position = static_cast<long long>(e) - HALF + i;
    if (position >= 0 && position < run.note->length) {
      (*run.breathOutput)[position] = run.breathOverlap[i] + out[i];
    }
    run.breathOverlap[i] = out[HALF + i];
  }
}

// The period of the note's end [output samples]: that of the target frequency at its last sample, 0 for none.
double noteEndPeriod(const PlainRun& run) {
  const PlainFilterNote& note = *run.note;
  const int e = note.length - 1;
  double targetHz = 0.0;
  if (note.targetCurve->curveByOutput) {
    const int step = note.targetCurve->curveStep >= 1 ? note.targetCurve->curveStep : LIST_STEP;
    targetHz = targetFrequencyAt(note, e / step, e % step, step);
  } else {
    TargetFrames frames;
    const int g = inputPosition(run, e, frames);
    const int p = floorDivide(g, LIST_STEP);
    targetHz = targetFrequencyAt(note, p, g - p * LIST_STEP, LIST_STEP);
  }
  return targetHz > 0.0 ? OUTPUT_RATE / targetHz : 0.0;
}

// The frames of the last block and the tail (tailInput, 1536 values from lastBlockStart - 512): the
// unfiltered note, 0 before its start, continued past its end by continueNoteEnd from its last
// NOTE_END_HISTORY samples, into which its last values fade.
void prepareTail(PlainRun& run) {
  const int length = run.note->length;
  const long long start = static_cast<long long>(run.lastBlockStart) - HALF;
  int first = 0;  // tailInput[first ... last - 1] hold note samples
  while (first < 3 * HALF && start + first < 0) {
    ++first;
  }
  int last = first;
  while (last < 3 * HALF && start + last < length) {
    ++last;
  }
  std::vector<double>& input = run.tailInput;
  for (int i = 0; i < 3 * HALF; ++i) {
    input[i] = (i >= first && i < last) ? (*run.voicedInput)[start + i] : 0.0;
  }
  const int history = std::min(length, NOTE_END_HISTORY);
  continueNoteEnd(run.voicedInput->data() + (length - history), history, noteEndPeriod(run), last - first,
                  input.data() + last, 3 * HALF - last);
}

// The output block at e (a multiple of 512): the voice frame from e - 512 filtered with the crossfaded
// curves and rescaled, overlap-added into output samples e - 512 ... e - 1; then the breath block.
void outputBlock(PlainRun& run, int e, int inputPhase) {
  const std::vector<double> weights = voiceWeights(run, inputPhase);
  std::vector<double> frame(FILTER_SIZE);
  std::vector<double> out(FILTER_SIZE);
  if (e == run.lastBlockStart) {
    std::copy(run.tailInput.begin(), run.tailInput.begin() + FILTER_SIZE, frame.begin());
  } else {
    readFrame(*run.voicedInput, run.note->length, static_cast<long long>(e) - HALF, frame.data());
  }
  filterFrame(run.plan, frame.data(), weights.data(), true, out.data());
  for (int i = 0; i < HALF; ++i) {
    const long long position = static_cast<long long>(e) - HALF + i;
    if (position >= 0 && position < run.note->length) {
      (*run.voicedOutput)[position] = run.voiceOverlap[i] + out[i];
    }
    run.voiceOverlap[i] = out[HALF + i];
  }
  breathBlock(run, e);
}

// The samples from the last block start to the end: their own frame one block further, from the note and
// its continuation (tailInput from lastBlockStart on), with the curves of the last sample's position, added
// to the last block's second half (whose frame held the same continuation); then held to the body's peak.
void finishTail(PlainRun& run, int lastInputBlock) {
  const int length = run.note->length;
  const int e = run.lastBlockStart + HALF;
  TargetFrames frames;
  const int g = inputPosition(run, length - 1, frames);
  const int inputBlock = floorDivide(g, FILTER_HOP);
  if (inputBlock != lastInputBlock) {
    recomputeCurve(run, g, length - 1, frames);
  }
  const std::vector<double> weights = voiceWeights(run, g - inputBlock * FILTER_HOP);
  std::vector<double> tailFrame(FILTER_SIZE);
  filterFrame(run.plan, run.tailInput.data() + HALF, weights.data(), true, tailFrame.data());
  breathBlock(run, e);
  for (int i = 0; i < length - run.lastBlockStart; ++i) {
    (*run.voicedOutput)[run.lastBlockStart + i] = run.voiceOverlap[i] + tailFrame[i];
  }
  limitNoteEnd(run.voicedOutput->data(), length);
}

}  // namespace

void plainCorrectionCurve(const CorrectionInputs& in, double* curve) {
  const double gen = (in.gen > 0.0 && std::isfinite(in.gen)) ? in.gen : 1.0;
  for (int o = 0; o < FILTER_SIZE; ++o) {
    double sum = 0.0;
    double weightSum = 0.0;
    const bool sourceTap = in.sourceBin >= 1.0;
    const int sourceK = sourceTap ? static_cast<int>(std::floor(std::fmin(in.sourceBin, 1023.0))) : 0;
    for (int k = -sourceK; k <= sourceK; ++k) {
      const int t = o + k;
      if (t < 0 || t >= FILTER_SIZE) {
        continue;
      }
      const double w = sourceTap ? 0.5 * std::cos(k * PI / in.sourceBin) + 0.5 : 1.0;
      double q = 0.0;
      if (t < 512) {
        q = std::fmin(t * gen, 512.0);
      } else {
        q = std::fmax(1024.0 - (1024 - t) * gen, 512.0);
      }
      const int i = static_cast<int>(std::floor(q));
      const double fraction = q - i;
      if (i >= 0 && i < 1024) {
        sum += w * std::log(((1.0 - fraction) * in.sourceSpectrum[i] + fraction * in.sourceSpectrum[i + 1]) /
                            in.sourceCount);
        weightSum += w;
      }
    }
    double gain = 1.0;
    if (in.crossoverBin > 0.0) {
      gain = o == in.crossoverBin  ? (in.crossoverGain + 1.0) / 2.0
             : o < in.crossoverBin ? 1.0
                                   : in.crossoverGain;
    }
    const double sourceEnvelope = std::exp(in.fce * sum / weightSum) * gain;
    sum = 0.0;
    weightSum = 0.0;
    const bool targetTap = in.targetBin >= 1.0;
    const int targetK = targetTap ? static_cast<int>(std::floor(std::fmin(in.targetBin, 1023.0))) : 0;
    for (int k = -targetK; k <= targetK; ++k) {
      const int t = o + k;
      if (t < 0 || t >= FILTER_SIZE) {
        continue;
      }
      const double w = targetTap ? 0.5 * std::cos(k * PI / in.targetBin) + 0.5 : 1.0;
      sum += w * std::log(in.targetSpectrum[t] / in.targetCount);
      weightSum += w;
    }
    const double targetEnvelope = std::exp(sum / weightSum);
    double ratio = 1.0;
    if (targetEnvelope != 0.0 && !std::isnan(targetEnvelope)) {
      ratio = sourceEnvelope / targetEnvelope;
      if ((o <= in.factor || o >= 1023 - in.factor) && ratio > 1.0) {
        ratio = 1.0;
      }
      if (ratio < 0.0 || std::isnan(ratio)) {
        ratio = 0.0;
      }
    }
    curve[o] = std::min(ratio, MAX_CORRECTION);
  }
}

bool filterNotePlainly(const PlainFilterNote& note, const std::vector<double>& voicedInput,
                       const std::vector<double>& breathInput, std::vector<double>& voicedOutput,
                       std::vector<double>& breathOutput) {
  PlainRun run;
  run.note = &note;
  run.voicedInput = &voicedInput;
  run.breathInput = &breathInput;
  run.voicedOutput = &voicedOutput;
  run.crossover = note.crossover;
  const bool breathFiltered = note.crossover.harmonics > 0.0 || note.crossover.bin > 0.0;
  run.breathOutput = breathFiltered ? &breathOutput : nullptr;
  const int length = note.length;
  if (length <= 0 || createFftPlan(run.plan, FILTER_SIZE) != FFT_OK) {
    return false;
  }
  const double stretchedOutput = length - note.fixedOutputSamples;
  run.stretched = stretchedOutput > 0.0;
  if (run.stretched) {
    run.inputPerOutput = (note.inputFrames - note.fixedInputFrames) / stretchedOutput;
    run.stretchedFrames = stretchedTargetFrames(run.inputPerOutput, length);
  }
  run.lastBlockStart = noteTailStart(length);
  prepareTail(run);

  // Every output sample in turn: a new curve where the input position enters another 512-frame block (and
  // for the last block, when the latest curve's note frames end short of the note's end), a block at every
  // multiple of 512 below the end; the tail after them.
  int lastInputBlock = -1;
  for (int e = 0; e < length; ++e) {
    TargetFrames frames;
    const int g = inputPosition(run, e, frames);
    const int inputBlock = floorDivide(g, FILTER_HOP);
    const bool blockStart = e % FILTER_HOP == 0;
    if (inputBlock != lastInputBlock) {
      recomputeCurve(run, g, e, frames);
    } else if (blockStart && e == run.lastBlockStart && run.curveNoteEnd > 0 && run.curveNoteEnd <= length) {
      recomputeCurve(run, g, e, TargetFrames{});
    }
    if (blockStart) {
      outputBlock(run, e, g - inputBlock * FILTER_HOP);
    }
    lastInputBlock = inputBlock;
  }
  finishTail(run, lastInputBlock);
  releaseFftPlan(run.plan);
  return breathFiltered && run.crossover.bin > 0.0;
}

bool plainFormantFilter(const NoteTiming& timing, const std::vector<int16_t>& samples, int channels,
                        const FrequencyList& frequencyList, const TargetFrequencyCurve& targetCurve,
                        const FormantFilterSettings& settings, const CrossoverOptions& crossover,
                        std::vector<double>& voicedBuffer, std::vector<double>& breathBuffer) {
  const NoteTiming& job = timing;
  PlainFilterNote note;
  note.length = std::max(0, std::min({job.outputLength, static_cast<int>(voicedBuffer.size()),
                                      static_cast<int>(breathBuffer.size())}));
  note.inputFrames = job.inputFrames;
  note.offsetFrames = job.offsetFrames;
  note.fixedInputFrames = job.fixedInputFrames;
  note.fixedOutputSamples = job.fixedOutputSamples;
  note.targetFrequency = job.targetFrequency;
  note.samples = &samples;
  note.channels = channels >= 1 ? channels : 1;
  note.frequencyList = &frequencyList;
  note.targetCurve = &targetCurve;
  note.settings = settings;
  note.crossover = crossover;
  std::vector<double> voicedOutput = voicedBuffer;
  std::vector<double> breathOutput(breathBuffer.size(), 0.0);
  const bool breathReplaced = filterNotePlainly(note, voicedBuffer, breathBuffer, voicedOutput, breathOutput);
  std::copy(voicedOutput.begin(), voicedOutput.begin() + note.length, voicedBuffer.begin());
  if (breathReplaced) {
    std::copy(breathOutput.begin(), breathOutput.begin() + note.length, breathBuffer.begin());
  }
  return true;
}
