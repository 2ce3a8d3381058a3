#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "common/parallel.h"
#include "common/tests/console_capture.h"
#include "demo/voice_generator.h"
#include "reference/plain_formant_filter.h"
#include "synthesis/engine.h"
#include "synthesis/formant_filter.h"
#include "synthesis/tests/render_note.h"

namespace {

// One note of the filter comparison: the demo voice rendered by the engine, then filtered.
struct NoteCase {
  const char* name;
  double pitchFactor;  // target / the voice's average frequency
  double timeRatio;    // T of the time map
  double fixedMs;      // fixed part [ms], 0 = none
  int usedFrames;      // inputFrames; 0 = all but the last 1000 frames after the offset
  int outputLength;    // 0 = as the command line computes it
  const char* flags;   // x, u, v (and the engine's own)
  FormantFilterSettings settings;
};

// The demo voice rendered as the driver would for c: list from the generator's true f0, a target curve by
// input position along a slow bend, the engine's voiced and breath buffers.
RenderNote renderedNote(const NoteCase& c) {
  RenderNote note;
  VoiceParameters voice;
  voice.seconds = 0.8;
  note.sample.samples = generateVoice(voice);
  const int frames = static_cast<int>(note.sample.samples.size());
  note.sample.samples.resize(note.sample.samples.size() + note.sample.format.marginFrames, 0);
  note.sample.format.channels = 1;
  note.sample.format.sampleRate = 44100;
  double sum = 0.0;
  int voiced = 0;
  note.frequencyList.count = frames / FRAME_STEP + 1;
  for (int i = 0; i <= note.frequencyList.count; ++i) {
    const double truth = voiceTruthFrequency(voice, std::min(i, note.frequencyList.count - 1) * FRAME_STEP /
                                                        static_cast<double>(voice.sampleRate));
    note.frequencyList.frequencies.push_back(truth > UNVOICED_HZ ? truth : UNVOICED_HZ);
    note.frequencyList.levels.push_back(1.0);
    if (truth > UNVOICED_HZ) {
      sum += truth;
      ++voiced;
    }
  }
  note.frequencyList.average = sum / voiced;

  NoteTiming& job = note.timing;
  note.flags = c.flags;
  job.rateRatio = 1.0;
  job.timeRatio = c.timeRatio;
  job.offsetFrames = 500;
  job.inputFrames = c.usedFrames != 0 ? c.usedFrames : frames - 1000 - job.offsetFrames;
  job.modulation = 100.0;
  job.targetFrequency = note.frequencyList.average * c.pitchFactor;
  const double fixedFrames = 44100.0 * c.fixedMs * 0.001;
  if (fixedFrames >= 128.0) {
    job.fixedInputFrames = fixedFrames;
    job.fixedOutputSamples = fixedFrames;
  }
  job.outputLength = c.outputLength != 0
                         ? c.outputLength
                         : static_cast<int>((job.inputFrames - job.fixedInputFrames) * c.timeRatio +
                                            job.fixedInputFrames + 0.5);
  const int lastInputFrame =
      std::max(job.inputFrames, static_cast<int>(job.fixedInputFrames)) + job.offsetFrames;
  const int steps = lastInputFrame / FRAME_STEP + 1;
  note.targetCurve.bendStepCount = steps;
  for (int k = 0; k <= steps; ++k) {
    note.targetCurve.frequencies.push_back(job.targetFrequency * std::pow(2.0, std::sin(k * 0.05) / 12.0));
  }
  note.voiced.assign(job.outputLength, 0.0);
  note.breath.assign(job.outputLength, 0.0);
  SplineBlock block;
  note.highestEngineEntry = transformVoice(job, engineSettingsOf(note), note.sample, note.frequencyList,
                                           note.targetCurve, block, note.voiced, note.breath);
  return note;
}

// Whole notes of the comparisons below.
const NoteCase WHOLE_NOTES[] = {
    {"ratio 1", 1.0, 1.0, 0.0, 0, 0, "", {17, 1.0, 1.0}},
    {"up a fifth with a fixed part", 1.4983070768766815, 1.0, 100.0, 0, 0, "", {5, 1.0, 1.0}},
    {"stretched, formants moved and raised", 0.9, 2.5, 120.0, 0, 0, "", {17, 1.2, 1.3}},
    {"compressed, crossover from harmonics", 1.2, 0.6, 0.0, 0, 0, "x4v-12", {17, 1.0, 1.0}},
    {"crossover bin, gen below 1", 0.8, 1.3, 60.0, 0, 0, "u200v6", {3, 0.8, 1.0}},
    // The position stands at the end of the fixed part: the last block takes its own curve.
    {"nothing stretchable, the end of the fixed part held",
     1.1,
     HUGE_VAL,
     250.0,
     11025,
     16000,
     "",
     {17, 1.0, 1.0}},
    {"a note of one block, all tail", 1.3, 1.0, 0.0, 400, 0, "", {17, 1.0, 1.0}},
};

double largestDifference(const std::vector<double>& a, const std::vector<double>& b) {
  double largest = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    largest = std::fmax(largest, std::fabs(a[i] - b[i]));
  }
  return largest;
}

}  // namespace

