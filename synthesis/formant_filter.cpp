#include "synthesis/formant_filter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <new>

#include "common/console.h"
#include "common/console_texts.h"
#include "dsp/kernels.h"
#include "synthesis/formant_filter_parts.h"
#include "synthesis/formant_filter_run.h"

using namespace filter_run;

namespace {

void setUpTimeMap(FilterRun& run) {
  const NoteTiming& timing = *run.timing;
  const double stretchedOutput = run.length - timing.fixedOutputSamples;
  run.stretched = stretchedOutput > 0.0;
  if (!run.stretched) {
    return;
  }
  run.inputPerOutput = (timing.inputFrames - timing.fixedInputFrames) / stretchedOutput;
  run.stretchedFrames = stretchedTargetFrames(run.inputPerOutput, run.length);
}

// The note's period at its end [output samples]: that of the target frequency at its last sample, 0 for none.
double noteEndPeriod(const FilterRun& run) {
  const int lastSample = run.length - 1;
  double targetHz = 0.0;
  if (run.targetCurve->curveByOutput) {
    const int curveStep = run.targetCurve->curveStep >= 1 ? run.targetCurve->curveStep : LIST_STEP;
    targetHz = targetFrequencyAt(run, lastSample / curveStep, lastSample % curveStep, curveStep);
  } else {
    TargetFrames frames;
    const int inputFrame = inputPosition(run, lastSample, frames);
    const int listEntry = floorDivide(inputFrame, LIST_STEP);
    targetHz = targetFrequencyAt(run, listEntry, inputFrame - listEntry * LIST_STEP, LIST_STEP);
  }
  return targetHz > 0.0 ? OUTPUT_RATE / targetHz : 0.0;
}

// The tail's input: the unfiltered voice from the last block start - 512 to the note's end, continued past
// it by continueNoteEnd from the note's last NOTE_END_HISTORY samples, instead of the zeros the blocks read
// there, whose step the filter's largest gains turn into a buzz and whose spectrum sets the block's scale.
// Made at run.tailPrepareBlock, while all those samples are still unfiltered in the buffer (from 1024
// before that block start on, before its waiting samples are written).
void prepareTail(const FilterRun& run) {
  FilterWork& work = *run.work;
  constexpr int TAIL_VALUES = 3 * HALF_SIZE;
  const int frameStart = run.lastBlockStart - HALF_SIZE;
  int first = 0;
  int last = 0;
  insideRange(frameStart, TAIL_VALUES, run.length, first, last);
  waitForNote(run, run.length);
  const double* note = run.voicedInput->data();
  double* input = work.tailInput;
  std::fill(input, input + first, 0.0);
  std::copy(note + (frameStart + first), note + (frameStart + last), input + first);
  const int history = std::min(run.length, NOTE_END_HISTORY);
  continueNoteEnd(note + (run.length - history), history, noteEndPeriod(run), last - first, input + last,
                  TAIL_VALUES - last);
}

// The block start at which prepareTail runs for a note of length output samples whose last block starts at
// lastBlockStart: the last one whose unfiltered samples reach back over the history, and no later than the
// block before the last, whose pair of transforms reads the last block's frame.
int tailPreparationBlock(int length, int lastBlockStart) {
  const int latest = std::max(lastBlockStart - FILTER_HOP, 0);
  const int reach = length - NOTE_END_HISTORY + FILTER_SIZE;  // block starts up to here see the history
  return reach <= 0 ? 0 : std::min(reach / FILTER_HOP * FILTER_HOP, latest);
}

KERNEL(void, processOutputBlock, (run, blockStart, inputPhase), FilterRun& run, int blockStart,
       int inputPhase) {
  FilterWork& work = *run.work;
  if (blockStart == run.tailPrepareBlock) {
    prepareTail(run);
  }
  // Every later read of the unfiltered voice lies at blockStart - 512 or later.
  flushDelayed(run);
  work.directLimit = blockStart - HALF_SIZE;
  blendCurves(work, inputPhase);
  filterVoiceBlock(run, blockStart, work.weights);
  processBreathBlock(run, blockStart);
}

// The first output sample past the fixed part of the time map (0 without one, at most the note's length).
int fixedPartEnd(const FilterRun& run) {
  const double fixedSamples = run.timing->fixedOutputSamples;
  if (!run.stretched) {
    return run.length;
  }
  if (!(fixedSamples > 0.0)) {
    return 0;
  }
  return fixedSamples >= run.length ? run.length : static_cast<int>(std::ceil(fixedSamples));
}

int inputBlockAt(const FilterRun& run, int outputSample) {
  TargetFrames frames;
  return floorDivide(inputPosition(run, outputSample, frames), FILTER_HOP);
}

// The first output sample after outputSample and before end whose input block differs from
// outputSample's, or end when there is none. Within one part of the time map (outputSample and end - 1 in
// the same part) the input position never turns
// back, so neither does its block: the first change is found by bisection.
int nextInputBlockChange(const FilterRun& run, int outputSample, int end) {
  const int inputBlock = inputBlockAt(run, outputSample);
  if (end <= outputSample + 1 || inputBlockAt(run, end - 1) == inputBlock) {
    return end;
  }
  int inSameBlock = outputSample;  // in outputSample's inputBlock
  int inOtherBlock = end - 1;      // in another one
  while (inOtherBlock - inSameBlock > 1) {
    const int middle = inSameBlock + (inOtherBlock - inSameBlock) / 2;
    if (inputBlockAt(run, middle) == inputBlock) {
      inSameBlock = middle;
    } else {
      inOtherBlock = middle;
    }
  }
  return inOtherBlock;
}

// Whether the latest curve's note frames all end inside the note, short of its end, where the note steps
// into what follows (the last sample, lowered by the smoothing before the filter, then the tail's
// continuation): such a curve's largest gains, in bins where the note had next to nothing, would meet that
// step's broad spectrum in the frames that hold the end. Every curve of a note whose input position moves
// reaches at least one span on, past the next change of input block; the curve of a note whose position
// stands still (nothing stretchable, held to the end) or creeps without reaching another block after its
// fixed part was taken a long way before the end.
bool curveShortOfEnd(const FilterRun& run) {
  return run.curveNoteEnd > 0 && run.curveNoteEnd <= run.length;
}

// One step of the block loop at output sample outputSample.
void filterStep(FilterRun& run, int outputSample) {
  TargetFrames frames;
  const int inputFrame = inputPosition(run, outputSample, frames);
  const int inputBlock = floorDivide(inputFrame, FILTER_HOP);
  const int inputPhase = inputFrame - inputBlock * FILTER_HOP;
  const int outputBlock = outputSample / FILTER_HOP;
  if (outputBlock != run.lastOutputBlock) {
    consolePrintf(TEXT_FILTER_PROGRESS, inputBlock, outputBlock);
  }
  if (inputBlock != run.lastInputBlock) {
    recomputeCorrection(run, inputFrame, outputSample, frames);
  } else if (outputBlock != run.lastOutputBlock && outputSample == run.lastBlockStart &&
             curveShortOfEnd(run)) {
    // The last block, which holds the end, takes a curve from the note around it: its two frames, as in the
    // fixed part (the frames of a creeping position's span would lie almost all past the note).
    recomputeCorrection(run, inputFrame, outputSample, TargetFrames{});
  }
  if (outputBlock != run.lastOutputBlock) {
    processOutputBlock(run, outputSample, inputPhase);
  }
  run.lastOutputBlock = outputBlock;
  run.lastInputBlock = inputBlock;
}

// The samples from the last block start to the end, which the loop leaves. Their frame is one block further,
// at the next multiple of 512 with the last sample's position and curves, taken from the tail's input; it is
// overlap-added to the last block's second half, whose frame holds the same continuation. The breath goes
// through its block there as through every other. Ends the block loop: the waiting voice samples are written.
void finishTail(FilterRun& run) {
  FilterWork& work = *run.work;
  const int tailBlockStart = run.lastBlockStart + HALF_SIZE;
  const int lastSample = run.length - 1;
  TargetFrames frames;
  const int inputFrame = inputPosition(run, lastSample, frames);
  const int inputBlock = floorDivide(inputFrame, FILTER_HOP);
  if (inputBlock != run.lastInputBlock) {
    recomputeCorrection(run, inputFrame, lastSample, frames);
  }
  blendCurves(work, inputFrame - inputBlock * FILTER_HOP);
  filterWholeFrame(run, work.tailInput + HALF_SIZE, work.weights, true, work.tailFrame);
  processBreathBlock(run, tailBlockStart);
  run.lastOutputBlock = tailBlockStart / FILTER_HOP;
  run.lastInputBlock = inputBlock;
  // Every read of the unfiltered voice is done; the last block's second half is in voiceOverlap after this.
  flushDelayed(run);
  work.directLimit = INT_MAX;
  flushVoiceBlock(run);
  for (int i = 0; i < run.length - run.lastBlockStart; ++i) {
    run.voiceOutput[run.lastBlockStart + i] = work.voiceOverlap[i] + work.tailFrame[i];
  }
  limitNoteEnd(run.voiceOutput, run.length);
}

}  // namespace

