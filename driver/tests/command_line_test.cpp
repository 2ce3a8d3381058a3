/*
 * Checks how a command line becomes a rendering job in two phases. readCommandLine (phase 1) takes
 * the paths, the flags and the numeric slots; readJobLengths (phase 2) then combines them with the
 * sample's rate, frame count and average frequency into offset, used stretch, time ratio, output
 * length, volume gain and target pitch. The JobLengths fixture runs both phases on one job and
 * keeps the job and the printed text for the expectations. The expected lengths rest on two rules:
 * a given offset starts one frame later than its milliseconds (100 ms at 44100 Hz is frame 4411),
 * and a length_require of n ms asks for n + 1 ms.
 */
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "analysis/scale_table.h"
#include "common/console_texts.h"
#include "driver/job_parameters.h"
#include "driver/pitch_bend.h"
#include "driver/tests/test_support.h"

namespace {

// The pitch grid as the scale defines it, built here so that these tests do not depend on the analysis code.
ScaleTable gridScale() {
  ScaleTable scale;
  for (int i = 0; i < SCALE_SIZE; ++i) {
    // Neighbouring entries differ by the factor 2^(1/120), so ten steps make a semitone and 120 an
    // octave: entry 0 is 55 Hz, entry 120 is 110 Hz and entry 360 is 440 Hz (A4). The pitch tests
    // below count in these steps.
    scale.frequency[i] = std::exp(i * (std::log(2.0) / 120.0)) * 55.0;
  }
  return scale;
}

// argc counts the program name too, so these vectors give argc 1 to 4, and even the longest lacks
// the time percent. The usage text must be the whole output, with nothing printed before or after
// it.
TEST(ReadCommandLine, FewerThanFiveArgumentsPrintTheUsageText) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"in.wav"}, {"in.wav", "out.wav"}, {"in.wav", "out.wav", "100"}};
  for (const std::vector<std::string>& arguments : cases) {
    ArgumentVector argv(arguments);
    SCOPED_TRACE(testing::Message() << "argc=" << argv.argc());
    ConsoleCapture console;
    JobParameters job;
    EXPECT_FALSE(readCommandLine(argv.argc(), argv.argv(), job));
    EXPECT_EQ(console.text(), usageText());
  }
}

