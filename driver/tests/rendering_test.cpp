// Whole renders measured: the pitch of the written note (by the project's own analysis), its length at
// several input sample rates, and concurrent renders of one fresh sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/frequency_estimation.h"
#include "analysis/frequency_list_files.h"
#include "audio_io/wave_file.h"
#include "driver/tests/test_support.h"
#include "synthesis/tests/spectral_envelope.h"

namespace {

// The output note's samples, or none.
std::vector<int16_t> readNote(const std::string& path, WaveFormat& format) {
  uint32_t dataBytes = 0;
  std::vector<int16_t> samples;
  ConsoleCapture quiet;
  if (!readWave(path.c_str(), 0, format, dataBytes, samples)) {
    samples.clear();
  }
  return samples;
}

// Deviation [cents] of every voiced analysis frame of the note whose position lies in [from, to) output
// samples from the target at that position.
std::vector<double> centsFromTarget(const std::vector<int16_t>& note, int from, int to,
                                    double (*targetAt)(int outputSample, const void* context),
                                    const void* context) {
  ScaleTable scale;
  buildScaleTable(scale, 44100, 3072);
  FrequencyList list;
  {
    ConsoleCapture quiet;
    LoadedSample sample;  // the note as it stands, no margin behind it
    sample.samples = note;
    sample.format = {44100, 1, 0};
    sample.totalFrames = static_cast<int>(note.size());
    EXPECT_TRUE(analyseFrequencies(sample, scale, 0.0, list));
  }
  std::vector<double> cents;
  for (int i = 0; i < list.count; ++i) {
    const int position = i * 256;
    if (position < from || position >= to || list.frequencies[i] <= UNVOICED_HZ) {
      continue;
    }
    cents.push_back(1200.0 * std::log2(list.frequencies[i] / targetAt(position, context)));
  }
  return cents;
}

double median(std::vector<double> values) {
  if (values.empty()) {
    return NAN;
  }
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double constantTarget(int, const void* context) {
  return *static_cast<const double*>(context);
}

class Rendering : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = makeTemporaryFolder(testing::TempDir() + "morvane_render_");
    ASSERT_NE(folder_, "");
  }

  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string path(const std::string& name) const {
    return folder_ + "/" + name;
  }

  std::string demoVoice(const std::string& name, double f0, int sampleRate, double seconds) const {
    const std::string file = path(name);
    const RunResult made =
        runProgram(MAKE_DEMO_VOICE_EXE,
                   {file, std::to_string(f0), std::to_string(sampleRate), "1", std::to_string(seconds)});
    EXPECT_EQ(made.status, 0);
    return file;
  }

  std::vector<std::string> folderNames() const {
    const std::set<std::string> names = folderEntries(folder_);
    return std::vector<std::string>(names.begin(), names.end());
  }

  std::string folder_;
};

TEST_F(Rendering, NotesComeOutAtTheirTargetPitch) {
  struct Case {
    const char* note;
    double hz;
  };
  const Case cases[] = {{"A3", 220.0}, {"C4", 261.6255653}, {"A4", 440.0}, {"E5", 659.2551138}};
  const std::string input = demoVoice("voice.wav", 220.0, 44100, 1.5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    const std::string output = path(std::string(c.note) + ".wav");
    // Modulation 0: the note holds its target exactly, so every voiced frame should measure it.
    const RunResult render =
        runProgram(MORVANE_EXE, {input, output, c.note, "100", "", "0", "1000", "80", "0", "100", "0"});
    ASSERT_EQ(render.status, 0) << render.console;
    WaveFormat format;
    const std::vector<int16_t> note = readNote(output, format);
    ASSERT_EQ(note.size(), 44144u);  // 1001 ms at 44100 Hz
    const std::vector<double> cents = centsFromTarget(note, 8000, 40000, constantTarget, &c.hz);
    ASSERT_GT(cents.size(), 100u);
    EXPECT_LT(std::fabs(median(cents)), 5.0);
    const long nearTarget = static_cast<long>(
        std::count_if(cents.begin(), cents.end(), [](double d) { return std::fabs(d) < 20.0; }));
    EXPECT_GT(nearTarget, static_cast<long>(cents.size() * 9 / 10));
  }
}

struct BendTarget {
  double before;
  double after;
  int switchSample;
};

double bendTarget(int position, const void* context) {
  const BendTarget& bend = *static_cast<const BendTarget*>(context);
  return position < bend.switchSample ? bend.before : bend.after;
}

