#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "analysis/frequency_list.h"
#include "analysis/scale_table.h"
#include "common/loaded_sample.h"

constexpr double DEFAULT_SMOOTHING_THRESHOLD = 86.1328125;  // 44100 / 512 [Hz]; flag A replaces it
constexpr int REFINE_LAGS = 257;                            // stage-3 lags, one semitone either side
constexpr int REFINE_PAIRS = 1024;                          // sample pairs compared per lag
constexpr double REFINE_LOW = 0.9438743126817;              // 2^(-1/12): shortest lag / period
constexpr double REFINE_HIGH = 1.0594630943593;             // 2^(1/12): longest lag / period
constexpr int MAX_ANALYSIS_THREADS = 8;                     // threads of one analysis at most
#ifdef MORVANE_FUZZ_BUILD
// The fuzz build's short samples (a fraction of a second) take the threaded analysis too.
constexpr double THREADED_INPUT_SECONDS = 0.1;  // [s] shortest sample analysed on more than one thread
#else
constexpr double THREADED_INPUT_SECONDS = 1.0;  // [s] shortest sample analysed on more than one thread
#endif

// Threads for the analysis of one sample.
//   threadSetting: the MORVANE_THREADS value, 0 when not set
//   totalFrames: frames of the sample; sampleRate: [Hz]
//   processors: those this process may run on, >= 1; otherRunnable: threads the machine already runs
// Returns:
//   1 for a sample shorter than THREADED_INPUT_SECONDS (starting threads would cost more than they save) or
//   for threadSetting 1;
//   else threadSetting (> 1), or when that is 0 (not set) MAX_ANALYSIS_THREADS less what the machine already
//   runs: processors - otherRunnable when otherRunnable > 0;
//   at most processors and MAX_ANALYSIS_THREADS, at least 1.
// The three-argument form takes processors from usableProcessorCount() and, when threadSetting is 0,
// otherRunnable from otherRunnableThreads() (common/processors.h).
int analysisThreadCount(int threadSetting, int totalFrames, int sampleRate, int processors,
                        int otherRunnable);
int analysisThreadCount(int threadSetting, int totalFrames, int sampleRate);

// The analysis alone, without any file: stages 1 to 3 and the smoothing of lists whose average is below
// smoothingThreshold.
//   sample: the loaded sample: samples, interleaved 16-bit frames with their zero margin; totalFrames, frames
//     of the data, >= 0; format.sampleRate [Hz], 1 ... INT_MAX; format.channels >= 1
//   scale: built for the sample rate
//   smoothingThreshold: [Hz]
//   list: filled: count = totalFrames / 256 + 1, count + 1 entries in each array, the last a copy of the one
//     before
//   threadCount: threads (values below 1 count as 1): the frames of stage 1's estimates and of stage 3 are
//     shared among them, the rest runs on the calling thread, and the list is the same bit for bit for any
//     count
//   prints: the start line and the progress lines, in frame order, from the calling thread only
// Memory: a thread other than the calling one that cannot get its buffers takes no frames (the others,
//   the calling thread among them, do its share: the same list); any other allocation that fails, on any
//   thread, ends the analysis with false once every thread is back waiting.
// Returns true, or false, leaving list alone, for totalFrames < 0, a sample rate outside 1 ... INT_MAX or
// channels < 1; false, with list in no particular state, when memory ran out (nothing is printed).
// Reference: reference/plain_analysis.h plainAnalyseFrequencies();
// FrequencyEstimation.FastAnalysisMatchesThePlainAnalysis holds them together (voicing and levels bit for
// bit, frequencies within 1e-9 relative).
bool analyseFrequencies(const LoadedSample& sample, const ScaleTable& scale, double smoothingThreshold,
                        FrequencyList& list, int threadCount = 1);

// The same analysis in steps, so that a caller can render a note from the first entries while the other
// threads refine the rest:
//   startFrequencyAnalysis (stages 1 and 2: the average is known) -> beginRefinement (stage 3 handed out)
//   -> waitForRefinedEntries (only where beginRefinement returned true) -> finishFrequencyAnalysis.
// analyseFrequencies is start, begin with -1, finish. Every step runs on the calling thread, and the
// list, the lines and the memory behaviour are analyseFrequencies's whatever the caller does in between.
struct AnalysisWork;
struct FrequencyAnalysis {
  std::unique_ptr<AnalysisWork> work;  // the threads and buffers, from start until finish
  FrequencyAnalysis();
  ~FrequencyAnalysis();
};

