#include "driver/pipeline.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "analysis/frequency_estimation.h"
#include "analysis/frequency_list_files.h"
#include "analysis/scale_table.h"
#include "audio_io/wave_file.h"
#include "common/console.h"
#include "common/console_texts.h"
#include "common/file_access.h"
#include "common/parallel.h"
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
// was). voiceReady and highestEntry: as applyFormantFilter's.
int filterFormants(const NoteTiming& timing, const VoiceFlags& flags, const LoadedSample& sample,
                   const FrequencyList& frequencyList, const TargetFrequencyCurve& targetCurve,
                   std::vector<double>& voicedBuffer, std::vector<double>& breathBuffer,
                   const ReadyCount* voiceReady, int& highestEntry) {
  const FormantFilterSettings settings =
      formantFilterSettingsOf(flags, timing.targetFrequency, frequencyList.average);
  printFormantFilterSettings(settings);
  const int n = timing.outputLength;
  if (applyFormantFilter(timing, sample, frequencyList, targetCurve, settings, crossoverOptionsOf(flags),
                         voicedBuffer, breathBuffer, voiceReady, &highestEntry)) {
    return noteTailStart(n) > 0 ? noteTailStart(n) : n;
  }
  return n;
}

// The note rendered from the list: the target curve, the engine and the shaping before the filter, the
// filter, and the shaping after it, over buffers made once at the note's length. With engineAlongside (and
// a filter to run) the engine and the shaping before the filter run on a thread of their own, which the
// filter follows block by block on the calling thread (the contract is applyFormantFilter's voiceReady): the
// same note bit for bit and the same lines in the same order, both stages' lines held back until the filter
// is done (room for the filter's is taken before the engine's thread starts, so that its printing allocates
// nothing while the other thread may be out of memory). Where that thread cannot start, the engine runs
// first on the calling thread. The driver asks for it for the first note of a sample while the analysis
// threads finish the list and processors are free.
// Measured gain of the engine's own thread (first notes, MORVANE_THREADS=4, the list removed before each
// run, hyperfine medians of 60 runs against a build that renders the early note with the engine inline):
// a 3 s note of an 8 s demo voice 17.7 ms instead of 20.9 ms; a 1 s note of a 3 s voice 9.5 against 9.4 ms
// (the filter has little to follow there).
// Leaves the note's samples in voicedBuffer (16-bit units), the peak the output is scaled by in peak and
// the highest list entry the engine or the filter read in highestEntry. An allocation that fails on the
// engine's thread or in the stages is caught where it fails (the other thread is let finish and joined).
// Returns true, or false when memory ran out in a stage (the buffers then hold no note); an allocation of
// the calling thread outside the stages throws std::bad_alloc.
bool renderNote(const JobParameters& job, const LoadedSample& sample, const FrequencyList& frequencyList,
                std::vector<double>& voicedBuffer, bool engineAlongside, double& peak, int& highestEntry) {
  const NoteTiming& timing = job.timing;
  TargetFrequencyCurve targetCurve;
  buildTargetFrequencyCurve(job.bendTexts, job.bendCount, timing.targetFrequency, timing.inputFrames,
                            timing.offsetFrames, timing.outputLength, targetCurve);
  const ShapingSettings shaping = shapingSettingsOf(job.voiceFlags);
  const bool filtered = !job.voiceFlags.noFormantFilter;
  const bool follows = engineAlongside && filtered;
  voicedBuffer.assign(timing.outputLength, 0.0);
  std::vector<double> breathBuffer(timing.outputLength, 0.0);

  VoiceShaper shaper;
  startVoiceShaping(shaper, shaping, timing.outputLength, voicedBuffer, breathBuffer);
  ReadyCount ready;
  const std::function<void(int)> progress = [&](int rendered) {
    advanceVoiceShaping(shaper, rendered, voicedBuffer, breathBuffer);
    publishReady(ready, shaper.done);
  };
  std::string engineLines;
  std::string filterLines;
  if (follows) {
    // One progress line of at most 26 bytes per 512-sample block, and the start and settings lines.
    filterLines.reserve(static_cast<size_t>(timing.outputLength / 512 + 1) * 32 + 1024);
  }
  int engineEntry = -1;
  bool engineFailed = false;
  auto renderVoice = [&] {
    std::string* outer = follows ? setConsoleCaptureOnThisThread(&engineLines) : nullptr;
    try {
      SplineBlock block;  // released on return: the filter's work takes its memory
      engineEntry =
          transformVoice(timing, engineSettingsOf(job.voiceFlags), sample, frequencyList, targetCurve, block,
                         voicedBuffer, breathBuffer, follows ? &progress : nullptr);
      if (!follows) {
        advanceVoiceShaping(shaper, shaper.length, voicedBuffer, breathBuffer);
      }
      printVoiceShaping(shaping);
    } catch (const std::bad_alloc&) {
      engineFailed = true;
      publishReady(ready, INT_MAX);  // the filter waits for no more samples
    }
    if (follows) {
      setConsoleCaptureOnThisThread(outer);
    }
  };
  SideThread engine;
  if (!follows || !startSideThread(engine, renderVoice)) {
    renderVoice();  // then every sample is final before the filter starts
  }
  int peakEnd = timing.outputLength;
  int filterEntry = -1;
  bool filterFailed = false;
  if (filtered && !(engineFailed && !follows)) {
    std::string* outer = follows ? setConsoleCaptureOnThisThread(&filterLines) : nullptr;
    try {
      peakEnd = filterFormants(timing, job.voiceFlags, sample, frequencyList, targetCurve, voicedBuffer,
                               breathBuffer, follows ? &ready : nullptr, filterEntry);
    } catch (const std::bad_alloc&) {
      filterFailed = true;  // the engine still writes the buffers: it is let finish
    }
    if (follows) {
      setConsoleCaptureOnThisThread(outer);
    }
  }
  joinSideThread(engine);
  if (engineFailed || filterFailed) {
    return false;
  }
  consoleWrite(engineLines.c_str());
  consoleWrite(filterLines.c_str());
  highestEntry = std::max(engineEntry, filterEntry);
  peak = shapeVoiceAfterFilter(shaping, timing.outputLength, peakEnd, voicedBuffer, breathBuffer);
  return true;
}