TEST_F(Rendering, NoteFollowsAPitchBendInItsMiddle) {
  const std::string input = demoVoice("voice.wav", 220.0, 44100, 1.5);
  const std::string output = path("bend.wav");
  // Tempo 120: one bend value per 230 output samples; 96 values of 0 cents, then +100 cents ("Bk").
  const RunResult render = runProgram(MORVANE_EXE, {input, output, "C4", "100", "", "0", "1000", "80", "0",
                                                    "100", "0", "!120", "AA#95#Bk#120#"});
  ASSERT_EQ(render.status, 0) << render.console;
  WaveFormat format;
  const std::vector<int16_t> note = readNote(output, format);
  ASSERT_EQ(note.size(), 44144u);
  const BendTarget bend{261.6255653, 261.6255653 * std::pow(2.0, 100.0 / 1200.0), 96 * 230};
  // Frames whose analysis window straddles the switch are left out.
  const std::vector<double> before = centsFromTarget(note, 8000, bend.switchSample - 2048, bendTarget, &bend);
  const std::vector<double> after = centsFromTarget(note, bend.switchSample + 2048, 40000, bendTarget, &bend);
  ASSERT_GT(before.size(), 40u);
  ASSERT_GT(after.size(), 40u);
  EXPECT_LT(std::fabs(median(before)), 5.0);
  EXPECT_LT(std::fabs(median(after)), 5.0);
}

TEST_F(Rendering, InputSampleRatesOtherThan44100RenderAtPitchAndLength) {
  for (int sampleRate : {22050, 48000, 96000}) {
    SCOPED_TRACE(sampleRate);
    const std::string input =
        demoVoice("voice" + std::to_string(sampleRate) + ".wav", 220.0, sampleRate, 1.5);
    const std::string output = path("note" + std::to_string(sampleRate) + ".wav");
    const RunResult render =
        runProgram(MORVANE_EXE, {input, output, "A4", "100", "", "0", "1000", "80", "0", "100", "0"});
    ASSERT_EQ(render.status, 0) << render.console;
    WaveFormat format;
    const std::vector<int16_t> note = readNote(output, format);
    EXPECT_EQ(format.sampleRate, 44100u);
    ASSERT_EQ(note.size(), 44144u);
    const double target = 440.0;
    const std::vector<double> cents = centsFromTarget(note, 8000, 40000, constantTarget, &target);
    ASSERT_GT(cents.size(), 100u);
    EXPECT_LT(std::fabs(median(cents)), 5.0);
  }
}

// With every shaping stage off (no formant filter, no smoothing, voice only, no normalisation), what the
// engine reads is what the file holds.
constexpr const char* PLAIN_FLAGS = "Nc0B0P0";

TEST_F(Rendering, UnchangedPitchAndTimeCopyTheInputFrames) {
  const std::string input = demoVoice("voice.wav", 220.0, 44100, 1.0);
  const std::string output = path("copy.wav");
  const RunResult render = runProgram(MORVANE_EXE, {input, output, "100", "100", PLAIN_FLAGS});
  ASSERT_EQ(render.status, 0) << render.console;
  WaveFormat format;
  const std::vector<int16_t> source = readNote(input, format);
  const std::vector<int16_t> note = readNote(output, format);
  EXPECT_EQ(note, source);
}

TEST_F(Rendering, ConstantInputHasNoBreath) {
  // Breath only (B100 gives the voice weight 0): a constant sample has nothing that changes between periods.
  // The offset (100 ms) and end blank (200 ms) keep every spline block inside the data, away from the
  // steps to silence at its two ends.
  const std::vector<int16_t> constant(44100, 1000);
  const std::string input = path("constant.wav");
  ASSERT_TRUE(writeWave(input.c_str(), constant.data(), 2 * 44100, 16, 1, 44100));
  const std::string output = path("breath.wav");
  const RunResult render = runProgram(
      MORVANE_EXE, {input, output, "A4", "150", "Nc0B100P0", "100", "0", "20", "200", "100", "100"});
  ASSERT_EQ(render.status, 0) << render.console;
  WaveFormat format;
  const std::vector<int16_t> note = readNote(output, format);
  ASSERT_FALSE(note.empty());
  EXPECT_EQ(std::count(note.begin(), note.end(), 0), static_cast<long>(note.size()));
}

