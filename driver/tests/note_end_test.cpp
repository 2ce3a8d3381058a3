// The ends of whole notes: the samples the formant filter produces past its block loop (up to the last 512)
// continue the note without a buzz, an overshoot or clipping, and the level of the note before them is what
// the peak of that part gives, whatever the tail holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio_io/wave_file.h"
#include "demo/voice_generator.h"
#include "driver/pcm_output.h"
#include "driver/pipeline.h"
#include "driver/tests/test_support.h"
#include "synthesis/formant_filter.h"

namespace {

constexpr int TAIL_WINDOW = 1024;    // the note's end that is measured [samples]
constexpr int FINAL_SAMPLES = 8;     // left out at the very end
constexpr int BEFORE_WINDOW = 4096;  // the part before it that the loudness is compared with
constexpr int LOUDNESS_BLOCK = 64;

// Largest |x[i] - (x[i - 1] + x[i + 1]) / 2| over i in [from, to), 1 <= from, to <= x.size() - 1.
double roughness(const std::vector<int16_t>& x, int from, int to) {
  double largest = 0.0;
  for (int i = from; i < to; ++i) {
    largest = std::max(largest, std::fabs(x[i] - (x[i - 1] + x[i + 1]) / 2.0));
  }
  return largest;
}

// RMS of the loudest LOUDNESS_BLOCK consecutive samples inside [from, to).
double loudestBlock(const std::vector<int16_t>& x, int from, int to) {
  double energy = 0.0;
  double loudest = 0.0;
  for (int i = from; i < to; ++i) {
    energy += static_cast<double>(x[i]) * x[i];
    if (i - from >= LOUDNESS_BLOCK) {
      energy -= static_cast<double>(x[i - LOUDNESS_BLOCK]) * x[i - LOUDNESS_BLOCK];
    }
    if (i - from >= LOUDNESS_BLOCK - 1) {
      loudest = std::max(loudest, energy);
    }
  }
  return std::sqrt(loudest / LOUDNESS_BLOCK);
}

double peakOf(const std::vector<int16_t>& x, int from, int to) {
  double peak = 0.0;
  for (int i = std::max(from, 0); i < to; ++i) {
    peak = std::max(peak, std::fabs(static_cast<double>(x[i])));
  }
  return peak;
}

int clippedSamples(const std::vector<int16_t>& x, int from, int to) {
  int clipped = 0;
  for (int i = from; i < to; ++i) {
    clipped += (x[i] >= 32767 || x[i] <= -32767) ? 1 : 0;
  }
  return clipped;
}

class NoteEnd : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = makeTemporaryFolder(testing::TempDir() + "morvane_note_end_");
    ASSERT_NE(folder_, "");
  }

  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // A sample of the test data, copied into the temporary folder, where its frequency list goes.
  std::string sample(const std::string& name) const {
    const std::string copy = folder_ + "/" + name;
    std::error_code error;
    EXPECT_TRUE(std::filesystem::copy_file(std::string(TEST_DATA_DIR) + "/" + name, copy, error))
        << error.message();
    return copy;
  }

  std::string demoVoice() const {
    const std::string file = folder_ + "/demo.wav";
    EXPECT_EQ(runProgram(MAKE_DEMO_VOICE_EXE, {file, "220", "44100", "1", "3"}).status, 0);
    return file;
  }

  // The samples of the note rendered in this process from input with the arguments after the output path.
  std::vector<int16_t> render(const std::string& input, const std::vector<std::string>& arguments) const {
    const std::string output = folder_ + "/note.wav";
    std::vector<std::string> all = {input, output};
    all.insert(all.end(), arguments.begin(), arguments.end());
    ArgumentVector argv(all);
    std::vector<int16_t> samples;
    ConsoleCapture quiet;
    if (runMorvane(argv.argc(), argv.argv()) != 0) {
      ADD_FAILURE() << "the note did not render";
      return samples;
    }
    WaveFormat format;
    uint32_t dataBytes = 0;
    if (!readWave(output.c_str(), 0, format, dataBytes, samples)) {
      ADD_FAILURE() << "the note does not read back";
      samples.clear();
    }
    return samples;
  }

  std::string folder_;
};

}  // namespace