TEST(ReadCommandLine, TakesPathsFlagsAndInputKindSilently) {
  struct Case {
    std::vector<std::string> arguments;
    const char* flags;
    bool aiff;
  };
  // A flags slot that is left out becomes "L", while one given as an empty string stays empty. The
  // input counts as AIFF when its path ends in exactly ".aiff": the bare name ".aiff" qualifies,
  // but a missing dot, capital letters or a further ".wav" at the end do not.
  const Case cases[] = {
      {{"voice.wav", "out.wav", "A4", "100"}, "L", false},
      {{"voice.aiff", "out.wav", "A4", "100", "GB60"}, "GB60", true},
      {{".aiff", "out.wav", "A4", "100", ""}, "", true},
      {{"aiff", "out.wav", "A4", "100"}, "L", false},
      {{"voice.AIFF", "out.wav", "A4", "100"}, "L", false},
      {{"voice.aiff.wav", "out.wav", "A4", "100"}, "L", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    ArgumentVector argv(c.arguments);
    ConsoleCapture console;
    JobParameters job;
    ASSERT_TRUE(readCommandLine(argv.argc(), argv.argv(), job));
    EXPECT_STREQ(job.inputPath, c.arguments[0].c_str());
    EXPECT_STREQ(job.outputPath, "out.wav");
    EXPECT_STREQ(job.pitchText, "A4");
    EXPECT_STREQ(job.flags, c.flags);
    EXPECT_EQ(job.inputIsAiff, c.aiff);
    // Bends start at argv[12]. These command lines end well before it, so the count is 0 and the
    // pointer is null instead of pointing past the arguments.
    EXPECT_EQ(job.bendCount, 0);
    EXPECT_EQ(job.bendTexts, nullptr);
    EXPECT_EQ(console.text(), "");
  }
}

// Both phases on one argument vector; the console output of phase 2 is kept.
class JobLengths : public testing::Test {
 protected:
  // Returns the answer of phase 2, where false means that the lengths were refused. A test may
  // call this several times, since each call starts from a fresh job.
  bool run(const std::vector<std::string>& arguments, uint32_t sampleRate, int totalFrames,
           double average = 200.0) {
    argv_ = std::make_unique<ArgumentVector>(arguments);
    job = JobParameters();
    if (!readCommandLine(argv_->argc(), argv_->argv(), job)) {
      // A plain false would look like a refusal by phase 2 and satisfy the tests that expect one,
      // so a failure is recorded as well. The ASSERT macros cannot be used here because they
      // return without a value.
      ADD_FAILURE() << "phase 1 refused the arguments";
      return false;
    }
    ConsoleCapture capture;
    const bool accepted = readJobLengths(job, sampleRate, totalFrames, average, scale_);
    console = capture.text();
    return accepted;
  }

  JobParameters job;
  std::string console;

 private:
  ScaleTable scale_ = gridScale();
  // Kept as a member so that the arguments outlive run(): tests go on reading the job's texts,
  // such as bendTexts, after it has returned.
  std::unique_ptr<ArgumentVector> argv_;
};

TEST_F(JobLengths, FiveArgumentsAtUnchangedPitchAndTimeKeepTheSampleLength) {
  // The sample has twice the output rate of 44100 Hz, so 30000 input frames give 30000 / 2 = 15000
  // output samples at an unchanged time ratio. inputFrames stays in frames of the sample,
  // outputLength counts output samples. Without an offset slot the sample is used from frame 0,
  // not frame 1.
  ASSERT_TRUE(run({"in.wav", "out.wav", "100", "100"}, 88200, 30000));
  EXPECT_EQ(console, formatText(TEXT_RATE_RATIO, 2.0) + formatText(TEXT_FIXED, 0.0) + TEXT_NO_STRETCH +
                         formatText(TEXT_LENGTH, 30000, 15000));
  EXPECT_EQ(job.timing.offsetFrames, 0);
  EXPECT_EQ(job.timing.inputFrames, 30000);
  EXPECT_EQ(job.timing.timeRatio, 1.0);
  EXPECT_EQ(job.timing.outputLength, 15000);
  EXPECT_EQ(job.volumeGain, 1.0);
  EXPECT_EQ(job.timing.modulation, 100.0);
}

TEST_F(JobLengths, AllArgumentsPrintTheirLinesInOrder) {
  // Fixed 2 ms at 44100 Hz is 88.2 frames, under 128: no fixed part. End blank -300 ms after the 100 ms
  // offset keeps 13230 frames from frame 4411 on.
  ASSERT_TRUE(
      run({"in.wav", "out.wav", "100", "100", "B30", "100", "0", "2", "-300", "80", "50"}, 44100, 30000));
  // The whole text is compared, so the order of the lines counts too. A negative end blank still
  // prints its line, but with 0 frames, because it sets the length of the used stretch instead of
  // taking frames off the end.
  EXPECT_EQ(console, formatText(TEXT_RATE_RATIO, 1.0) + formatText(TEXT_FIXED, 0.0) +
                         formatText(TEXT_END_BLANK, 0.0) + formatText(TEXT_VOLUME, 80.0) +
                         formatText(TEXT_MODULATION, 50.0) + TEXT_NO_STRETCH +
                         formatText(TEXT_LENGTH, 13230, 13230));
  EXPECT_EQ(job.timing.fixedInputFrames, 0.0);
  EXPECT_EQ(job.timing.offsetFrames, 4411);
  // The end of the used stretch as a frame index, not the sample's 30000 frames: 4411 + 13230 =
  // 17641.
  EXPECT_EQ(job.timing.totalFrames, 17641);
  EXPECT_EQ(job.timing.inputFrames, 13230);
  EXPECT_DOUBLE_EQ(job.volumeGain, 0.8);
  EXPECT_EQ(job.timing.modulation, 50.0);
}

TEST_F(JobLengths, ChangedPitchOrTimePrintsBothPercentages) {
  ASSERT_TRUE(run({"in.wav", "out.wav", "150", "80", "", "0", "0", "150"}, 44100, 30000));
  // Fixed 150 ms = 6615 frames; offset 0 ms is frame 1.
  EXPECT_EQ(console, formatText(TEXT_RATE_RATIO, 1.0) + formatText(TEXT_FIXED, 6615.0) +
                         formatText(TEXT_PITCH, 150.0) + formatText(TEXT_TIME, 80.0) +
                         formatText(TEXT_LENGTH, 29999, 25322));
  // The ratio stretches only what follows the fixed part: 29999 - 6615 = 23384 frames become
  // 18707.2 samples, and the 6615 fixed frames are added unscaled.
  EXPECT_DOUBLE_EQ(job.timing.timeRatio, 0.8);
  EXPECT_EQ(job.timing.outputLength, 25322);  // trunc((29999 - 6615) * 0.8 + 6615 + 0.5)
}

// argc decides which slots exist: each argument a run leaves out keeps its preset, and a stage whose slot
// is missing prints no line. Every given slot holds a value unlike its preset (length_require -20 ms asks
// for no length, so the time percent stays the one given).
TEST_F(JobLengths, MissingSlotsKeepTheirPresets) {
  struct Case {
    int argc;
    const char* flags;
    double offsetMs;
    double lengthRequireMs;
    double fixedLengthMs;
    double endBlankMs;
    double volumePercent;
    double modulation;
    // The 10 ms offset is 441 frames plus the one frame a given offset adds, hence 442; 0 stands
    // for an offset slot that is missing or not read.
    int offsetFrames;
    bool endBlankLine;
    bool volumeLine;
    bool modulationLine;
    // The first pitch bend in cents; 0 where the command line has no bend argument.
    double firstBendCents;
  };
  const Case cases[] = {
      {5, "L", 0.0, 0.0, 0.0, 0.0, 100.0, 100.0, 0, false, false, false, 0.0},
      {6, "B30", 0.0, 0.0, 0.0, 0.0, 100.0, 100.0, 0, false, false, false, 0.0},
      {7, "B30", 0.0, 0.0, 0.0, 0.0, 100.0, 100.0, 0, false, false, false, 0.0},  // offset alone: not read
      {8, "B30", 10.0, -20.0, 0.0, 0.0, 100.0, 100.0, 442, false, false, false, 0.0},
      {9, "B30", 10.0, -20.0, 200.0, 0.0, 100.0, 100.0, 442, false, false, false, 0.0},
      {10, "B30", 10.0, -20.0, 200.0, 30.0, 100.0, 100.0, 442, true, false, false, 0.0},
      {11, "B30", 10.0, -20.0, 200.0, 30.0, 80.0, 100.0, 442, true, true, false, 0.0},
      {12, "B30", 10.0, -20.0, 200.0, 30.0, 80.0, 50.0, 442, true, true, true, 0.0},
      {13, "B30", 10.0, -20.0, 200.0, 30.0, 80.0, 50.0, 442, true, true, true, 120.0},
  };
  const std::vector<std::string> all = {"in.wav", "out.wav", "100", "150", "B30", "10",
                                        "-20",    "200",     "30",  "80",  "50",  "120"};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "argc=" << c.argc);
    // all starts at argv[1], so a run with argc n takes its first n - 1 entries; argc 13 takes the
    // full list with the bend.
    const std::vector<std::string> arguments(all.begin(), all.begin() + (c.argc - 1));
    ASSERT_TRUE(run(arguments, 44100, 30000));
    EXPECT_STREQ(job.flags, c.flags);
    EXPECT_EQ(job.requestedTimePercent, 150.0);
    EXPECT_EQ(job.timePercent, 150.0);
    EXPECT_EQ(job.offsetMs, c.offsetMs);
    EXPECT_EQ(job.lengthRequireMs, c.lengthRequireMs);
    EXPECT_EQ(job.fixedLengthMs, c.fixedLengthMs);
    EXPECT_EQ(job.endBlankMs, c.endBlankMs);
    EXPECT_EQ(job.volumePercent, c.volumePercent);
    EXPECT_DOUBLE_EQ(job.volumeGain, c.volumePercent * 0.01);
    EXPECT_EQ(job.timing.modulation, c.modulation);
    EXPECT_EQ(job.timing.offsetFrames, c.offsetFrames);
    // The searched value is the one given on the full command line (30 ms is 30 * 44.1 = 1323
    // frames), so the text is found only when its slot was present and read.
    EXPECT_EQ(console.find(formatText(TEXT_END_BLANK, 1323.0)) != std::string::npos, c.endBlankLine);
    EXPECT_EQ(console.find(formatText(TEXT_VOLUME, 80.0)) != std::string::npos, c.volumeLine);
    EXPECT_EQ(console.find(formatText(TEXT_MODULATION, 50.0)) != std::string::npos, c.modulationLine);
    // Phase 1 over a job a longer command line filled leaves the same fields.
    ArgumentVector longer(all), shorter(arguments);
    JobParameters reused;
    ASSERT_TRUE(readCommandLine(longer.argc(), longer.argv(), reused));
    // The second call has to write the presets over what the first one left. With argc 8, for
    // instance, the fixed length must go from 200 back to 0 and the volume from 80 back to 100.
    ASSERT_TRUE(readCommandLine(shorter.argc(), shorter.argv(), reused));
    EXPECT_STREQ(reused.flags, c.flags);
    EXPECT_EQ(reused.offsetMs, c.offsetMs);
    EXPECT_EQ(reused.lengthRequireMs, c.lengthRequireMs);
    EXPECT_EQ(reused.fixedLengthMs, c.fixedLengthMs);
    EXPECT_EQ(reused.endBlankMs, c.endBlankMs);
    EXPECT_EQ(reused.volumePercent, c.volumePercent);
    EXPECT_EQ(reused.modulationPercent, c.modulation);
    EXPECT_EQ(reused.bendCount, job.bendCount);
    EXPECT_EQ(reused.lengthsGiven, job.lengthsGiven);
    EXPECT_EQ(reused.endBlankGiven, c.endBlankLine);
    EXPECT_EQ(reused.volumeGiven, c.volumeLine);
    EXPECT_EQ(reused.modulationGiven, c.modulationLine);

    TargetFrequencyCurve curve;
    ConsoleCapture bendConsole;
    // Follows the bend slot to its effect: 120 cents raise the first point from 440 Hz to 440 *
    // 2^0.1, about 471.6 Hz, while the second point stays at 440 Hz. Without a bend argument both
    // points are 440 Hz.
    buildTargetFrequencyCurve(job.bendTexts, job.bendCount, 440.0, 0, 0, 0, curve);
    ASSERT_EQ(curve.frequencies.size(), 2u);
    const double expected = 440.0 * std::pow(2.0, c.firstBendCents / 1200.0);
    EXPECT_NEAR(curve.frequencies[0], expected, 1e-12 * expected);
    EXPECT_EQ(curve.frequencies[1], 440.0);
  }
}