TargetFrames stretchedTargetFrames(double inputPerOutput, int length) {
  TargetFrames frames;
  if (inputPerOutput == 0.0 || !std::isfinite(inputPerOutput)) {
    return frames;
  }
  const double span = std::trunc(FILTER_HOP / inputPerOutput + 0.5);
  const double last = std::trunc((2.0 * span + HALF_SIZE) / FILTER_SIZE);
  frames.count = std::max(last + 1.0, 0.0);
  // Frame j starts at e - 512 + 512 j with e >= 0, so every frame after this one starts past the note.
  const double lastInside = std::floor(static_cast<double>(std::max(length, 0)) / FILTER_HOP) + 1.0;
  frames.lastFrame = static_cast<int>(std::max(std::min(last, lastInside), -1.0));
  return frames;
}

int noteTailStart(int length) {
  return length > 0 ? (length - 1) / FILTER_HOP * FILTER_HOP : 0;
}

void printFormantFilterSettings(const FormantFilterSettings& settings) {
  consolePrintf(TEXT_FILTER_SETTINGS, settings.factor * LOW_BAND_DISPLAY_HZ, settings.factor, settings.gen,
                settings.fce);
}

bool applyFormantFilter(const NoteTiming& timing, const LoadedSample& sample,
                        const FrequencyList& frequencyList, const TargetFrequencyCurve& targetCurve,
                        const FormantFilterSettings& settings, const CrossoverOptions& crossover,
                        std::vector<double>& voicedBuffer, std::vector<double>& breathBuffer,
                        const ReadyCount* voiceReady, int* highestEntry) {
  FilterRun run;
  run.timing = &timing;
  run.samples = &sample.samples;
  run.channels = sample.format.channels >= 1 ? sample.format.channels : 1;
  run.frequencyList = &frequencyList;
  run.targetCurve = &targetCurve;
  run.settings = settings;
  run.crossover = crossover;
  run.length = std::max(0, std::min({timing.outputLength, static_cast<int>(voicedBuffer.size()),
                                     static_cast<int>(breathBuffer.size())}));
  run.voicedInput = &voicedBuffer;
  run.breathInput = &breathBuffer;
  run.voiceReady = voiceReady;
  consoleLine(TEXT_FILTER_START);

  const bool breathFiltered = run.crossover.harmonics > 0.0 || run.crossover.bin > 0.0;
  if (createFftPlan(run.plan, FILTER_SIZE) != FFT_OK) {
    return false;
  }
  run.work = new (std::nothrow) FilterWork;
  double* breathOutput = nullptr;
  if (breathFiltered) {
    breathOutput = new (std::nothrow) double[run.length > 0 ? run.length : 1];
  }
  if (run.work == nullptr || (breathFiltered && breathOutput == nullptr)) {
    delete run.work;
    delete[] breathOutput;
    releaseFftPlan(run.plan);
    return false;
  }
  run.voiceOutput = voicedBuffer.data();
  run.breathOutput = breathOutput;
  FilterWork& work = *run.work;
  buildFilterTables(work.tables);
  std::fill(work.curves.current, work.curves.current + FILTER_SIZE, 1.0);
  std::fill(work.curves.previous, work.curves.previous + FILTER_SIZE, 1.0);
  std::fill(work.voiceOverlap, work.voiceOverlap + HALF_SIZE, 0.0);
  std::fill(work.breathOverlap, work.breathOverlap + HALF_SIZE, 0.0);
  setUpTimeMap(run);

  // Only the samples that start an output block or enter another input block do anything; the loop goes
  // from one to the next.
  const int fixedEnd = fixedPartEnd(run);
  run.lastBlockStart = noteTailStart(run.length);
  run.tailPrepareBlock = tailPreparationBlock(run.length, run.lastBlockStart);
  for (int outputSample = 0; outputSample < run.length;) {
    filterStep(run, outputSample);
    const int partEnd = outputSample < fixedEnd ? fixedEnd : run.length;
    const int blockEnd = std::min((outputSample / FILTER_HOP + 1) * FILTER_HOP, run.length);
    outputSample = nextInputBlockChange(run, outputSample, std::min(partEnd, blockEnd));
  }
  if (run.length > 0) {
    // The loop completes samples below the last block start; the tail the rest of the note.
    finishTail(run);
  }

  if (run.breathOutput != nullptr && run.crossover.bin > 0.0) {
    waitForNote(run, run.length);  // the engine writes no breath sample after this
    std::copy(run.breathOutput, run.breathOutput + run.length, breathBuffer.begin());
  }
  delete run.work;
  delete[] breathOutput;
  releaseFftPlan(run.plan);
  if (highestEntry != nullptr) {
    *highestEntry = run.highestEntry;
  }
  return true;
}