TEST_F(NoteEnd, TailContinuesTheNoteWithoutBuzz) {
  // Over the last 1024 samples but the final 8: no sample-to-sample roughness above 3 times the largest of
  // the rest of the note, and no 64-sample block louder than twice the loudest of the 4096 samples before.
  // The filter's largest gains (where the note has next to nothing and the source much) used to meet the
  // step of the transform frames into the zeros past the note and turn it into a buzz of alternating sign.
  struct Voice {
    std::string path;
    std::vector<std::string> targets;
  };
  std::vector<std::string> semitones;
  const char* const names[] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"};
  for (int step = 0; step <= 43; ++step) {  // A1 ... E5
    const int octave = 1 + (step + 9) / 12;
    semitones.push_back(names[step % 12] + std::to_string(octave));
  }
  const Voice voices[] = {{sample("vowel3s.wav"), semitones}, {demoVoice(), {"A1", "E2", "A2"}}};
  for (const Voice& voice : voices) {
    for (const std::string& target : voice.targets) {
      for (int endBlank = -150; endBlank >= -700; endBlank -= 50) {
        SCOPED_TRACE(testing::Message() << voice.path << " " << target << " end blank " << endBlank);
        const std::vector<int16_t> note =
            render(voice.path, {target, "100", "g0B0H0P86", "1205.5", "600", "150", std::to_string(endBlank),
                                "100", "0", "!120", "AA#103#"});
        const int n = static_cast<int>(note.size());
        ASSERT_GE(n, TAIL_WINDOW + BEFORE_WINDOW + FINAL_SAMPLES);
        const int tail = n - TAIL_WINDOW;
        EXPECT_LE(roughness(note, tail, n - FINAL_SAMPLES), 3.0 * roughness(note, 1, tail));
        EXPECT_LE(loudestBlock(note, tail, n - FINAL_SAMPLES),
                  2.0 * loudestBlock(note, tail - BEFORE_WINDOW, tail));
      }
    }
  }
}

TEST_F(NoteEnd, TailDoesNotSetTheLevelOfTheNote) {
  // Notes whose tail used to hold a sample above every one before it, which made the whole note up to 13 %
  // quieter: the part before the tail must get the level the peak of that part gives, 16384 / peak * 0.86
  // + 0.14. The note rendered with P0 (gain 1) gives the voice itself, truncated.
  const std::string voice = sample("vowel44.wav");
  const std::vector<std::vector<std::string>> cases = {
      {"A4", "100", "L", "50", "800", "120", "-600", "100", "100"},
      {"A4", "100", "L", "50", "90", "120", "0", "100", "100"},
      {"A4", "100", "L", "0", "600", "100", "0", "100", "100", "0", "50", "100", "150", "200"},
      {"A4", "100", "L", "0", "600", "100", "0", "100", "100", "P", "10", "20", "30"},
      {"A4", "100", "L", "0", "600", "100", "0", "100", "100", "Q120", "10", "20", "30"},
  };
  for (const std::vector<std::string>& arguments : cases) {
    std::string text;
    for (const std::string& a : arguments) {
      text += a + " ";
    }
    SCOPED_TRACE(text);
    const std::vector<int16_t> note = render(voice, arguments);
    std::vector<std::string> unscaled = arguments;
    unscaled[2] = "LP0";
    const std::vector<int16_t> plain = render(voice, unscaled);
    ASSERT_EQ(note.size(), plain.size());
    const int n = static_cast<int>(note.size());
    const int tailStart = (n - 1) / 512 * 512;  // the filter's blocks reach up to the last multiple below n
    ASSERT_GT(tailStart, 0);
    double bodyPeak = 0.0;
    double notePeak = 0.0;
    for (int i = 0; i < n; ++i) {
      const double magnitude = std::fabs(static_cast<double>(plain[i]));
      bodyPeak = i < tailStart ? std::max(bodyPeak, magnitude) : bodyPeak;
      notePeak = std::max(notePeak, magnitude);
    }
    ASSERT_LT(notePeak, 32767.0);  // the unscaled voice is not clipped
    const double gain = NORMALISED_PEAK / bodyPeak * 0.86 + 0.14;
    double deviation = 0.0;
    for (int i = 0; i < tailStart; ++i) {
      deviation = std::max(deviation, std::fabs(note[i] - plain[i] * gain));
    }
    // The truncations of both notes and the peak taken from the truncated voice: a few units at most.
    EXPECT_LE(deviation, 4.0) << "gain " << gain;
  }
}

TEST_F(NoteEnd, HeldAndCreepingNotesEndWithoutBuzz) {
  // The criterion above, for notes whose input position stands still or nearly so after the fixed part:
  // end blank -150 leaves nothing stretchable (the rest of the note holds the fixed part's end), -151 and
  // -152 leave 44 and 88 input frames for the whole rest, which never reach another input block. Their last
  // correction curve used to be the one from the fixed part, taken long before the end, whose largest gains
  // met the broad spectrum of the note's last sample and of its continuation.
  const std::string voice = sample("vowel3s.wav");
  const char* const names[] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"};
  for (int step = 0; step <= 43; step += 3) {  // A1 ... E5, every third semitone
    const std::string target = names[step % 12] + std::to_string(1 + (step + 9) / 12);
    for (const char* length : {"400", "600", "900", "1500"}) {
      for (const char* endBlank : {"-150", "-151", "-152"}) {
        SCOPED_TRACE(testing::Message() << target << " length " << length << " end blank " << endBlank);
        const std::vector<int16_t> note = render(voice, {target, "100", "g0B0H0P86", "1205.5", length, "150",
                                                         endBlank, "100", "0", "!120", "AA#103#"});
        const int n = static_cast<int>(note.size());
        ASSERT_GE(n, TAIL_WINDOW + BEFORE_WINDOW + FINAL_SAMPLES);
        const int tail = n - TAIL_WINDOW;
        EXPECT_LE(roughness(note, tail, n - FINAL_SAMPLES), 3.0 * roughness(note, 1, tail));
        EXPECT_LE(loudestBlock(note, tail, n - FINAL_SAMPLES),
                  2.0 * loudestBlock(note, tail - BEFORE_WINDOW, tail));
      }
    }
  }
}