TEST_F(Rendering, FixedPartPlaysAtNaturalSpeedUntilItsTransition) {
  // A fixed part of 20 ms is 882 frames; time 200 %: natural speed up to output sample 753, then the
  // 255-sample speed transition starts (its first sample still reads its frame exactly). The offset of 0 ms
  // starts the used stretch at frame 1.
  const std::string input = demoVoice("voice.wav", 220.0, 44100, 1.0);
  const std::string output = path("fixed.wav");
  const RunResult render =
      runProgram(MORVANE_EXE, {input, output, "100", "200", PLAIN_FLAGS, "0", "0", "20"});
  ASSERT_EQ(render.status, 0) << render.console;
  WaveFormat format;
  const std::vector<int16_t> source = readNote(input, format);
  const std::vector<int16_t> note = readNote(output, format);
  ASSERT_EQ(note.size(), static_cast<size_t>((44099 - 882) * 2 + 882));
  for (int n = 0; n <= 754; ++n) {
    ASSERT_EQ(note[n], source[n + 1]) << n;
  }
  int differing = 0;
  for (int n = 755; n < 1009; ++n) {
    differing += note[n] != source[n + 1] ? 1 : 0;
  }
  EXPECT_GT(differing, 200);
}

// Root mean square of note[from ... to).
double rootMeanSquare(const std::vector<int16_t>& note, int from, int to) {
  double sum = 0.0;
  for (int n = from; n < to; ++n) {
    sum += static_cast<double>(note[n]) * note[n];
  }
  return std::sqrt(sum / (to - from));
}

// The demo voice's used stretch cut to 150 ms after the 200 ms offset, and a 235 ms note required: the rest
// of the note reads back over the last 10 ms of a 160 ms fixed part, or holds the end of a 150 ms one.
// Either way the note is voice to its last sample, about as loud as the fixed part.
TEST_F(Rendering, FixedPartPastTheUsedStretchIsVoiceToTheEndOfTheNote) {
  const std::string input = demoVoice("voice.wav", 220.0, 44100, 1.5);
  for (const std::string fixedMs : {"160", "150"}) {
    SCOPED_TRACE(fixedMs);
    const std::string output = path("fixed" + fixedMs + ".wav");
    const RunResult render = runProgram(
        MORVANE_EXE, {input, output, "C4", "100", "", "200", "235", fixedMs, "-150", "100", "100"});
    ASSERT_EQ(render.status, 0) << render.console;
    WaveFormat format;
    const std::vector<int16_t> note = readNote(output, format);
    ASSERT_EQ(note.size(), 10408u);
    const double fixedLevel = rootMeanSquare(note, 2000, 6000);
    ASSERT_GT(fixedLevel, 1000.0);
    // 10 ms windows from the end of the fixed part to the end of the note.
    for (int from = 6615; from < 10408; from += 441) {
      const int to = std::min(from + 441, 10408);
      const double level = rootMeanSquare(note, from, to);
      EXPECT_GT(level, 0.5 * fixedLevel) << from;
      EXPECT_LT(level, 2.0 * fixedLevel) << from;
    }
  }
}

std::vector<double> toDoubles(const std::vector<int16_t>& samples) {
  return std::vector<double>(samples.begin(), samples.end());
}

TEST_F(Rendering, FormantFilterKeepsTheSourceEnvelopeSevenSemitonesUp) {
  const std::string input = demoVoice("voice.wav", 180.0, 44100, 1.2);
  const std::string filtered = path("filtered.wav");
  const std::string moved = path("moved.wav");
  const std::string up = "149.8307077";  // 2^(7/12) in percent
  ASSERT_EQ(runProgram(MORVANE_EXE, {input, filtered, up, "100", "c0B0"}).status, 0);
  ASSERT_EQ(runProgram(MORVANE_EXE, {input, moved, up, "100", "Nc0B0"}).status, 0);
  WaveFormat format;
  const std::vector<double> source = toDoubles(readNote(input, format));
  const std::vector<double> withFilter = toDoubles(readNote(filtered, format));
  const std::vector<double> withoutFilter = toDoubles(readNote(moved, format));
  ASSERT_GT(withFilter.size(), 40000u);
  ASSERT_EQ(withoutFilter.size(), withFilter.size());
  // The vowel after its consonant onset, away from both ends.
  const std::vector<double> sourceEnvelope =
      spectralEnvelope(source, 6615, static_cast<int>(source.size()) - 4410);
  const int end = static_cast<int>(withFilter.size()) - 4410;
  const std::vector<double> filteredEnvelope = spectralEnvelope(withFilter, 6615, end);
  const std::vector<double> movedEnvelope = spectralEnvelope(withoutFilter, 6615, end);

  // Without the filter the formants move up with the pitch; with it they stay where the source has them.
  EXPECT_NEAR(formantShift(movedEnvelope, sourceEnvelope), 1.4983, 0.06);
  EXPECT_NEAR(formantShift(filteredEnvelope, sourceEnvelope), 1.0, 0.05);
  EXPECT_LT(envelopeDistance(filteredEnvelope, sourceEnvelope),
            0.5 * envelopeDistance(movedEnvelope, sourceEnvelope));
}

