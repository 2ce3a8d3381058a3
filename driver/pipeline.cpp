#include "driver/pipeline.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "analysis/frequency_list_files.h"
#include "analysis/scale_table.h"
#include "audio_io/wave_file.h"
#include "common/console.h"
#include "common/console_texts.h"
#include "common/file_access.h"
#include "driver/command_line.h"
#include "driver/frequency_cache.h"
#include "driver/input_report.h"
#include "driver/job_parameters.h"
#include "driver/pcm_output.h"
#include "driver/pitch_bend.h"
#include "driver/sample_loading.h"
#include "driver/stage_settings.h"
#include "dsp/spline.h"
#include "synthesis/effects.h"
#include "synthesis/engine.h"
#include "synthesis/formant_filter.h"
#include "synthesis/note_timing.h"
#include "synthesis/target_curve.h"

namespace {

constexpr int SCALE_LENGTH_LIMIT = 3072;  // window length limit of the scale [input samples]
constexpr int OUTPUT_CHANNELS = 1;
constexpr int OUTPUT_BITS = 16;
constexpr uint32_t OUTPUT_SAMPLE_RATE = 44100;  // [Hz]

// True, with a line on standard error, when writing the output would destroy the input sample or one of
// its frequency list files (the binary list and the text export, kept beside the sample): the same file
// under any spelling, through a link, or, for a list not yet stored, the name it will be stored under.
// A sample that does not exist is left to the loader, which reports it as it always has.
bool outputOverwritesInput(const JobParameters& job) {
  if (!fileExists(job.inputPath)) {
    return false;
  }
  if (isSameFile(job.outputPath, job.inputPath)) {
    consoleErrorPrintf(TEXT_OUTPUT_IS_INPUT, job.outputPath, job.inputPath);
    return true;
  }
  for (const char* extension : {LIST_BINARY_EXTENSION, LIST_TEXT_EXTENSION}) {
    if (isSameFile(job.outputPath, frequencyFileName(job.inputPath, extension).c_str())) {
      consoleErrorPrintf(TEXT_OUTPUT_IS_LIST, job.outputPath, job.inputPath);
      return true;
    }
  }
  return false;
}

// The analysis's thread count asked for in the environment variable MORVANE_THREADS (the only one the
// program reads): its decimal value 1 ... 1024, or 0 when it is not set or holds anything else.
int readThreadSetting() {
  const char* text = std::getenv("MORVANE_THREADS");
  if (text == nullptr || *text == '\0') {
    return 0;
  }
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < 1 || value > 1024) {
    return 0;
  }
  return static_cast<int>(value);
}

// The formant filter stage (flag N absent): its settings line, then the filter. Returns where the note's
// peak is taken up to [output samples]: the filter's tail start when it ran on a note longer than one block,
// else outputLength (a note of at most one block, or a filter without memory, which leaves the note as it
// was).
int filterFormants(const NoteTiming& timing, const VoiceFlags& flags, const LoadedSample& sample,
                   const FrequencyList& frequencyList, const TargetFrequencyCurve& targetCurve,
                   std::vector<double>& voicedBuffer, std::vector<double>& breathBuffer,
                   const std::atomic<int>* voiceReady = nullptr) {
  const FormantFilterSettings settings =
      formantFilterSettingsOf(flags, timing.targetFrequency, frequencyList.average);
  printFormantFilterSettings(settings);
  const int n = timing.outputLength;
  if (applyFormantFilter(timing, sample, frequencyList, targetCurve, settings, crossoverOptionsOf(flags),
                         voicedBuffer, breathBuffer, voiceReady)) {
    return noteTailStart(n) > 0 ? noteTailStart(n) : n;
  }
  return n;
}