TEST_F(NoteEnd, GeneratedVowelsEndAsTheirBodyGoes) {
  // Vowels of several formant sets, jitter and lengths, a grid of targets A1 ... E5, used stretches, required
  // lengths of 0.5 to 4 times them and flag sets. With M the tail start (the last multiple of 512 below the
  // length n): the last 512 samples peak at most 1.2 times the 4096 before them, or as much as the body
  // itself rises from a block of 512 to the next (any block before M over the 4096 before it); no sample
  // from M on clips unless the body clips; the roughness of the last 1024 samples, the final ones included,
  // is at most 3 times the rest's; no 64-sample block there is louder than twice the loudest of the 4096
  // before. The tail used to be filtered from the note mirrored past its end and the last block from zeros:
  // its harmonics scattered into the bins between them, where the filter's largest gains lie, and one in
  // seven of these notes overshot (up to 3 times), clipped or rippled. (tools/note_end_grid.py runs a
  // larger grid of the same kind.)
  struct Vowel {
    double f0;  // [Hz]
    double seconds;
    double formants[4];  // [Hz]
    double jitter;
  };
  const Vowel vowels[] = {{220.0, 3.0, {730.0, 1090.0, 2440.0, 3400.0}, 0.01},
                          {260.0, 2.0, {270.0, 2290.0, 3010.0, 3500.0}, 0.03},
                          {150.0, 2.0, {530.0, 1840.0, 2480.0, 3500.0}, 0.005},
                          {300.0, 1.0, {570.0, 840.0, 2410.0, 3300.0}, 0.04}};
  const char* const names[] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"};
  int voiceNumber = 0;
  for (const Vowel& vowel : vowels) {
    VoiceParameters parameters;
    parameters.f0 = vowel.f0;
    parameters.seconds = vowel.seconds;
    std::copy(std::begin(vowel.formants), std::end(vowel.formants), parameters.formants);
    parameters.jitter = vowel.jitter;
    parameters.seed = static_cast<uint32_t>(++voiceNumber);
    const std::vector<int16_t> voice = generateVoice(parameters);
    const std::string path = folder_ + "/vowel" + std::to_string(voiceNumber) + ".wav";
    ASSERT_TRUE(writeWave(path.c_str(), voice.data(), static_cast<uint32_t>(voice.size() * 2), 16, 1, 44100));
    const double offsetMs = vowel.seconds * 300.0;
    for (const int blank : {250, 400, 550}) {
      if (offsetMs + blank > vowel.seconds * 1000.0 - 20.0) {
        continue;
      }
      for (const double stretch : {0.5, 2.0, 4.0}) {
        for (int step = 0; step <= 43; step += 6) {  // A1, D#2, A2 ... D#5
          const std::string target = std::string(names[step % 12]) + std::to_string(1 + (step + 9) / 12);
          for (const char* flags : {"", "H40b30", "g0B0H0P86"}) {
            SCOPED_TRACE(testing::Message() << "vowel " << voiceNumber << " " << target << " '" << flags
                                            << "' " << stretch * blank << " -" << blank);
            const std::vector<int16_t> note =
                render(path, {target, "100", flags, std::to_string(offsetMs), std::to_string(stretch * blank),
                              "150", std::to_string(-blank), "100", "0", "!120", "AA#150#"});
            const int n = static_cast<int>(note.size());
            if (n < FILTER_HOP + BEFORE_WINDOW + TAIL_WINDOW) {
              continue;  // too short to hold a body to compare with
            }
            const int tailStart = noteTailStart(n);
            double bodyRise = 1.2;
            for (int block = BEFORE_WINDOW; block + FILTER_HOP <= tailStart; block += FILTER_HOP) {
              const double before = peakOf(note, block - BEFORE_WINDOW, block);
              if (before > 0.0) {
                bodyRise = std::max(bodyRise, peakOf(note, block, block + FILTER_HOP) / before);
              }
            }
            EXPECT_LE(peakOf(note, n - FILTER_HOP, n),
                      bodyRise * peakOf(note, n - FILTER_HOP - BEFORE_WINDOW, n - FILTER_HOP));
            if (clippedSamples(note, 0, tailStart) == 0) {
              EXPECT_EQ(clippedSamples(note, tailStart, n), 0);
            }
            const int tail = n - TAIL_WINDOW;
            EXPECT_LE(roughness(note, tail, n - 1), 3.0 * roughness(note, 1, tail));
            EXPECT_LE(loudestBlock(note, tail, n), 2.0 * loudestBlock(note, tail - BEFORE_WINDOW, tail));
          }
        }
      }
    }
  }
}