// Both run the program through a POSIX shell (an environment prefix, background jobs); the Windows build
// has its parallel renders checked under wine by driver/tests/windows_paths.py.
#ifndef _WIN32
TEST_F(Rendering, HostLocaleChangesNothing) {
  // Hosts start the program with their own locale; numbers still read and print with a decimal point.
  const std::string input = demoVoice("voice.wav", 220.0, 44100, 1.0);
  std::string arguments;
  for (const char* argument : {"150.5", "100", "B30P80.5", "10.5", "500.5", "20.5", "0", "90.5", "80.5"}) {
    arguments.append(" ").append(argument);
  }
  const std::string plain =
      shellQuoted(MORVANE_EXE) + " " + shellQuoted(input) + " " + shellQuoted(path("a.wav"));
  const std::string local = std::string("LC_ALL=de_DE.UTF-8 LANG=ja_JP.UTF-8 ") + shellQuoted(MORVANE_EXE) +
                            " " + shellQuoted(input) + " " + shellQuoted(path("b.wav"));
  ASSERT_EQ(runShell(plain + arguments).status, 0);  // analyses the sample and stores its list
  const RunResult first = runShell(plain + arguments);
  const RunResult second = runShell(local + arguments);
  ASSERT_EQ(first.status, 0);
  ASSERT_EQ(second.status, 0);
  EXPECT_NE(first.console.find(formatText(TEXT_VOLUME, 90.5)), std::string::npos);
  EXPECT_EQ(second.console.substr(0, second.console.find(TEXT_DONE, 0, 4)),
            first.console.substr(0, first.console.find(TEXT_DONE, 0, 4)));
  WaveFormat format;
  EXPECT_EQ(readNote(path("b.wav"), format), readNote(path("a.wav"), format));
}

TEST_F(Rendering, ConcurrentRendersOfAFreshSampleAllSucceedAlike) {
  const std::string input = demoVoice("voice.wav", 220.0, 44100, 1.0);
  constexpr int RENDERS = 8;
  std::string script;
  for (int i = 0; i < RENDERS; ++i) {
    const std::string output = path("note" + std::to_string(i) + ".wav");
    script.append("(").append(shellQuoted(MORVANE_EXE)).append(" ").append(shellQuoted(input));
    script.append(" ")
        .append(shellQuoted(output))
        .append(" A4 100 B30 0 600 80 0 100 0 >/dev/null; echo rc=$?) & ");
  }
  script += "wait";
  const RunResult all = runShell(std::string("sh -c ").append(shellQuoted(script)));
  ASSERT_EQ(all.status, 0);
  size_t successes = 0;
  for (size_t at = all.console.find("rc=0"); at != std::string::npos; at = all.console.find("rc=0", at + 1)) {
    ++successes;
  }
  EXPECT_EQ(successes, static_cast<size_t>(RENDERS)) << all.console;

  // Whether a run analysed the sample or read the list another had just stored, the notes are the same.
  std::vector<std::vector<int16_t>> notes;
  for (int i = 0; i < RENDERS; ++i) {
    WaveFormat format;
    notes.push_back(readNote(path("note" + std::to_string(i) + ".wav"), format));
    ASSERT_FALSE(notes.back().empty()) << i;
    EXPECT_EQ(notes.back(), notes.front()) << i;
  }
  std::vector<double> frequencies, levels;
  double average = 0.0;
  EXPECT_EQ(readFrequencyCache(input.c_str(), frequencies, levels, average), 44100 / 256 + 1);

  std::vector<std::string> expected = {"voice.wav", "voice_wav.frq"};
  for (int i = 0; i < RENDERS; ++i) {
    expected.push_back("note" + std::to_string(i) + ".wav");
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folderNames(), expected);  // no temporary file left over
}
#endif  // _WIN32

}  // namespace