// The first note of a sample, rendered while the analysis refines the entries it does not read, its
// console lines held back. Should it have read an entry past those, it is rendered again from the whole
// list (its held-back lines dropped, the new ones printed).
struct FirstNote {
  bool lengthsRead = false;    // readJobLengths ran (once the average was known)
  bool lengthsFit = false;     // and returned true
  bool rendered = false;       // renderNote ran with the ready entries only
  bool readPastReady = false;  // it read an entry past them
  double peak = 0.0;
  std::string lines;  // its console lines
};

// Renders the note from the entries ready so far (entries 0 ... ready.count) on the calling thread, the
// engine alongside. A note that runs out of memory here, while the analysis threads hold theirs, is
// rendered again once they have ended and released it.
void renderFromReadyEntries(const JobParameters& job, const LoadedSample& sample, const FrequencyList& ready,
                            std::vector<double>& voicedBuffer, FirstNote& note) {
  std::string* outer = setConsoleCaptureOnThisThread(&note.lines);
  bool rendered = false;
  int highestEntry = -1;
  try {
    rendered = renderNote(job, sample, ready, voicedBuffer, true, note.peak, highestEntry);
  } catch (const std::bad_alloc&) {
  }
  setConsoleCaptureOnThisThread(outer);
  if (!rendered) {
    std::vector<double>().swap(voicedBuffer);
    std::string().swap(note.lines);
    return;
  }
  note.rendered = true;
  note.readPastReady = highestEntry > ready.count;
}

// The analysis of the sample, in its steps: the job's lengths are read as soon as the average is known,
// and the note is rendered from the entries it reads while the other threads refine the rest. Returns
// whether the analysis succeeded (list then as analyseFrequencies leaves it).
bool analyseWithFirstNote(JobParameters& job, const LoadedSample& sample, const ScaleTable& scale,
                          double smoothingThreshold, FrequencyList& list, std::vector<double>& voicedBuffer,
                          FirstNote& note) {
  const int threads = analysisThreadCount(readThreadSetting(), sample.totalFrames,
                                          static_cast<int>(sample.format.sampleRate));
  FrequencyAnalysis analysis;
  if (!startFrequencyAnalysis(analysis, sample, scale, smoothingThreshold, list, threads)) {
    return false;
  }
  note.lengthsRead = true;
  note.lengthsFit = readJobLengths(job, sample.format.sampleRate, sample.totalFrames, list.average, scale);
  int needed = -1;
  if (note.lengthsFit && refinesAlongside(analysis)) {
    const long long entry = lastListEntryAsked(job.timing, sample);
    needed = entry < INT_MAX ? static_cast<int>(entry) : -1;
  }
  FrequencyList ready;
  if (beginRefinement(analysis, needed) && waitForRefinedEntries(analysis, ready)) {
    renderFromReadyEntries(job, sample, ready, voicedBuffer, note);
  }
  return finishFrequencyAnalysis(analysis, list);
}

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
  // The list: the stored one, or an analysis (the sample locked until its list is stored) during which the
  // note may already be rendered.
  const ListFlags listFlags = listFlagsOf(job.voiceFlags);
  FrequencyList frequencyList;
  FirstNote first;
  SampleLock lock;
  const int source = findFrequencyList(job.inputPath, listFlags, loaded, scale, frequencyList, lock);
  bool listed = source == LIST_READY;
  if (source == LIST_TO_ANALYSE) {
    bool analysed = false;
    try {
      analysed = analyseWithFirstNote(job, loaded, scale, listFlags.smoothingThreshold, frequencyList,
                                      voicedBuffer, first);
    } catch (const std::bad_alloc&) {
    }
    listed = keepAnalysedList(job.inputPath, listFlags, scale, frequencyList, lock, analysed);
  }
  if (!listed) {
    consoleErrorPrintf("%s", TEXT_OUT_OF_MEMORY);  // the only way left for a loaded sample to have no list
    return -1;
  }

  if (!first.lengthsRead) {
    first.lengthsFit =
        readJobLengths(job, format.sampleRate, job.timing.totalFrames, frequencyList.average, scale);
  }
  if (!first.lengthsFit) {
    consoleLine(TEXT_OUTPUT_TOO_LONG);
    return -1;
  }
  double peak = first.peak;
  int highestEntry = -1;
  if (first.rendered && !first.readPastReady) {
    consoleWrite(first.lines.c_str());
  } else if (!renderNote(job, loaded, frequencyList, voicedBuffer, false, peak, highestEntry)) {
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