TEST_F(JobLengths, DerivesOffsetsBlanksAndRequiredLengths) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;  // from argv[1] on
    // The frame count handed to phase 2, as opposed to totalFrames below, which is the end of the
    // used stretch that phase 2 derives.
    int totalFramesIn;
    int offsetFrames;
    // A positive end blank is taken off the sample's end (100 ms: 30000 - 4410 = 25590) and is
    // ignored when it is longer than the sample. A negative one counts forward from the offset
    // (-140 ms: 1 + 6174 = 6175) and stops at the end of the data.
    int totalFrames;
    // Usually totalFrames - offsetFrames. A length_require can make it smaller by cutting, or
    // larger when the required length lies within a fixed part that reaches past the used stretch.
    int inputFrames;
    double timePercent;
    int outputLength;
  };
  const std::string in = "in.wav", out = "out.wav";
  // Two traces of length_require at 44100 Hz. 500 ms asks for 501 * 44.1 = 22094.1 samples; 10000
  // frames are too few, so the time percent rises to 220.941 and 22094 samples come out. 100 ms
  // asks for 4454.1 samples; 20000 frames are too many, so the input is cut to 4454 frames, or at
  // 200 % to 4454.1 / 2, truncated to 2227, and the time percent stays as given. A time percent
  // that is unreadable, zero or negative counts as 100.
  const Case cases[] = {
      {"offset 100 ms", {in, out, "100", "100", "", "100", "0"}, 30000, 4411, 30000, 25589, 100.0, 25589},
      {"offset before the data",
       {in, out, "100", "100", "", "-100", "0"},
       30000,
       0,
       30000,
       30000,
       100.0,
       30000},
      {"offset past the end", {in, out, "100", "100", "", "1000", "0"}, 10000, 10000, 10000, 0, 100.0, 0},
      {"offset without length_require is not read",
       {in, out, "100", "100", "", "100"},
       30000,
       0,
       30000,
       30000,
       100.0,
       30000},
      {"end blank 100 ms",
       {in, out, "100", "100", "", "0", "0", "0", "100"},
       30000,
       1,
       25590,
       25589,
       100.0,
       25589},
      {"end blank longer than the sample",
       {in, out, "100", "100", "", "0", "0", "0", "1000"},
       30000,
       1,
       30000,
       29999,
       100.0,
       29999},
      {"length_require stretches a short sample",
       {in, out, "100", "100", "", "0", "500"},
       10001,
       1,
       10001,
       10000,
       220.941,
       22094},
      {"length_require cuts a long sample",
       {in, out, "100", "100", "", "0", "100"},
       20001,
       1,
       20001,
       4454,
       100.0,
       4454},
      {"the cut keeps a time percent other than 100",
       {in, out, "100", "200", "", "0", "100"},
       20001,
       1,
       20001,
       2227,
       200.0,
       4454},
      {"required length shorter than the fixed part",
       {in, out, "100", "150", "", "0", "100", "200"},
       20001,
       1,
       20001,
       4454,
       100.0,
       4454},
      {"fixed part longer than the required length and the sample",
       {in, out, "100", "150", "", "0", "100", "200"},
       2001,
       1,
       2001,
       2000,
       100.0,
       2000},
      // The fixed part (170 ms, 7497 frames) reaches past the used stretch (end blank -140 ms: 6174 frames
      // after the offset): a required length within the fixed part is bounded by the data only.
      {"required length within the used stretch and the fixed part",
       {in, out, "100", "100", "", "0", "100", "170", "-140"},
       20001,
       1,
       6175,
       4454,
       100.0,
       4454},
      {"required length between the used stretch and the fixed part",
       {in, out, "100", "100", "", "0", "150", "170", "-140"},
       20001,
       1,
       6175,
       6659,
       100.0,
       6659},
      {"required length between the used stretch and the fixed part, past the data",
       {in, out, "100", "100", "", "0", "150", "170", "-140"},
       5001,
       1,
       5001,
       5000,
       100.0,
       5000},
      {"required length within the fixed part past a positive end blank",
       {in, out, "100", "100", "", "0", "400", "500", "100"},
       20001,
       1,
       15591,
       17684,
       100.0,
       17684},
      // Required 201 ms (8864.1 output samples): the rest (1367.1) moves back over the 1323 frames of the
      // fixed part past the used stretch, which stays the bound.
      {"required length past a fixed part past the used stretch",
       {in, out, "100", "100", "", "0", "200", "170", "-140"},
       20001,
       1,
       6175,
       6174,
       -103.3333333333333,
       8864},
      // The fixed part (8820 frames) reaches 3820 frames past the used stretch: those 3820 frames are read
      // back in the rest of the note, A = 44144.1 - 8820 input frames long.
      {"fixed part past the used stretch gives a negative time percent",
       {in, out, "100", "150", "", "0", "1000", "200"},
       5001,
       1,
       5001,
       5000,
       -924.7146596858639,
       44144},
      {"nothing stretchable holds the end of the fixed part for the required length",
       {in, out, "100", "150", "", "0", "1000", "200"},
       8821,
       1,
       8821,
       8820,
       HUGE_VAL,
       44144},
      {"offset past the end with a fixed part keeps the time percent",
       {in, out, "100", "100", "", "1000", "500", "200"},
       10000,
       10000,
       10000,
       0,
       100.0,
       0},
      // 101 ms of fixed part is the required 100 + 1 ms exactly (A = 0): the note is the fixed part.
      {"required length equal to a fixed part past the used stretch",
       {in, out, "100", "150", "", "0", "100", "101"},
       3001,
       1,
       3001,
       3000,
       HUGE_VAL,
       4454},
      {"unreadable time percent", {in, out, "100", "x"}, 30000, 0, 30000, 30000, 100.0, 30000},
      {"zero time percent", {in, out, "100", "0"}, 30000, 0, 30000, 30000, 100.0, 30000},
      {"negative time percent", {in, out, "100", "-50"}, 30000, 0, 30000, 30000, 100.0, 30000},
      {"unreadable fixed length",
       {in, out, "100", "100", "", "0", "0", "x"},
       30000,
       1,
       30000,
       29999,
       100.0,
       29999},
      {"huge offset", {in, out, "100", "100", "", "1e300", "0"}, 30000, 30000, 30000, 0, 100.0, 0},
      {"huge end blank",
       {in, out, "100", "100", "", "0", "0", "0", "1e300"},
       30000,
       1,
       30000,
       29999,
       100.0,
       29999},
      {"huge negative end blank",
       {in, out, "100", "100", "", "0", "0", "0", "-1e300"},
       30000,
       1,
       30000,
       29999,
       100.0,
       29999},
      {"huge fixed length",
       {in, out, "100", "100", "", "0", "0", "1e300"},
       30000,
       1,
       30000,
       29999,
       100.0,
       29999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(run(c.arguments, 44100, c.totalFramesIn));
    EXPECT_EQ(job.timing.offsetFrames, c.offsetFrames);
    EXPECT_EQ(job.timing.totalFrames, c.totalFrames);
    EXPECT_EQ(job.timing.inputFrames, c.inputFrames);
    // An infinite time percent arises when the fixed part ends exactly where the used stretch
    // does, which leaves a divisor of 0. The difference of two infinities is not a number, so such
    // a case is compared for equality, not by distance.
    if (std::isinf(c.timePercent)) {
      EXPECT_EQ(job.timePercent, c.timePercent);
    } else {
      // The tolerance is relative to the expected value; fabs keeps it positive for the negative
      // percentages.
      EXPECT_NEAR(job.timePercent, c.timePercent, 1e-9 * std::fabs(c.timePercent));
    }
    EXPECT_EQ(job.timing.outputLength, c.outputLength);
    // Only a fixed part past the used stretch turns the time backwards.
    EXPECT_TRUE(job.timing.timeRatio > 0.0 ||
                (job.timing.timeRatio < 0.0 && job.timing.fixedInputFrames > job.timing.inputFrames))
        << job.timing.timeRatio;
  }
}

