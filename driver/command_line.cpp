#include "driver/command_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/console.h"
#include "common/console_texts.h"
#include "common/flags.h"
#include "driver/int_conversion.h"
#include "dsp/kernels.h"

namespace {

constexpr double OUTPUT_RATE = 44100.0;          // output samples per second [Hz]
constexpr double FIXED_PART_MIN_FRAMES = 128.0;  // a shorter fixed part is ignored [input frames]

const char* const USAGE_TEXTS[] = {
    TEXT_USAGE_TITLE,   TEXT_USAGE_NOTICE, TEXT_USAGE_IS,      TEXT_USAGE_COMMAND,
    TEXT_USAGE_OPTIONS, TEXT_USAGE_FLAGS,  TEXT_USAGE_FLAG_N,  TEXT_USAGE_FLAG_G,
    TEXT_USAGE_FLAG_T,  TEXT_USAGE_FLAG_B, TEXT_USAGE_EXAMPLE,
};

// The help: what morvane is, its arguments, every flag of the flag table, the exit statuses.
void printHelp() {
  consolePrintf(TEXT_HELP_INTRO, MORVANE_VERSION);
  consoleWrite(TEXT_HELP_ARGUMENTS);
  consoleWrite(TEXT_HELP_FLAGS);
  for (int i = 0; i < FLAG_DESCRIPTION_COUNT; ++i) {
    const FlagDescription& flag = FLAG_DESCRIPTIONS[i];
    if (flag.kind == FLAG_SWITCH) {
      consolePrintf(TEXT_HELP_SWITCH, flag.letter, flag.expression, "switch", "off", flag.meaning);
      continue;
    }
    char range[32];
    std::snprintf(range, sizeof range, "%d..%d", flag.low, flag.high);
    char preset[32];
    std::snprintf(preset, sizeof preset, flag.zeroIsOff ? "%d = off" : "%d", flag.defaultValue);
    consolePrintf(TEXT_HELP_FLAG, flag.letter, flag.expression, range, preset, flag.meaning, flag.unit);
  }
  consoleWrite(TEXT_HELP_END);
}

// "%lf" over preset, then held to +-MAX_ARGUMENT_MS [ms].
double readMs(const char* text, double preset) {
  double ms = preset;
  readDouble(text, ms);
  return std::clamp(ms, -MAX_ARGUMENT_MS, MAX_ARGUMENT_MS);
}

// trunc(sr * offsetMs / 1000 + 1) [input frames]; an offset before the data start counts from frame 0.
int offsetFramesFor(double sampleRate, double offsetMs) {
  const int frames = truncateToInt(sampleRate * offsetMs / 1000.0 + 1.0);
  return frames < 0 ? 0 : frames;
}

// The end blank shortens totalFrames; a negative one gives the length kept after the offset.
void applyEndBlank(JobParameters& job, double sampleRate) {
  job.timing.offsetFrames = offsetFramesFor(sampleRate, job.offsetMs);
  double blank = sampleRate * job.endBlankMs * 0.001;  // [input frames]
  if (blank < 0.0) {
    const double kept = static_cast<double>(job.timing.offsetFrames) - blank;
    if (static_cast<double>(job.timing.totalFrames) > kept) {
      job.timing.totalFrames = truncateToInt(kept);
    }
    blank = 0.0;
  }
  if (static_cast<double>(job.timing.totalFrames) > blank) {
    consolePrintf(TEXT_END_BLANK, blank);
    job.timing.totalFrames = truncateToInt(static_cast<double>(job.timing.totalFrames) - blank);
  }
}

// (lengthRequireMs + 1) ms in output samples: one millisecond is added to the required length.
double requiredOutputSamplesOf(double lengthRequireMs) {
  return (lengthRequireMs + 1.0) * 0.001 * OUTPUT_RATE;
}

// Offset and length_require give offsetFrames, inputFrames and, when a length is required, the time
// percent that fills it. dataFrames: frames of the loaded data before the end blank.
void applyRequiredLength(JobParameters& job, double sampleRate, int dataFrames) {
  job.timing.offsetFrames = std::min(offsetFramesFor(sampleRate, job.offsetMs), job.timing.totalFrames);
  const int availableFrames = job.timing.totalFrames - job.timing.offsetFrames;
  job.timing.inputFrames = availableFrames;
  if (job.lengthRequireMs <= 0.0) {
    return;
  }
  const double requiredOutputSamples = requiredOutputSamplesOf(job.lengthRequireMs);
  const double fixedFrames = job.timing.fixedInputFrames;
  if (requiredOutputSamples < job.timing.fixedOutputSamples) {
    // Shorter than the fixed part: the note is the start of the fixed part at natural speed. The fixed
    // part is played as recorded, past the end blank where it reaches beyond it, so only the end of the
    // data bounds it.
    job.timing.inputFrames = truncateToInt(requiredOutputSamples * job.timing.rateRatio + 0.5);
    job.timing.inputFrames = std::clamp(job.timing.inputFrames, 0, dataFrames - job.timing.offsetFrames);
    job.timePercent = 100.0;
    return;
  }
  const double naturalFrames =
      (requiredOutputSamples - job.timing.fixedOutputSamples) * job.timing.rateRatio;  // A
  const double stretchable = static_cast<double>(job.timing.inputFrames) - fixedFrames;
  const double requestedFrames = stretchable * job.timePercent * 0.01;  // B
  if (requestedFrames > naturalFrames) {
    // Longer than needed: cut the input so that the requested time percent fills the required length.
    job.timing.inputFrames = truncateToInt(naturalFrames / job.timePercent * 100.0 + fixedFrames);
  } else if (job.timing.inputFrames > 0) {
    // The part after the fixed part fills the rest. A fixed part reaching past the used stretch leaves
    // a negative stretchable part: the time percent comes out negative, and the rest of the note moves
    // back over the end of the fixed part until the used stretch ends. With nothing stretchable (A / 0),
    // or when the required length is the fixed part exactly (0 / a negative part), the time percent is
    // the limit, infinite: the rest holds the end of the fixed part.
    const double percent = naturalFrames / stretchable * 100.0;
    job.timePercent = (std::isfinite(percent) && percent != 0.0) ? percent : HUGE_VAL;
  }
  // An empty used stretch (the offset at or past its end) has no fixed part to play through and nothing
  // to read back: the time percent stays. The stretched note never reads past the used stretch.
  job.timing.inputFrames = std::clamp(job.timing.inputFrames, 0, availableFrames);
}

// targetFrequency and pitchPercent from the pitch text.
void applyPitch(JobParameters& job, double averageFrequency, const ScaleTable& scale) {
  const char* text = job.pitchText;
  job.pitchPercent = 100.0;
  job.timing.targetFrequency = averageFrequency;
  if (text[0] == 'n') {
    int index = 0;
    readInt(text + 1, index);
    // Index 0, and any index outside the scale, leaves the pitch unchanged.
    if (index >= 1 && index < SCALE_SIZE) {
      job.timing.targetFrequency = scale.frequency[index];
      job.pitchPercent = job.timing.targetFrequency * 100.0 / averageFrequency;
    }
  } else {
    const double noteFrequency = parseNoteName(scale, text, job.noteShift);
    if (noteFrequency != 0.0) {
      job.timing.targetFrequency = noteFrequency;
      job.pitchPercent = noteFrequency / averageFrequency * 100.0;
      consolePrintf(TEXT_NOTE_TARGET, averageFrequency, job.timing.targetFrequency);
    } else {
      readDouble(text, job.pitchPercent);
      if (job.pitchPercent != 0.0) {
        job.timing.targetFrequency = averageFrequency * job.pitchPercent / 100.0;
      }
    }
  }
  // Zero means no change; so does a percent so large that the target would be beyond any pitch (or not a
  // number at all).
  if (job.pitchPercent == 0.0 || !(std::fabs(job.timing.targetFrequency) <= MAX_TARGET_FREQUENCY) ||
      !std::isfinite(job.pitchPercent)) {
    job.pitchPercent = 100.0;
    job.timing.targetFrequency = averageFrequency;
  }
}

}  // namespace

