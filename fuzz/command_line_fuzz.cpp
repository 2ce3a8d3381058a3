// The command line and the pitch bend on any arguments and any loaded sample: readJobLengths keeps its
// guarantees on every length, and the target curve has its documented size and finite entries of the
// target's sign.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/scale_table.h"
#include "audio_io/wave_file.h"
#include "driver/command_line.h"
#include "driver/pipeline.h"
#include "driver/pitch_bend.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr size_t HEADER_BYTES = 10;  // sample rate, frames and average selectors before the arguments
constexpr int MAX_ARGUMENTS = 64;

uint32_t littleEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < HEADER_BYTES) {
    return 0;
  }
  const uint32_t sampleRate =
      MIN_INPUT_SAMPLE_RATE + littleEndian32(data) % (MAX_INPUT_SAMPLE_RATE - MIN_INPUT_SAMPLE_RATE + 1);
  const int totalFrames = static_cast<int>(littleEndian32(data + 4) % (MAX_DATA_BYTES / 2 + 1));
  const double averageFrequency = 55.0 + (data[8] | data[9] << 8) * 0.1;
  // The arguments after the program name, separated by zero bytes.
  std::vector<std::string> texts = {"morvane"};
  std::vector<char*> argv;
  const int argc = splitArguments(data + HEADER_BYTES, size - HEADER_BYTES, MAX_ARGUMENTS, texts, argv);

  beginConsoleCapture();
  JobParameters job;
  const bool read = readCommandLine(argc, argv.data(), job);
  ScaleTable scale;
  buildScaleTable(scale, static_cast<int>(sampleRate), 3072);
  job.timing.totalFrames = totalFrames;
  const bool fits = read && readJobLengths(job, sampleRate, totalFrames, averageFrequency, scale);
  TargetFrequencyCurve curve;
  if (fits) {
    buildTargetFrequencyCurve(job.bendTexts, job.bendCount, job.timing.targetFrequency,
                              job.timing.inputFrames, job.timing.offsetFrames, job.timing.outputLength,
                              curve);
  }
  endConsoleCapture();
  FUZZ_CHECK(read == (argc >= 5));
  if (!read) {
    return 0;
  }
  FUZZ_CHECK(job.bendCount == std::max(argc - 12, 0));
  FUZZ_CHECK(job.bendCount == 0 ? job.bendTexts == nullptr : job.bendTexts == argv.data() + 12);
  FUZZ_CHECK(job.timing.totalFrames >= 0 && job.timing.totalFrames <= totalFrames);
  FUZZ_CHECK(job.timing.offsetFrames >= 0 && job.timing.offsetFrames <= job.timing.totalFrames);
  // At most the used stretch; a required length within the fixed part plays on past the end blank, up to the
  // end of the data.
  const bool withinFixedPart = job.lengthsGiven && job.lengthRequireMs > 0.0 &&
                               (job.lengthRequireMs + 1.0) * 0.001 * 44100.0 < job.timing.fixedOutputSamples;
  FUZZ_CHECK(job.timing.inputFrames >= 0 &&
             job.timing.inputFrames <=
                 (withinFixedPart ? totalFrames : job.timing.totalFrames) - job.timing.offsetFrames);
  // Positive and finite, but where a fixed part reaches past the used stretch: negative (the rest moves back
  // over the fixed part's end), or +infinity where nothing is left to stretch (the rest holds).
  FUZZ_CHECK(!std::isnan(job.timing.timeRatio) && job.timing.timeRatio != 0.0 &&
             job.timing.timeRatio != -INFINITY);
  if (job.timing.timeRatio < 0.0) {
    FUZZ_CHECK(job.timing.fixedInputFrames > job.timing.inputFrames);
  }
  if (job.timing.timeRatio == INFINITY) {
    FUZZ_CHECK(job.timing.fixedInputFrames >= job.timing.inputFrames);
  }
  FUZZ_CHECK(std::fabs(job.timing.targetFrequency) <= MAX_TARGET_FREQUENCY);
  FUZZ_CHECK(job.timing.outputLength >= 0);
  if (!fits) {
    FUZZ_CHECK(job.timing.outputLength > MAX_OUTPUT_SAMPLES);
    return 0;
  }
  FUZZ_CHECK(job.timing.outputLength <= MAX_OUTPUT_SAMPLES);
  FUZZ_CHECK(curve.bendStepCount >= 0 && curve.curveStep >= 1);
  FUZZ_CHECK(curve.frequencies.size() == static_cast<size_t>(curve.bendStepCount) + 1);
  for (const double f : curve.frequencies) {
    FUZZ_CHECK(std::isfinite(f) && !(f * job.timing.targetFrequency < 0.0));
  }
  return 0;
}