// Phase 2 keeps the fields phase 1 read: run again on the same job, a required length that changed the time
// percent finds the one given, and every derived length comes out the same.
TEST_F(JobLengths, SecondCallOnTheSameJobGivesTheSameLengths) {
  // A case in which phase 2 replaces the time percent: 501 ms are 22094.1 samples, the fixed part
  // is 6615 frames and the used stretch 4410, so the ratio is (22094.1 - 6615) / (4410 - 6615) =
  // -7.02 instead of the 2.0 asked for.
  ASSERT_TRUE(
      run({"in.wav", "out.wav", "100", "200", "", "0", "500", "150", "-100", "80", "50"}, 44100, 10001));
  const JobParameters first = job;
  // Guards the test itself: had the required length left the percentage at 200, a second call that
  // started from the changed value would go unnoticed.
  ASSERT_NE(first.timePercent, 200.0);
  // The fixture's own table is private to it, so the second call gets an equal one built the same
  // way.
  const ScaleTable scale = gridScale();
  ConsoleCapture capture;
  ASSERT_TRUE(readJobLengths(job, 44100, 10001, 200.0, scale));
  EXPECT_EQ(job.requestedTimePercent, 200.0);
  EXPECT_EQ(job.timePercent, first.timePercent);
  EXPECT_EQ(job.timing.totalFrames, first.timing.totalFrames);
  EXPECT_EQ(job.timing.offsetFrames, first.timing.offsetFrames);
  EXPECT_EQ(job.timing.inputFrames, first.timing.inputFrames);
  EXPECT_EQ(job.timing.timeRatio, first.timing.timeRatio);
  EXPECT_EQ(job.timing.outputLength, first.timing.outputLength);
  EXPECT_EQ(job.volumeGain, first.volumeGain);
  EXPECT_EQ(job.timing.modulation, first.timing.modulation);
  EXPECT_EQ(capture.text(), console);
}