bool answerInformationRequest(int argc, char** argv) {
  if (argc != 2 || argv == nullptr || argv[1] == nullptr) {
    return false;
  }
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    printHelp();
    return true;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    consolePrintf(TEXT_VERSION, MORVANE_VERSION);
    consolePrintf(TEXT_KERNELS, kernelSetName(activeKernelSet));
    return true;
  }
  return false;
}

bool readCommandLine(int argc, char** argv, JobParameters& job) {
  if (argc < 5 || argv == nullptr) {
    for (const char* text : USAGE_TEXTS) {
      consoleWrite(text);
    }
    return false;
  }
  job.inputPath = argv[1];
  job.outputPath = argv[2];
  job.pitchText = argv[3];
  const size_t pathLength = std::strlen(job.inputPath);
  job.inputIsAiff = pathLength >= 5 && std::strcmp(job.inputPath + pathLength - 5, ".aiff") == 0;

  // A note cannot play in zero or negative time: such a value counts as unreadable.
  job.requestedTimePercent = 100.0;
  readDouble(argv[4], job.requestedTimePercent);
  if (job.requestedTimePercent <= 0.0) {
    job.requestedTimePercent = 100.0;
  }

  job.flags = argc >= 6 ? argv[5] : "L";
  job.voiceFlags = readVoiceFlags(job.flags);

  // A slot argc does not reach gives its preset, whatever job held. The offset is only read together with
  // length_require.
  job.lengthsGiven = argc >= 8;
  job.offsetMs = job.lengthsGiven ? readMs(argv[6], 0.0) : 0.0;
  job.lengthRequireMs = job.lengthsGiven ? readMs(argv[7], 0.0) : 0.0;
  job.fixedLengthMs = argc >= 9 ? readMs(argv[8], 0.0) : 0.0;
  job.endBlankGiven = argc >= 10;
  job.endBlankMs = job.endBlankGiven ? readMs(argv[9], 0.0) : 0.0;
  // A volume that does not read is the raw 1.0 (1 %).
  job.volumeGiven = argc >= 11;
  job.volumePercent = job.volumeGiven ? 1.0 : 100.0;
  if (job.volumeGiven) {
    readDouble(argv[10], job.volumePercent);
  }
  job.modulationGiven = argc >= 12;
  job.modulationPercent = 100.0;
  if (job.modulationGiven) {
    readDouble(argv[11], job.modulationPercent);
  }
  job.bendCount = std::max(argc - 12, 0);
  job.bendTexts = job.bendCount > 0 ? argv + 12 : nullptr;
  return true;
}