// The engine and the shaping before the filter on a thread of their own, which the filter follows block by
// block on the calling thread (waiting for each sample it reads to be final): the same note bit for bit and
// the same lines in the same order, the engine's held back until the filter is done. Where that thread
// cannot start, the engine runs first on the calling thread. An allocation that fails on either thread is
// caught where it fails (the other thread is let finish and joined) and makes the note fail.
// Returns true with filterFormants's peak end in peakEnd, or false when memory ran out (the buffers then
// hold no note).
bool renderFollowedByTheFilter(const JobParameters& job, const LoadedSample& sample,
                               const ShapingSettings& shaping, const FrequencyList& frequencyList,
                               const TargetFrequencyCurve& targetCurve, std::vector<double>& voicedBuffer,
                               std::vector<double>& breathBuffer, int& peakEnd) {
  const NoteTiming& timing = job.timing;
  VoiceShaper shaper;
  startVoiceShaping(shaper, shaping, timing.outputLength, voicedBuffer, breathBuffer);
  std::atomic<int> ready{0};
  const std::function<void(int)> progress = [&](int rendered) {
    advanceVoiceShaping(shaper, rendered, voicedBuffer, breathBuffer);
    ready.store(shaper.done, std::memory_order_release);
  };
  std::string engineLines;
  // Room for the filter's lines (one progress line of at most 26 bytes per 512-sample block, and its start
  // and settings lines), taken before the engine's thread starts: the filter's printing then allocates
  // nothing, so that running out of memory never meets the filter while it holds memory of its own.
  std::string filterLines;
  filterLines.reserve(static_cast<size_t>(timing.outputLength / 512 + 1) * 32 + 1024);
  bool engineFailed = false;
  auto renderVoice = [&] {
    std::string* outer = setConsoleCaptureOnThisThread(&engineLines);
    try {
      SplineBlock block;
      transformVoice(timing, engineSettingsOf(job.voiceFlags), sample, frequencyList, targetCurve, block,
                     voicedBuffer, breathBuffer, &progress);
      printVoiceShaping(shaping);
    } catch (const std::bad_alloc&) {
      engineFailed = true;
      ready.store(INT_MAX, std::memory_order_release);  // the filter waits for no more samples
    }
    setConsoleCaptureOnThisThread(outer);
  };
  std::thread engine;
  try {
    engine = std::thread(renderVoice);
  } catch (const std::system_error&) {
    renderVoice();  // then every sample is final before the filter starts
  } catch (const std::bad_alloc&) {
    renderVoice();
  }
  std::string* outer = setConsoleCaptureOnThisThread(&filterLines);
  bool filterFailed = false;
  try {
    peakEnd = filterFormants(timing, job.voiceFlags, sample, frequencyList, targetCurve, voicedBuffer,
                             breathBuffer, &ready);
  } catch (const std::bad_alloc&) {
    filterFailed = true;  // the engine still writes the buffers: it is let finish
  }
  setConsoleCaptureOnThisThread(outer);
  if (engine.joinable()) {
    engine.join();
  }
  if (engineFailed || filterFailed) {
    return false;
  }
  consoleWrite(engineLines.c_str());
  consoleWrite(filterLines.c_str());
  return true;
}

