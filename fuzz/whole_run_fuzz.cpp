// A whole run on a tiny sample with any arguments after the input and output names: it ends in 0 with a
// 44100 Hz mono 16-bit note of the length the command line gives and the completion lines last, or in -1
// with no note; either way it leaves no other file beside the sample and its lists. Calls whose note would
// take more than a few seconds to render are skipped (their arguments go through the command line target).
// whole_run analyses on one thread (MORVANE_THREADS=1), once its list is stored only under flag G.
// threaded_run (this file with WHOLE_RUN_THREADS) analyses a longer sample on that many threads on every
// run (its list is removed first): the fuzz build's threshold (THREADED_INPUT_SECONDS) lets it, so that the
// pool, the note rendered while the other threads refine and its engine's own thread are fuzzed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/scale_table.h"
#include "audio_io/wave_file.h"
#include "common/console_texts.h"
#include "demo/voice_generator.h"
#include "driver/command_line.h"
#include "driver/pipeline.h"
#include "fuzz/fuzz_support.h"

#define MORVANE_TEXT_OF(x) #x
#define MORVANE_TEXT(x) MORVANE_TEXT_OF(x)

namespace {

constexpr int SAMPLE_RATE = 44100;
constexpr int MAX_RENDERED_SAMPLES = 2 * SAMPLE_RATE;  // longest note rendered here [output samples]
constexpr int MAX_ARGUMENTS = 40;
#ifdef WHOLE_RUN_THREADS
constexpr char THREAD_SETTING[] = MORVANE_TEXT(WHOLE_RUN_THREADS);
constexpr double SAMPLE_SECONDS = 0.5;
constexpr bool ANALYSES_EVERY_RUN = true;
#else
constexpr char THREAD_SETTING[] = "1";
constexpr double SAMPLE_SECONDS = 0.25;
constexpr bool ANALYSES_EVERY_RUN = false;
#endif

// The tiny sample (SAMPLE_SECONDS of a 220 Hz voice), written once; its frame count.
int writeTinySample(const std::string& path) {
  VoiceParameters voice;
  voice.seconds = SAMPLE_SECONDS;
  const std::vector<int16_t> samples = generateVoice(voice);
  FUZZ_CHECK(
      writeWave(path.c_str(), samples.data(), static_cast<uint32_t>(samples.size() * 2), 16, 1, SAMPLE_RATE));
  return static_cast<int>(samples.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string inputPath = scratchPath("voice.wav");
  static std::string outputPath = scratchPath("note.wav");
  static const int sampleFrames = writeTinySample(inputPath);
  static const bool threadsSet = setenv("MORVANE_THREADS", THREAD_SETTING, 1) == 0;
  FUZZ_CHECK(threadsSet);
  static ScaleTable scale;
  static const bool scaleBuilt = (buildScaleTable(scale, SAMPLE_RATE, 3072), true);
  FUZZ_CHECK(scaleBuilt);

  std::vector<std::string> texts = {"morvane", inputPath, outputPath};
  std::vector<char*> argv;
  const int argc = splitArguments(data, size, MAX_ARGUMENTS, texts, argv);

  // The note's length as the run will find it (the average does not enter the length).
  beginConsoleCapture();
  JobParameters job;
  const bool lengthsFit =
      readCommandLine(argc, argv.data(), job) && readJobLengths(job, SAMPLE_RATE, sampleFrames, 220.0, scale);
  endConsoleCapture();
  if (lengthsFit && job.timing.outputLength > MAX_RENDERED_SAMPLES) {
    return 0;
  }

  std::remove(outputPath.c_str());
  if (ANALYSES_EVERY_RUN) {
    std::remove(scratchPath("voice_wav.frq").c_str());
    std::remove(scratchPath("voice_wav.frt").c_str());
  }
  beginConsoleCapture();
  const int status = runMorvane(argc, argv.data());
  const std::string printed = endConsoleCapture();
  FUZZ_CHECK(status == 0 || status == -1);
  FUZZ_CHECK(status == 0 || !scratchFileExists(outputPath));
  FUZZ_CHECK(status == -1 || lengthsFit);
  // Beside the sample only its lists and the note.
  const std::string listing = scratchFolderListing();
  for (size_t start = 0; start < listing.size();) {
    size_t end = listing.find('\n', start);
    end = end == std::string::npos ? listing.size() : end;
    const std::string name = listing.substr(start, end - start);
    FUZZ_CHECK(name == "voice.wav" || name == "voice_wav.frq" || name == "voice_wav.frt" ||
               name == "note.wav");
    start = end + 1;
  }
  if (status != 0) {
    return 0;
  }
  char done[1024];
  std::snprintf(done, sizeof done, TEXT_DONE, outputPath.c_str());
  FUZZ_CHECK(printed.size() >= std::strlen(done) &&
             printed.compare(printed.size() - std::strlen(done), std::string::npos, done) == 0);
  WaveFormat format;
  uint32_t dataBytes = 0;
  std::vector<int16_t> note;
  beginConsoleCapture();
  const bool loaded = readWave(outputPath.c_str(), 0, format, dataBytes, note);
  endConsoleCapture();
  FUZZ_CHECK(loaded);
  FUZZ_CHECK(format.formatTag == 1 && format.channels == 1 && format.sampleRate == 44100 &&
             format.bitsPerSample == 16 && format.blockAlign == 2);
  FUZZ_CHECK(dataBytes == static_cast<uint32_t>(job.timing.outputLength) * 2);
  return 0;
}