bool readJobLengths(JobParameters& job, uint32_t sampleRate, int totalFrames, double averageFrequency,
                    const ScaleTable& scale) {
  const double sr = static_cast<double>(sampleRate);
  job.timing.totalFrames = std::max(totalFrames, 0);

  // Rate ratio.
  job.timing.rateRatio = sr / OUTPUT_RATE;
  if (job.timing.rateRatio != 0.0) {
    consolePrintf(TEXT_RATE_RATIO, job.timing.rateRatio);
  }

  // Fixed part, played at natural speed.
  job.timing.fixedInputFrames = 0.0;
  job.timing.fixedOutputSamples = 0.0;
  const double fixedFrames = sr * job.fixedLengthMs * 0.001;
  if (fixedFrames >= FIXED_PART_MIN_FRAMES) {
    job.timing.fixedInputFrames = fixedFrames;
    job.timing.fixedOutputSamples = fixedFrames / job.timing.rateRatio;
  }
  consolePrintf(TEXT_FIXED, job.timing.fixedOutputSamples);

  // End blank.
  if (job.endBlankGiven) {
    applyEndBlank(job, sr);
  }

  // Volume.
  job.volumeGain = 1.0;
  if (job.volumeGiven) {
    consolePrintf(TEXT_VOLUME, job.volumePercent);
    job.volumeGain = job.volumePercent * 0.01;
  }

  // Modulation, kept in percent.
  job.timing.modulation = job.modulationPercent;
  if (job.modulationGiven) {
    consolePrintf(TEXT_MODULATION, job.timing.modulation);
  }

  // Time percent, before a required length changes it.
  job.timePercent = job.requestedTimePercent;

  // Offset and required length.
  if (job.lengthsGiven) {
    applyRequiredLength(job, sr, std::max(totalFrames, 0));
  } else {
    job.timing.offsetFrames = 0;
    job.timing.inputFrames = job.timing.totalFrames;
  }

  // Note shift and pitch.
  job.noteShift = job.voiceFlags.noteShift.value;
  applyPitch(job, averageFrequency, scale);

  // Time ratio.
  if (job.timePercent == 100.0 && job.pitchPercent == 100.0) {
    consoleWrite(TEXT_NO_STRETCH);
    job.timing.timeRatio = 1.0;
  } else {
    consolePrintf(TEXT_PITCH, job.pitchPercent);
    consolePrintf(TEXT_TIME, job.timePercent);
    job.timing.timeRatio = job.timePercent * 0.01;
  }

  // Output length, rounded half up.
  const double inputFrames = static_cast<double>(job.timing.inputFrames);
  double length = 0.0;
  if (job.timing.fixedInputFrames != 0.0 && job.timing.timeRatio == HUGE_VAL && job.lengthRequireMs > 0.0) {
    // The rest holds the end of the fixed part: the stretched term of the formula below is 0 * infinity,
    // and its limit fills the required length.
    length = requiredOutputSamplesOf(job.lengthRequireMs) + 0.5;
  } else if (job.timing.fixedInputFrames != 0.0) {
    length =
        ((inputFrames - job.timing.fixedInputFrames) * job.timing.timeRatio + job.timing.fixedInputFrames) /
            job.timing.rateRatio +
        0.5;
  } else {
    length = inputFrames * job.timing.timeRatio / job.timing.rateRatio + 0.5;
  }
  job.timing.outputLength = std::max(truncateToInt(length), 0);
  consolePrintf(TEXT_LENGTH, job.timing.inputFrames, job.timing.outputLength);
  return job.timing.outputLength <= MAX_OUTPUT_SAMPLES;
}