// The note rendered from the list: the target curve, the stages in order over buffers made once at the
// note's length, and the shaping after the filter; inStep: with the filter following the engine on another
// thread (renderFollowedByTheFilter), for the first note of a sample while the analysis threads finish the
// list and processors are free. Leaves the note's samples in voicedBuffer (16-bit units) and the peak the
// output is scaled by in peak. Returns true, or false when memory ran out on the engine's thread or, in
// step, on the calling thread; an allocation of the calling thread otherwise throws std::bad_alloc.
bool renderNote(const JobParameters& job, const LoadedSample& sample, const FrequencyList& frequencyList,
                std::vector<double>& voicedBuffer, bool inStep, double& peak) {
  TargetFrequencyCurve targetCurve;
  buildTargetFrequencyCurve(job.bendTexts, job.bendCount, job.timing.targetFrequency, job.timing.inputFrames,
                            job.timing.offsetFrames, job.timing.outputLength, targetCurve);
  const NoteTiming& timing = job.timing;
  const ShapingSettings shaping = shapingSettingsOf(job.voiceFlags);
  voicedBuffer.assign(timing.outputLength, 0.0);
  std::vector<double> breathBuffer(timing.outputLength, 0.0);
  int peakEnd = timing.outputLength;
  if (inStep && !job.voiceFlags.noFormantFilter) {
    if (!renderFollowedByTheFilter(job, sample, shaping, frequencyList, targetCurve, voicedBuffer,
                                   breathBuffer, peakEnd)) {
      return false;
    }
  } else {
    SplineBlock block;
    transformVoice(timing, engineSettingsOf(job.voiceFlags), sample, frequencyList, targetCurve, block,
                   voicedBuffer, breathBuffer);
    block = SplineBlock();  // releases every array of the block; the filter's work takes their memory
    shapeVoiceBeforeFilter(shaping, timing.outputLength, voicedBuffer, breathBuffer);
    if (!job.voiceFlags.noFormantFilter) {
      peakEnd = filterFormants(timing, job.voiceFlags, sample, frequencyList, targetCurve, voicedBuffer,
                               breathBuffer);
    }
  }
  peak = shapeVoiceAfterFilter(shaping, timing.outputLength, peakEnd, voicedBuffer, breathBuffer);
  return true;
}

// A first note rendered while the analysis refines the rest of the list (RefinementOverlap): the job's
// lengths are read as soon as the average is known, and the note is rendered from the entries it reads,
// its console lines held back. Should it have asked for an entry past those, it is rendered again from the
// whole list (its held-back lines dropped, the new ones printed).
struct OverlappedNote {
  bool lengthsRead = false;    // readJobLengths ran (in lastEntryNeeded)
  bool lengthsFit = false;     // and returned true
  bool rendered = false;       // renderNote ran with ready entries only
  bool readPastReady = false;  // it asked for an entry past them
  double peak = 0.0;
  std::string lines;  // its console lines
};

// One line on standard error saying which step of writing the output failed and why.
void reportOutputFailure(const char* outputPath, const FileFailure& failure) {
  const char* format = failure.step == FILE_STEP_WRITE     ? TEXT_OUTPUT_WRITE_ERROR
                       : failure.step == FILE_STEP_REPLACE ? TEXT_OUTPUT_REPLACE_ERROR
                                                           : TEXT_OUTPUT_CREATE_ERROR;
  const int errorNumber = failure.errorNumber != 0 ? failure.errorNumber : EINVAL;
  consoleErrorPrintf(format, outputPath, std::strerror(errorNumber));
}