// The fast filter (synthesis/formant_filter.h) against its plain form (reference/plain_formant_filter.h)
// over whole rendered notes: the block loop, the crossfaded curves, the held note's curve for its last
// block and the tail past the last multiple of 512 filtered from the note continued past its end.
//
// The breath goes through the same single transforms with the same gains in the same order in both, so it
// agrees bit for bit. The voice does not: the fast form takes two real frames per complex transform and
// splits them, sums the magnitudes and weights of bins 1 ... 511 once for both halves, keeps the spectra of
// frames shared by consecutive curves, takes logarithms once per bin and the curve as the exponential of
// the exponents' difference (within 1 ulp of std::exp) instead of a logarithm per tap and a quotient of two
// exponentials. Each of those moves a weight or a scale by a few units in the last place; an output sample,
// a sum of 1024 weighted bins, then moves by a few 1e-15 of the note's peak (4e-15 the largest seen here).
// 1e-12 of the peak leaves room for a differently rounded library call and nothing more: a fault of one
// block, curve or tail moves samples by far more than that.
TEST(PlainFormantFilter, FastFilterAgreesWithThePlainOneOverWholeNotes) {
  ConsoleCapture console;
  for (const NoteCase& c : WHOLE_NOTES) {
    SCOPED_TRACE(c.name);
    const RenderNote note = renderedNote(c);
    std::vector<double> fastVoiced = note.voiced;
    std::vector<double> fastBreath = note.breath;
    std::vector<double> plainVoiced = note.voiced;
    std::vector<double> plainBreath = note.breath;
    const CrossoverOptions crossover = crossoverOf(note);
    ASSERT_TRUE(applyFormantFilter(note.timing, note.sample, note.frequencyList, note.targetCurve, c.settings,
                                   crossover, fastVoiced, fastBreath));
    ASSERT_TRUE(plainFormantFilter(note.timing, note.sample.samples, note.sample.format.channels,
                                   note.frequencyList, note.targetCurve, c.settings, crossover, plainVoiced,
                                   plainBreath));
    // The filter did change the note (a plain form that left it alone would agree with nothing).
    ASSERT_GT(largestDifference(plainVoiced, note.voiced), 1.0);
    const double bound = 1e-12 * largestAbsolute(plainVoiced);
    for (size_t i = 0; i < plainVoiced.size(); ++i) {
      ASSERT_NEAR(fastVoiced[i], plainVoiced[i], bound) << "i=" << i;
      ASSERT_EQ(fastBreath[i], plainBreath[i]) << "i=" << i;
    }
  }
}

