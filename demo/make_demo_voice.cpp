// Writes a demo voice sample:
//   make_demo_voice OUTPUT.wav [f0 Hz] [sample rate Hz] [channels] [seconds] [F1 F2 F3 F4 Hz] [jitter] [seed]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "audio_io/wave_file.h"
#include "demo/voice_generator.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(
        stderr,
        "usage: make_demo_voice OUTPUT.wav [f0] [sample rate] [channels] [seconds] [F1 F2 F3 F4] [jitter] "
        "[seed]\n");
    return 2;
  }
  // Arguments not given keep the defaults of VoiceParameters. segments stays empty, so f0 and
  // seconds describe the whole sample.
  VoiceParameters parameters;
  if (argc > 2)
    parameters.f0 = std::atof(argv[2]);
  if (argc > 3)
    parameters.sampleRate = std::atoi(argv[3]);
  if (argc > 4)
    parameters.channels = std::atoi(argv[4]);
  if (argc > 5)
    parameters.seconds = std::atof(argv[5]);
  // The formants may stop early: with argc = 8 only the first two are replaced, and the other two
  // keep their defaults.
  for (int i = 0; i < 4 && argc > 6 + i; ++i)
    parameters.formants[i] = std::atof(argv[6 + i]);
  if (argc > 10)
    parameters.jitter = std::atof(argv[10]);
  // Text that is not a number gives seed 0, not the default 1.
  if (argc > 11)
    parameters.seed = static_cast<uint32_t>(std::strtoul(argv[11], nullptr, 10));
  // atof and atoi give 0 for unreadable text, which this check refuses for everything but jitter,
  // where 0 is a valid value.
  if (parameters.f0 <= 0.0 || parameters.sampleRate < 8000 || parameters.sampleRate > 192000 ||
      parameters.channels < 1 || parameters.channels > 8 || parameters.seconds <= 0.0 ||
      parameters.seconds > 60.0 || parameters.jitter < 0.0 || parameters.jitter > 0.5 ||
      std::any_of(std::begin(parameters.formants), std::end(parameters.formants),
                  [](double hz) { return !(hz > 0.0 && hz < 20000.0); })) {
    std::fprintf(stderr, "make_demo_voice: parameter out of range\n");
    return 2;
  }
  const std::vector<int16_t> samples = generateVoice(parameters);
  // The limits above keep this within 32 bits: 60 s at 192000 Hz in 8 channels is 92160000
  // samples, or 184320000 bytes.
  const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
  if (!writeWave(argv[1], samples.data(), bytes, 16, parameters.channels,
                 static_cast<uint32_t>(parameters.sampleRate))) {
    std::fprintf(stderr, "make_demo_voice: cannot write %s\n", argv[1]);
    // Status 1 means the output could not be written; 2 is kept for wrong arguments.
    return 1;
  }
  return 0;
}