// runMorvane but for the memory: an allocation of the calling thread that fails throws std::bad_alloc out
// of it, from a point where no other thread of the run is left running; one of another thread ends the run
// with -1 and TEXT_OUT_OF_MEMORY.
int runJob(int argc, char** argv) {
  if (answerInformationRequest(argc, argv)) {
    return 0;
  }
  JobParameters job;
  if (!readCommandLine(argc, argv, job)) {
    return -1;
  }
  if (outputOverwritesInput(job)) {
    return -1;
  }

  LoadedSample loaded;
  const SampleLoadResult load = loadSample(job.inputPath, job.inputIsAiff, loaded);
  if (load.status != SAMPLE_LOADED) {
    reportUnloadedSample(job.inputPath, load);
    return -1;
  }
  job.timing.totalFrames = loaded.totalFrames;
  const SampleFormat& format = loaded.format;
  const int sampleRate = static_cast<int>(format.sampleRate);

  ScaleTable scale;
  buildScaleTable(scale, sampleRate, SCALE_LENGTH_LIMIT);
  std::vector<double> voicedBuffer;
  OverlappedNote overlapped;
  RefinementOverlap overlap;
  overlap.lastEntryNeeded = [&](double average) {
    overlapped.lengthsRead = true;
    overlapped.lengthsFit = readJobLengths(job, format.sampleRate, job.timing.totalFrames, average, scale);
    if (!overlapped.lengthsFit) {
      return -1;
    }
    const long long entry = lastListEntryAsked(job.timing, loaded);
    return entry < INT_MAX ? static_cast<int>(entry) : -1;
  };
  // A note that runs out of memory here, while the analysis threads hold theirs, is rendered again once
  // they have ended and released it.
  overlap.renderNote = [&](const FrequencyList& ready) {
    std::string* outer = setConsoleCaptureOnThisThread(&overlapped.lines);
    bool rendered = false;
    try {
      rendered = renderNote(job, loaded, ready, voicedBuffer, true, overlapped.peak);
    } catch (const std::bad_alloc&) {
    }
    setConsoleCaptureOnThisThread(outer);
    if (!rendered) {
      std::vector<double>().swap(voicedBuffer);
      std::string().swap(overlapped.lines);
      return;
    }
    overlapped.rendered = true;
    overlapped.readPastReady = std::max(ready.highestEngineEntry, ready.highestFilterEntry) > ready.count;
  };
  FrequencyList frequencyList;
  if (!estimateFrequencies(job.inputPath, listFlagsOf(job.voiceFlags), loaded, scale, frequencyList,
                           readThreadSetting(), &overlap)) {
    consoleErrorPrintf("%s", TEXT_OUT_OF_MEMORY);  // the only way left for a loaded sample to have no list
    return -1;
  }

  if (!overlapped.lengthsRead) {
    overlapped.lengthsFit =
        readJobLengths(job, format.sampleRate, job.timing.totalFrames, frequencyList.average, scale);
  }
  if (!overlapped.lengthsFit) {
    consoleLine(TEXT_OUTPUT_TOO_LONG);
    return -1;
  }
  double peak = overlapped.peak;
  if (overlapped.rendered && !overlapped.readPastReady) {
    consoleWrite(overlapped.lines.c_str());
  } else if (!renderNote(job, loaded, frequencyList, voicedBuffer, false, peak)) {
    consoleErrorPrintf("%s", TEXT_OUT_OF_MEMORY);
    return -1;
  }
  std::vector<int16_t>().swap(loaded.samples);
  const NoteTiming& timing = job.timing;

  std::vector<int16_t> outputSamples(timing.outputLength, 0);
  convertToPcm16(voicedBuffer, peak, job.voiceFlags.normalisation, job.volumeGain, outputSamples);
  std::vector<double>().swap(voicedBuffer);

  // Everything the completion line needs is allocated before the note is put in place: once it is, the run
  // succeeds.
  const std::string outputText = consolePathText(job.outputPath);
  // A zero-length note is still a whole file: the header with no samples.
  const int16_t noSamples = 0;
  const int16_t* outputData = outputSamples.empty() ? &noSamples : outputSamples.data();
  FileFailure failure;
  const bool written =
      writeWave(job.outputPath, outputData, static_cast<uint32_t>(job.timing.outputLength) * 2u, OUTPUT_BITS,
                OUTPUT_CHANNELS, OUTPUT_SAMPLE_RATE, &failure);
  std::vector<int16_t>().swap(outputSamples);
  std::vector<double>().swap(frequencyList.frequencies);
  std::vector<double>().swap(frequencyList.levels);

  if (!written) {
    reportOutputFailure(job.outputPath, failure);
    return -1;
  }
  consolePrintf(TEXT_DONE, outputText.c_str());
  return 0;
}

}  // namespace

int runMorvane(int argc, char** argv) {
  // The top of the run: an allocation that fails anywhere ends it with -1 and one line, and no note (the
  // output is only ever put in place whole).
  try {
    return runJob(argc, argv);
  } catch (const std::bad_alloc&) {
    consoleErrorPrintf("%s", TEXT_OUT_OF_MEMORY);
    return -1;
  }
}