// The filter following a note still being written (the contract of applyFormantFilter's voiceReady): a
// test thread writes the rendered note into buffers of stale values in random steps, publishing each, and
// the filtered note is the unthreaded one bit for bit, its breath too where the crossover filters it.
TEST(FormantFilterFollowing, NoteWrittenInRandomStepsFiltersAsTheFinishedOne) {
  ConsoleCapture console;
  unsigned seed = 1;
  for (const NoteCase& c : WHOLE_NOTES) {
    SCOPED_TRACE(c.name);
    const RenderNote note = renderedNote(c);
    const CrossoverOptions crossover = crossoverOf(note);
    std::vector<double> wholeVoiced = note.voiced;
    std::vector<double> wholeBreath = note.breath;
    ASSERT_TRUE(applyFormantFilter(note.timing, note.sample, note.frequencyList, note.targetCurve, c.settings,
                                   crossover, wholeVoiced, wholeBreath));
    for (int round = 0; round < 3; ++round, ++seed) {
      const int length = static_cast<int>(note.voiced.size());
      std::vector<double> voiced(length, 12345.0);  // stale: a read before its publication shows
      std::vector<double> breath(length, -6789.0);
      ReadyCount ready;
      SideThread writer;
      ASSERT_TRUE(startSideThread(writer, [&note, &voiced, &breath, &ready, length, seed] {
        std::mt19937 random(seed);
        int done = 0;
        while (done < length) {
          const int step = std::min(length - done, static_cast<int>(random() % 1500) + 1);
          std::copy(note.voiced.begin() + done, note.voiced.begin() + done + step, voiced.begin() + done);
          std::copy(note.breath.begin() + done, note.breath.begin() + done + step, breath.begin() + done);
          done += step;
          publishReady(ready, done);
          if (random() % 4 == 0) {
            std::this_thread::yield();
          }
        }
      }));
      const bool filtered = applyFormantFilter(note.timing, note.sample, note.frequencyList, note.targetCurve,
                                               c.settings, crossover, voiced, breath, &ready);
      joinSideThread(writer);
      ASSERT_TRUE(filtered);
      ASSERT_EQ(voiced, wholeVoiced) << "seed " << seed;
      ASSERT_EQ(breath, wholeBreath) << "seed " << seed;
    }
  }
}

// The engine and the filter ask for no list entry past lastListEntryAsked: the driver renders a first note
// from those entries while the analysis still refines the ones after them. The notes of the comparison
// above, and two that read only the start of the voice (one with a fixed part read through).
TEST(PlainFormantFilter, EngineAndFilterAskForNoEntryPastTheNotesLast) {
  std::vector<NoteCase> cases(std::begin(WHOLE_NOTES), std::end(WHOLE_NOTES));
  cases.push_back({"the start only", 1.2, 1.7, 40.0, 6000, 0, "", {17, 1.0, 1.0}});
  cases.push_back(
      {"the start only, its fixed part held", 0.9, HUGE_VAL, 120.0, 3000, 9000, "", {17, 1.0, 1.0}});
  ConsoleCapture console;
  for (const NoteCase& c : cases) {
    SCOPED_TRACE(c.name);
    RenderNote note = renderedNote(c);
    int highestFilterEntry = -2;
    ASSERT_TRUE(applyFormantFilter(note.timing, note.sample, note.frequencyList, note.targetCurve, c.settings,
                                   crossoverOf(note), note.voiced, note.breath, nullptr,
                                   &highestFilterEntry));
    const long long last = lastListEntryAsked(note.timing, note.sample);
    EXPECT_GE(note.highestEngineEntry, 0);
    EXPECT_GE(highestFilterEntry, 0);
    EXPECT_LE(note.highestEngineEntry, last);
    EXPECT_LE(highestFilterEntry, last);
    if (c.usedFrames != 0 && c.usedFrames < 10000) {
      EXPECT_LT(last + 1, note.frequencyList.count);  // a bound short of the list's end
    }
  }
}