// Stages 1 and 2, as analyseFrequencies (same arguments): list holds the unrefined frequencies, the levels
// and the final average; prints the start line and every progress line of the analysis, those of stage 3
// among them. Returns true, or false as analyseFrequencies (the analysis is then over: no other step).
bool startFrequencyAnalysis(FrequencyAnalysis& analysis, const LoadedSample& sample, const ScaleTable& scale,
                            double smoothingThreshold, FrequencyList& list, int threadCount);

// After start: whether other threads refine the list alongside the calling thread (more than one thread), so
// that entries can come early; with one thread a caller need not find the entries its note reads.
bool refinesAlongside(const FrequencyAnalysis& analysis);

// Hands stage 3 (the list given to start, which the caller leaves alone until finish) to the threads.
//   lastEntryNeeded: the highest entry a note will read, or -1 for none
// Returns whether waitForRefinedEntries will give entries 0 ... lastEntryNeeded before the rest: another
// thread refines, lastEntryNeeded is at least three before the last frame (the smoothing's end rule stays
// out of reach) and a voiced frame past the two after it is still to be refined.
bool beginRefinement(FrequencyAnalysis& analysis, int lastEntryNeeded);

// After beginRefinement returned true: the calling thread refines up to the entries needed and waits for
// them; ready then holds entries 0 ... lastEntryNeeded as the whole analysis will leave them (frequencies
// and levels with lastEntryNeeded + 1 entries, count = lastEntryNeeded, the average) while the other
// threads refine the rest. Returns true, or false (ready in no particular state) when memory ran out on a
// thread or for ready's copy: the analysis goes on, and finish tells whether it succeeded.
bool waitForRefinedEntries(FrequencyAnalysis& analysis, FrequencyList& ready);

// The calling thread refines what is left and waits for the others, then the smoothing and the last entry:
// list as analyseFrequencies leaves it. The threads are ended and the buffers released. Returns true, or
// false when memory ran out on any thread since start (list in no particular state).
bool finishFrequencyAnalysis(FrequencyAnalysis& analysis, FrequencyList& list);

// Length of the block that stage 3 compares in, centred on the frame's anchor.
//   scale: built for the sample rate; sampleRate: [Hz]
// Returns 3072 [input samples] while the longest lag (REFINE_HIGH * sampleRate / scale.frequency[1]) leaves
// 512 samples either side of the compared windows (sample rates up to about 106 kHz), else longer by what
// the lag needs (even).
int refinementBlockLength(const ScaleTable& scale, int sampleRate);

// Stage-3 score of one lag.
//   y, linear, quadratic, cubic: the spline of a block of blockLength knots (buildSplineCoefficients)
//   lag: [input samples], > 0; with p1 = (blockLength - lag) / 2 and p2 = p1 + lag the caller keeps
//     floor(p1) >= 512 and floor(p2) + 511 < blockLength
// Returns (sum u w / 1024) / (sum |u - w| + 0.01), u and w the spline at p1 + j and p2 + j for
// j = -512 ... 511 (knot floor(p) + j, fraction p - floor(p)).
// Reference: reference/plain_analysis.h plainPeriodScores();
// FrequencyEstimation.FastKernelsMatchOnEveryCorpusFrame holds them together within 1e-12 relative.
double periodScore(const double* y, const double* linear, const double* quadratic, const double* cubic,
                   int blockLength, double lag);

// Stage 3 for one voiced frame: the hill climb over the 257 lags from REFINE_LOW to REFINE_HIGH times the
// period, from the middle lag up and then down, scoring a lag only when the climb reaches it.
//   y, linear, quadratic, cubic, blockLength: the block's spline, as periodScore
//   sampleRate: [Hz]; f: the frame's frequency [Hz], > 0
// Returns sampleRate / the peak lag [Hz], or f when the climb finds no peak or a lag would reach outside the
// block.
// Reference: reference/plain_analysis.h plainRefineFrequency();
// FrequencyEstimation.FastKernelsMatchOnEveryCorpusFrame holds them together within 1e-9 relative.
double refineFrequency(const double* y, const double* linear, const double* quadratic, const double* cubic,
                       int blockLength, int sampleRate, double f);