// The demo voice (1.5 s at 44100 Hz) with its used stretch cut to 150 ms after the 200 ms offset and a
// 235 ms note required: a fixed part of 160 ms reaches 441 frames past the used stretch, and the rest of the
// note (3351.6 output samples) moves back over them at -7.6 output samples per input frame; a fixed part
// of exactly 150 ms leaves nothing stretchable, and the rest holds its end.
TEST_F(JobLengths, FixedPartPastTheUsedStretchPrintsTheTimeThatFillsTheRequiredLength) {
  struct Case {
    const char* fixedMs;
    const char* lastLines;  // code page 932
  };
  const Case cases[] = {
      // "タイム -760.000%", "長さ 6615 → 10408"
      {"160", "\x83\x5e\x83\x43\x83\x80 -760.000%\n\x92\xb7\x82\xb3 6615 \x81\xa8 10408\n"},
      // "タイム inf%", "長さ 6615 → 10408"
      {"150", "\x83\x5e\x83\x43\x83\x80 inf%\n\x92\xb7\x82\xb3 6615 \x81\xa8 10408\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixedMs);
    // The required 235 + 1 ms are 10407.6 samples, rounded to 10408. With 160 ms fixed (7056
    // frames) the ratio is (10407.6 - 7056) / (6615 - 7056) = -7.6; with 150 ms the divisor is 0.
    ASSERT_TRUE(run({"v.wav", "out.wav", "C4", "100", "", "200", "235", c.fixedMs, "-150", "100", "100"},
                    44100, 66150, 219.77));
    const std::string lastLines = c.lastLines;
    // The sizes are unsigned, so with a shorter console text the subtraction below would wrap
    // around and substr would throw.
    ASSERT_GE(console.size(), lastLines.size());
    // Compares the end of the output with literal bytes. Elsewhere both sides are built from the
    // same text constants, so a change in the wording or encoding of these two lines shows only
    // here.
    EXPECT_EQ(console.substr(console.size() - lastLines.size()), lastLines);
    EXPECT_EQ(job.timing.inputFrames, 6615);
    EXPECT_EQ(job.timing.outputLength, 10408);
  }
}

TEST_F(JobLengths, PrintsTheEndBlankOnlyWhenItIsShorterThanTheSample) {
  ASSERT_TRUE(run({"in.wav", "out.wav", "100", "100", "", "0", "0", "0", "100"}, 44100, 30000));
  EXPECT_NE(console.find(formatText(TEXT_END_BLANK, 4410.0)), std::string::npos);
  // 1000 ms are 44100 frames, more than the sample's 30000, so the blank is not applied and its
  // line is left out.
  ASSERT_TRUE(run({"in.wav", "out.wav", "100", "100", "", "0", "0", "0", "1000"}, 44100, 30000));
  EXPECT_EQ(console.find(formatText(TEXT_END_BLANK, 44100.0)), std::string::npos);
}

TEST_F(JobLengths, VolumeThatDoesNotReadIsOnePercent) {
  // A volume slot that is present but unreadable does not fall back to the preset of 100 percent
  // that a missing slot gets.
  ASSERT_TRUE(run({"in.wav", "out.wav", "100", "100", "", "0", "0", "0", "0", "loud"}, 44100, 30000));
  EXPECT_NE(console.find(formatText(TEXT_VOLUME, 1.0)), std::string::npos);
  EXPECT_DOUBLE_EQ(job.volumeGain, 0.01);
}

TEST_F(JobLengths, RefusesAnOutputBeyondTheBound) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
  };
  // The bound is 5292000 output samples, two minutes at 44100 Hz. 30000 frames at 17640.1 % give
  // 5292030, just over it, and three minutes of length_require ask for about 7.9 million.
  const Case cases[] = {
      {"huge time percent", {"in.wav", "out.wav", "100", "1e300"}},
      {"time percent just past two minutes", {"in.wav", "out.wav", "100", "17640.1"}},
      {"huge length_require", {"in.wav", "out.wav", "100", "100", "", "0", "1e300"}},
      {"length_require of three minutes", {"in.wav", "out.wav", "100", "100", "", "0", "180000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(run(c.arguments, 44100, 30000));
    // A refused job still carries its length. For the 1e300 inputs the value has to stay above the
    // bound and must not wrap to a small or negative number.
    EXPECT_GT(job.timing.outputLength, MAX_OUTPUT_SAMPLES);
  }
  // Exactly two minutes is still rendered: 30000 frames at 17640 % give 5292000 samples.
  EXPECT_TRUE(run({"in.wav", "out.wav", "100", "17640"}, 44100, 30000));
  EXPECT_EQ(job.timing.outputLength, MAX_OUTPUT_SAMPLES);
}

TEST_F(JobLengths, PitchTextSetsTheTarget) {
  struct Case {
    const char* pitch;
    double target;  // [Hz], average 200 Hz
  };
  const double n450 = 55.0 * std::pow(2.0, 450.0 / 120.0);  // about 739.989 Hz
  // The letter n followed by 1 to 900 picks a step of the pitch grid; other text is read as a
  // percentage of the sample's average, so 150 gives 300 Hz. A step out of range, zero, or a text
  // without a usable number falls back to the average itself. At the top end, 20 octaves are a
  // factor of about 1e6, which takes 2e305 past the range of a double but leaves 2e298 within it.
  const Case cases[] = {
      {"n450", n450},
      {"n1", 55.0 * std::pow(2.0, 1.0 / 120.0)},
      {"n900", 55.0 * std::pow(2.0, 7.5)},
      {"n", 200.0},
      {"n0", 200.0},
      {"n901", 200.0},
      {"n-5", 200.0},
      {"n99999999999", 200.0},
      {"nx", 200.0},
      {"150", 300.0},
      {"50.5", 101.0},
      {"0", 200.0},
      {"abc", 200.0},
      {"", 200.0},
      {"1e400", 200.0},
      {"1e305", 200.0},  // a finite target, but beyond any pitch: bent by 20 octaves it would not be a number
      {"1e298", 2e298},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pitch);
    ASSERT_TRUE(run({"in.wav", "out.wav", c.pitch, "100"}, 44100, 30000, 200.0));
    EXPECT_NEAR(job.timing.targetFrequency, c.target, 1e-9 * c.target);
    EXPECT_NEAR(job.pitchPercent, c.target / 200.0 * 100.0, 1e-9 * c.target);
    if (c.target == 200.0) {
      // The fallback has to be exactly 100, not merely close to it, which goes with the no-stretch
      // line being printed in place of the percentages.
      EXPECT_EQ(job.pitchPercent, 100.0);
      EXPECT_NE(console.find(TEXT_NO_STRETCH), std::string::npos);
    }
  }
  // Checks the expected value itself against a known pitch: 450 steps are 45 semitones above 55
  // Hz, which is F#5.
  EXPECT_NEAR(n450, 739.989, 1e-3);
}

TEST_F(JobLengths, NoteNameSetsTheTargetAndPrintsIt) {
  // The t flag shifts a note name in grid steps, so t10 moves A4 from step 360 to step 370, about
  // 466.16 Hz. The printed line names the sample's average first and the target second.
  ASSERT_TRUE(run({"in.wav", "out.wav", "A4", "100", "t10"}, 44100, 30000, 200.0));
  EXPECT_EQ(job.noteShift, 10);
  const double target = 55.0 * std::pow(2.0, 370.0 / 120.0);  // A4 one semitone up
  EXPECT_NEAR(job.timing.targetFrequency, target, 1e-9 * target);
  EXPECT_NE(console.find(formatText(TEXT_NOTE_TARGET, 200.0, job.timing.targetFrequency)), std::string::npos);
}

TEST_F(JobLengths, ReadsTheNoteShiftFlag) {
  // The shift may be negative and is found behind other flags and their numbers. It is read even
  // though the pitch is given here as a percentage and not as a note name.
  ASSERT_TRUE(run({"in.wav", "out.wav", "100", "100", "GB60t-25"}, 44100, 30000));
  EXPECT_EQ(job.noteShift, -25);
  // The letter without a number means no shift.
  ASSERT_TRUE(run({"in.wav", "out.wav", "100", "100", "t"}, 44100, 30000));
  EXPECT_EQ(job.noteShift, 0);
}

}  // namespace
