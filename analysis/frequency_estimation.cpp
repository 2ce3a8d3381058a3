#include "analysis/frequency_estimation.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "analysis/pitch_detector.h"
#include "common/console.h"
#include "common/console_texts.h"
#include "common/parallel.h"
#include "common/processors.h"
#include "dsp/lanes.h"
#include "dsp/spline.h"

namespace {

constexpr int STAGE_LEAD = 1408;    // stages 1 and 2: block from anchor - 1408 (the engine's spline block)
constexpr int REFINE_MIDDLE = 128;  // stage-3 lag the climb starts from: the grid period itself
constexpr double NEIGHBOUR_WEIGHT = 0.866025404;
constexpr double OUTER_WEIGHT = 0.5;
constexpr int SPLINE_MARGIN = 64;  // stage 3: knots fitted beyond those read (0.268^64 < 1e-36)

constexpr int FRAME_RUN = 8;    // stages 1 and 2: frames a worker takes from the shared counter at a time
constexpr int REFINE_RUN = 32;  // stage 3: voiced frames a worker takes at a time, refitted one from another

// What one worker thread works in on a frame, sized once: worker 0 is the calling thread's, sized with the
// analysis and, for stage 3, before it; the others are sized by prepareWorker on their own threads, the
// stage-3 arrays when their first stage-3 task starts. Nothing is allocated while a worker does its items.
struct FrameWork {
  bool prepared = false;
  bool failed = false;  // its buffers could not be had: it takes no items, the other workers do its share
  PitchDetector detector;
  std::vector<double> block;    // ANALYSIS_BLOCK_LENGTH samples of stages 1 and 2
  std::vector<double> refineY;  // stage 3: input and its spline (refitSplineWindow), refineCapacity each
  std::vector<double> refineSweep;
  std::vector<double> refineLinear;
  std::vector<double> refineQuadratic;
  std::vector<double> refineCubic;
  long long refineOrigin = 0;  // absolute input frame of element 0 of the stage-3 arrays
  int fittedFirst = 0;  // the knots fitted last, elements fittedFirst ... fittedLast (none: last < first)
  int fittedLast = -1;
};

// One share-out of items among the workers (forEachItem's steps).
struct ItemRun {
  std::function<void(FrameWork&, int)> work;
  int count = 0;
  int run = 1;                     // items taken at a time
  int prefix = -1;                 // items the calling thread waits for, -1: none
  bool shared = false;             // the pool's threads take items too
  std::atomic<int> next{0};        // the first item not yet taken
  std::atomic<int> prefixDone{0};  // items below prefix that are done
};

// Stage 3 between its steps.
struct Refinement {
  const std::vector<int16_t>* samples = nullptr;
  int sampleRate = 1;
  int channels = 1;
  int frames = 0;
  double smoothingThreshold = 0.0;
  FrequencyList* list = nullptr;
  std::vector<int> voiced;  // the voiced frames, in order: stage 3's items
  int needed = -1;          // the last entry a note asked for early, -1: none
  ItemRun items;
};

}  // namespace

// Everything one analysis works in, sized once.
struct AnalysisWork {
  std::vector<FrameWork> workers;  // one per thread, at least one
  int refineLength = 0;            // stage-3 block length
  int refineCapacity = 0;          // stage-3 array length: the windows of one run of adjacent frames
  bool refining = false;           // stage 3 runs: its workers need the stage-3 arrays
  std::vector<int> gridIndex;      // frames + 2 entries; the last stays 0
  std::vector<int> firstCheck;     // stage 2, frames + 1 entries: the re-check made ahead, -1 for none
  std::vector<double> smoothed;    // frames + 2 entries
  double sum = 0.0;                // weighted average, running sums
  double weightSum = 0.0;
  // The analysis threads, started by the first stage that shares its frames out: helper h works on
  // workers[h], waiting for the next stage's task in between, until the analysis ends.
  bool poolStarted = false;
  bool failed = false;  // stage 3 could not be handed out (the calling thread's arrays): the analysis fails
  Refinement refinement;
  WorkerPool pool;  // last: its threads end before the workers they work on go
};

namespace {

void sizeRefineArrays(FrameWork& worker, int refineCapacity) {
  for (std::vector<double>* a : {&worker.refineY, &worker.refineSweep, &worker.refineLinear,
                                 &worker.refineQuadratic, &worker.refineCubic}) {
    a->assign(refineCapacity, 0.0);
  }
}

void releaseRefineArrays(FrameWork& worker) {
  for (std::vector<double>* a : {&worker.refineY, &worker.refineSweep, &worker.refineLinear,
                                 &worker.refineQuadratic, &worker.refineCubic}) {
    std::vector<double>().swap(*a);
  }
}

// Sizes a worker like the first one, sharing its detector's tables, with the stage-3 arrays once stage 3
// runs. Run on the worker's own thread, so that the workers' first touches of their buffers' pages happen
// side by side instead of one after the other before the threads start (a fresh page costs several
// microseconds on a virtual machine). Measured gain (first note of a 20 s sample on 8 threads, 31
// alternating runs): 40.9 ms with every worker copied from the first on the calling thread, 38.2 ms so
// (medians).
// Returns whether the worker can take items: false, with its buffers released and worker.failed set for the
// rest of the analysis, when they cannot be allocated (a limit on the address space, say). Its share then
// goes to the other workers: fewer threads, the same list.
bool prepareWorker(FrameWork& worker, const AnalysisWork& analysis) {
  if (worker.failed) {
    return false;
  }
  try {
    if (!worker.prepared) {
      copyPitchDetector(worker.detector, analysis.workers[0].detector);
      worker.block.assign(ANALYSIS_BLOCK_LENGTH, 0.0);
      worker.prepared = true;
    }
    if (analysis.refining && worker.refineY.empty()) {
      sizeRefineArrays(worker, analysis.refineCapacity);
    }
    return true;
  } catch (const std::bad_alloc&) {
    worker.detector = PitchDetector();
    std::vector<double>().swap(worker.block);
    releaseRefineArrays(worker);
    worker.prepared = false;
    worker.failed = true;
    return false;
  }
}

void loadStageBlock(FrameWork& work, const std::vector<int16_t>& samples, int channels, int frame) {
  convertSamples(work.block.data(), samples, channels, frame * FRAME_STEP - STAGE_LEAD,
                 ANALYSIS_BLOCK_LENGTH);
}

// Starts a thread for every worker but the first (one the system refuses leaves its share to the others).
// Thread creation is the slow part of a stage's start (up to a millisecond for the last of seven on a
// virtual machine), so it happens once, not per stage.
void startPool(AnalysisWork& work) {
  work.poolStarted = true;
  startWorkerThreads(work.pool, static_cast<int>(work.workers.size()) - 1);
}

// Runs items.work(worker, item) for items from the shared counter, run at a time, until none is left (or,
// untilPrefix, none below items.prefix), once the worker is prepared.
void runItems(AnalysisWork& analysis, ItemRun& items, FrameWork& worker, bool untilPrefix) {
  if (!prepareWorker(worker, analysis)) {
    return;
  }
  for (;;) {
    if (untilPrefix && items.next.load(std::memory_order_relaxed) >= items.prefix) {
      return;
    }
    const int begin = items.next.fetch_add(items.run, std::memory_order_relaxed);
    if (begin >= items.count) {
      return;
    }
    const int end = begin + items.run < items.count ? begin + items.run : items.count;
    for (int item = begin; item < end; ++item) {
      items.work(worker, item);
    }
    if (begin < items.prefix) {
      items.prefixDone.fetch_add((end < items.prefix ? end : items.prefix) - begin,
                                 std::memory_order_release);
    }
  }
}

// The three steps of running items.work(worker, item) for every item 0 ... items.count-1, each exactly once,
// on the calling thread (worker 0) and the pool's threads. Items are handed out run at a time from a shared
// counter, so the order in which items are done is unknown: work must write only what belongs to its item
// (and its worker). Worker 0 must be prepared for the stage (prepareWorker) before; a worker that cannot be
// takes no items.
// beginItems: hands the items out to the pool's threads (started the first time), unless there is no other
// thread or they fit one run. Returns whether the calling thread can wait for the first items.prefix items
// (waitForPrefix) while the others go on: another thread takes items and 0 <= prefix < count.
bool beginItems(AnalysisWork& analysis, ItemRun& items) {
  items.next.store(0, std::memory_order_relaxed);
  items.prefixDone.store(0, std::memory_order_relaxed);
  items.shared = analysis.workers.size() > 1 && items.count > items.run;
  if (!items.shared) {
    return false;
  }
  if (!analysis.poolStarted) {
    startPool(analysis);
  }
  WorkerPool& pool = analysis.pool;
  beginPoolTask(
      pool, [&analysis, &items](int helper) { runItems(analysis, items, analysis.workers[helper], false); });
  return !pool.threads.empty() && items.prefix >= 0 && items.prefix < items.count;
}

// After beginItems returned true: the calling thread takes items below the prefix, then waits until all of
// them are done (what they wrote is then visible to it). Returns true, or false when an item will not be
// done (a thread ran out of memory: the analysis fails).
bool waitForPrefix(AnalysisWork& analysis, ItemRun& items) {
  runItems(analysis, items, analysis.workers[0], true);
  while (items.prefixDone.load(std::memory_order_acquire) < items.prefix) {
    if (analysis.pool.failed.load(std::memory_order_acquire)) {
      return false;
    }
    std::this_thread::yield();  // the last items below prefix are still being done elsewhere
  }
  return true;
}

// The calling thread takes what is left; returns once every thread has finished.
void finishItems(AnalysisWork& analysis, ItemRun& items) {
  if (!items.shared) {
    for (int item = 0; item < items.count; ++item) {
      items.work(analysis.workers[0], item);
    }
    return;
  }
  runItems(analysis, items, analysis.workers[0], false);
  waitForPoolTask(analysis.pool);
  items.work = nullptr;
}

template <typename Work>
void forEachItem(AnalysisWork& analysis, int count, int run, Work work) {
  ItemRun items;
  items.work = work;
  items.count = count;
  items.run = run;
  beginItems(analysis, items);
  finishItems(analysis, items);
}

// Adds frame i (55 < f < 1000 only) to the weighted average: the weight grows with the square of the level
// and falls with every jump from the six frames before.
void accumulateFrame(AnalysisWork& work, const FrequencyList& list, int i) {
  const double f = list.frequencies[i];
  if (!(f > UNVOICED_HZ && f < 1000.0)) {
    return;
  }
  const double level = list.levels[i];
  double w = level * level * (1.0 / 32768.0);
  for (int m = 0; m <= 5; ++m) {
    double q = 0.0;
    if (i > m) {
      const double p = list.frequencies[i - m - 1];
      q = f / ((p - f) * (p - f) + f);
    } else {
      q = 1.0 / (f + 1.0);
    }
    w = w * q;
  }
  work.sum = work.sum + f * w;
  work.weightSum = work.weightSum + w;
}

void setGrid(AnalysisWork& work, FrequencyList& list, const ScaleTable& scale, int i, int index) {
  work.gridIndex[i] = index;
  list.frequencies[i] = scale.frequency[index];
}

// The frames are estimated on the workers; the average and the progress lines follow in frame order.
void runStageOne(AnalysisWork& work, const std::vector<int16_t>& samples, int channels,
                 const ScaleTable& scale, int frames, FrequencyList& list) {
  forEachItem(work, frames + 1, FRAME_RUN, [&](FrameWork& worker, int i) {
    loadStageBlock(worker, samples, channels, i);
    double level = 0.0;
    const double f = detectFramePitch(worker.detector, worker.block.data(), level);
    list.levels[i] = level;
    int index = 0;
    if (f > 0.0) {
      const int k = nearestScaleIndex(scale, f);
      const int lo = k - 8 < 1 ? 1 : k - 8;
      const int hi = k + 8 > SCALE_SIZE ? SCALE_SIZE : k + 8;
      const int r = checkOnScale(worker.detector, worker.block.data(), lo, hi);
      index = (r == lo || r == 0) ? 0 : r;
    }
    setGrid(work, list, scale, i, index);
  });
  for (int i = 0; i <= frames; ++i) {
    accumulateFrame(work, list, i);
    consolePrintf(TEXT_ANALYSIS_PROGRESS, i, frames);
  }
}

// Re-checks frame i and the frames before it, each in three semitones around the frame after it, until a
// frame already lies in the window of the pass before.
void traceBackward(AnalysisWork& work, const std::vector<int16_t>& samples, int channels,
                   const ScaleTable& scale, int frames, int i, int lo, int hi, FrequencyList& list) {
  int lo2 = lo;
  int hi2 = hi;
  int v = work.gridIndex[i + 1];
  for (int m = i; m >= 0; --m) {
    if (lo2 <= work.gridIndex[m] && work.gridIndex[m] <= hi2) {
      return;
    }
    lo2 = v - 30 < 1 ? 1 : v - 30;
    hi2 = v + 30 > SCALE_SIZE ? SCALE_SIZE : v + 30;
    int r = m == i ? work.firstCheck[i] : -1;
    if (r < 0) {
      FrameWork& worker = work.workers[0];
      loadStageBlock(worker, samples, channels, m);
      r = checkOnScale(worker.detector, worker.block.data(), lo2, hi2);
    }
    if (r == lo2) {
      setGrid(work, list, scale, m, 0);
      return;
    }
    setGrid(work, list, scale, m, r);
    consolePrintf(TEXT_ANALYSIS_PROGRESS, m, frames);
    v = r;
  }
}

void runStageTwo(AnalysisWork& work, const std::vector<int16_t>& samples, int channels,
                 const ScaleTable& scale, int frames, FrequencyList& list) {
  const double a = work.weightSum == 0.0 ? UNVOICED_HZ : work.sum / work.weightSum;
  const int k = nearestScaleIndex(scale, a);
  const int lo = k - 50 < 1 ? 1 : k - 50;
  const int hi = k + 50 > SCALE_SIZE ? SCALE_SIZE : k + 50;
  work.sum = 0.0;
  work.weightSum = 0.0;
  auto inRange = [lo, hi](int index) { return lo <= index && index <= hi; };
  // A re-check of frame i depends on the stage-1 indices of frames i and i + 1 only (no earlier frame's
  // outcome changes them), so it is made ahead on the workers: with the next frame in range, the trace's
  // first re-check (always made); otherwise the check in the range, which the pass below needs unless the
  // previous frame then lies outside the range.
  forEachItem(work, frames + 1, FRAME_RUN, [&](FrameWork& worker, int i) {
    const int cur = work.gridIndex[i];
    const int nx = work.gridIndex[i + 1];
    if (inRange(cur) || (i == 0 && nx == 0)) {
      return;
    }
    const int checkLo = !inRange(nx) ? lo : nx - 30 < 1 ? 1 : nx - 30;
    const int checkHi = !inRange(nx) ? hi : nx + 30 > SCALE_SIZE ? SCALE_SIZE : nx + 30;
    loadStageBlock(worker, samples, channels, i);
    work.firstCheck[i] = checkOnScale(worker.detector, worker.block.data(), checkLo, checkHi);
  });
  for (int i = 0; i <= frames; ++i) {
    const int cur = work.gridIndex[i];
    const int nx = work.gridIndex[i + 1];  // entry frames + 1 stays 0: the last frame has no successor
    if (inRange(cur)) {
      // stays
    } else if ((i == 0 && nx == 0) || (i > 0 && !inRange(work.gridIndex[i - 1]) && !inRange(nx))) {
      setGrid(work, list, scale, i, 0);
    } else if (inRange(nx)) {
      traceBackward(work, samples, channels, scale, frames, i, lo, hi, list);
    } else {
      const int r = work.firstCheck[i];
      setGrid(work, list, scale, i, (r == lo || r == 0) ? 0 : r);
    }
    accumulateFrame(work, list, i);
    consolePrintf(TEXT_ANALYSIS_PROGRESS, i, frames);
  }
}

// Smooths low voices along time over five frames; unvoiced frames stay exactly 55.0 and count with the
// average in their place. The smoothed value of frame i of f, which reads frames i - 2 ... i + 2.
double smoothedFrequency(const std::vector<double>& f, double average, int frames, int i) {
  if (f[i] == UNVOICED_HZ) {
    return UNVOICED_HZ;
  }
  auto g = [&f, average](int k) { return f[k] == UNVOICED_HZ ? average : f[k]; };
  double acc = f[i];
  double weight = 1.0;
  if (i >= 1) {
    acc += NEIGHBOUR_WEIGHT * g(i - 1);
    weight += NEIGHBOUR_WEIGHT;
  }
  if (i >= 2) {
    acc += OUTER_WEIGHT * g(i - 2);
    weight += OUTER_WEIGHT;
  }
  if (i <= frames) {
    acc += NEIGHBOUR_WEIGHT * g(i + 1);
    weight += NEIGHBOUR_WEIGHT;
  }
  if (i <= frames - 1) {
    acc += OUTER_WEIGHT * g(i + 2);
    weight += OUTER_WEIGHT;
  }
  return acc / weight;
}

// Stage 3's first step: its items, the voiced frames, and their progress lines, in frame order (printed
// before any is refined; nothing is printed while they are).
void startStageThree(AnalysisWork& work, const std::vector<int16_t>& samples, int sampleRate, int channels,
                     int frames, double smoothingThreshold, FrequencyList& list) {
  Refinement& refinement = work.refinement;
  refinement.samples = &samples;
  refinement.sampleRate = sampleRate;
  refinement.channels = channels;
  refinement.frames = frames;
  refinement.smoothingThreshold = smoothingThreshold;
  refinement.list = &list;
  for (int i = 0; i <= frames; ++i) {
    if (list.frequencies[i] != UNVOICED_HZ) {
      refinement.voiced.push_back(i);
    }
  }
  for (const int i : refinement.voiced) {
    consolePrintf(TEXT_REFINE_PROGRESS, i, frames);
  }
}

// Refines one voiced frame (item: its index in the voiced frames) on worker.
void refineItem(AnalysisWork& work, FrameWork& worker, int item) {
  const Refinement& refinement = work.refinement;
  const std::vector<int16_t>& samples = *refinement.samples;
  const int sampleRate = refinement.sampleRate;
  const int channels = refinement.channels;
  FrequencyList& list = *refinement.list;
  const int length = work.refineLength;
  const int i = refinement.voiced[item];
  // Only the knots the climb can read, with SPLINE_MARGIN more on either side, are converted and fitted:
  // the block ends' influence on the spline falls by 2 - sqrt(3) per knot, so beyond the margin the fit
  // equals the one over the whole block to rounding.
  const double period = sampleRate / list.frequencies[i];
  const double lowest = period * REFINE_LOW;
  const double longest = lowest + (REFINE_LAGS - 1) * ((period * REFINE_HIGH - lowest) / (REFINE_LAGS - 1));
  const double start = (length - longest) / 2;
  int first = static_cast<int>(std::floor(start)) - REFINE_PAIRS / 2 - SPLINE_MARGIN;
  int last = static_cast<int>(std::floor(start + longest)) + REFINE_PAIRS / 2 + SPLINE_MARGIN;
  first = first < 0 ? 0 : first;
  last = last > length - 1 ? length - 1 : last;
  // The knots are those of absolute frames blockStart + first ... blockStart + last. A worker's frames
  // come in rising order, mostly next to each other, so the window usually moves on from the one fitted
  // last in the same arrays and is refitted only near its ends (the same fit, bit for bit); otherwise the
  // arrays start again at this block. Measured gain (first note of a 20 s sample, one thread): the whole
  // fits took 17.7 % of the run (perf); the run takes 158 instead of 225 ms (median of 15), as the
  // sweep's divisions run one after the other.
  const long long blockStart = static_cast<long long>(i) * FRAME_STEP - length / 2;
  // The arrays start again at this block where it lies before them or its window would run past them.
  if (blockStart < worker.refineOrigin || blockStart + last - worker.refineOrigin >= work.refineCapacity) {
    worker.refineOrigin = blockStart;
    worker.fittedFirst = 0;
    worker.fittedLast = -1;
  }
  const int offset = static_cast<int>(blockStart - worker.refineOrigin);
  const bool movesOn =
      splineWindowMovesOn(worker.fittedFirst, worker.fittedLast, offset + first, offset + last);
  const int convertFrom = movesOn ? worker.fittedLast + 1 - offset : first;  // the first knot not yet held
  double* y = worker.refineY.data() + offset;
  double* linear = worker.refineLinear.data() + offset;
  double* quadratic = worker.refineQuadratic.data() + offset;
  double* cubic = worker.refineCubic.data() + offset;
  if (convertFrom <= last) {
    convertSamples(y + convertFrom, samples, channels, static_cast<int>(blockStart + convertFrom),
                   last - convertFrom + 1);
  }
  refitSplineWindow(worker.refineY.data(), worker.refineSweep.data(), worker.refineLinear.data(),
                    worker.refineQuadratic.data(), worker.refineCubic.data(), worker.fittedFirst,
                    worker.fittedLast, offset + first, offset + last);
  worker.fittedFirst = offset + first;
  worker.fittedLast = offset + last;
  list.frequencies[i] = refineFrequency(y, linear, quadratic, cubic, length, sampleRate, list.frequencies[i]);
}

// Hands the voiced frames out to the workers. Returns whether entries 0 ... needed will be final before the
// rest (readyEntries): other threads refine, needed is at least three before the last frame (the
// smoothing's end rule stays out of reach) and a voiced frame past needed + 2 is still to be refined.
bool beginStageThree(AnalysisWork& work, int needed) {
  Refinement& refinement = work.refinement;
  const std::vector<int>& voiced = refinement.voiced;
  refinement.needed = needed >= 0 && needed + 3 <= refinement.frames ? needed : -1;
  ItemRun& items = refinement.items;
  items.count = static_cast<int>(voiced.size());
  items.run = REFINE_RUN;
  items.prefix =
      refinement.needed < 0
          ? -1
          : static_cast<int>(std::upper_bound(voiced.begin(), voiced.end(), refinement.needed + 2) -
                             voiced.begin());
  work.refining = true;
  sizeRefineArrays(work.workers[0], work.refineCapacity);  // the calling thread's, before any task
  items.work = [&work](FrameWork& worker, int item) { refineItem(work, worker, item); };
  return beginItems(work, items);
}

// Once the voiced frames up to two past refinement.needed are refined, a copy of entries 0 ... needed as
// the whole analysis will leave them (smoothed where the list will be), while the other threads refine the
// rest. Returns true, or false when an item will not be done or the copy cannot be allocated (the other
// threads are still refining: no allocation failure may unwind past them).
bool readyEntries(AnalysisWork& work, FrequencyList& ready) {
  const Refinement& refinement = work.refinement;
  if (!waitForPrefix(work, work.refinement.items)) {
    return false;
  }
  const FrequencyList& list = *refinement.list;
  const int needed = refinement.needed;
  try {
    ready.count = needed;
    ready.average = list.average;
    ready.frequencies.assign(list.frequencies.begin(), list.frequencies.begin() + needed + 1);
    ready.levels.assign(list.levels.begin(), list.levels.begin() + needed + 1);
    if (list.average < refinement.smoothingThreshold) {
      for (int i = 0; i <= needed; ++i) {
        ready.frequencies[i] = smoothedFrequency(list.frequencies, list.average, refinement.frames, i);
      }
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// The smoothing of the whole list (the entry after the last frame first takes the last frame's value).
void smoothFrequencies(AnalysisWork& work, int frames, FrequencyList& list) {
  std::vector<double>& f = list.frequencies;
  f[frames + 1] = f[frames];
  for (int i = 0; i <= frames + 1; ++i) {
    work.smoothed[i] = smoothedFrequency(f, list.average, frames, i);
  }
  f.swap(work.smoothed);
}

void copyLastEntry(FrequencyList& list) {
  const int frames = list.count - 1;
  list.frequencies[frames + 1] = list.frequencies[frames];
  list.levels[frames + 1] = list.levels[frames];
}

}  // namespace

int refinementBlockLength(const ScaleTable& scale, int sampleRate) {
  const double longest = REFINE_HIGH * sampleRate / scale.frequency[1];
  const double needed = std::ceil(longest) + REFINE_PAIRS + 2.0;  // 2: rounding of the lag steps
  if (needed <= ANALYSIS_BLOCK_LENGTH) {
    return ANALYSIS_BLOCK_LENGTH;
  }
  const int length = static_cast<int>(needed);
  return length + (length & 1);
}

KERNEL(double, periodScore, (y, linear, quadratic, cubic, blockLength, lag), const double* y,
       const double* linear, const double* quadratic, const double* cubic, int blockLength, double lag) {
  const double p1 = (blockLength - lag) / 2;
  const double p2 = p1 + lag;
  const double floor1 = std::floor(p1);
  const double floor2 = std::floor(p2);
  const double t1 = p1 - floor1;
  const double t2 = p2 - floor2;
  const int k1 = static_cast<int>(floor1) - REFINE_PAIRS / 2;
  const int k2 = static_cast<int>(floor2) - REFINE_PAIRS / 2;
  assert(k1 >= 0 && k2 + REFINE_PAIRS <= blockLength);  // both windows inside the block
  const double *y1 = y + k1, *l1 = linear + k1, *q1 = quadratic + k1, *c1 = cubic + k1;
  const double *y2 = y + k2, *l2 = linear + k2, *q2 = quadratic + k2, *c2 = cubic + k2;
  const Lanes s1 = {t1, t1, t1, t1};
  const Lanes s2 = {t2, t2, t2, t2};
  Lanes xy = {0.0, 0.0, 0.0, 0.0};
  Lanes ad = {0.0, 0.0, 0.0, 0.0};
  for (int n = 0; n < REFINE_PAIRS; n += LANE_COUNT) {
    const Lanes u =
        ((s1 * LOAD_LANES(c1 + n) + LOAD_LANES(q1 + n)) * s1 + LOAD_LANES(l1 + n)) * s1 + LOAD_LANES(y1 + n);
    const Lanes w =
        ((s2 * LOAD_LANES(c2 + n) + LOAD_LANES(q2 + n)) * s2 + LOAD_LANES(l2 + n)) * s2 + LOAD_LANES(y2 + n);
    const Lanes d = u - w;
    xy += u * w;
    ad += d < 0.0 ? -d : d;
  }
  const double sumXy = sumLanes(xy);
  const double sumAd = sumLanes(ad);
  return (sumXy / REFINE_PAIRS) / (sumAd + 0.01);
}

double refineFrequency(const double* y, const double* linear, const double* quadratic, const double* cubic,
                       int blockLength, int sampleRate, double f) {
  const double period = sampleRate / f;
  const double lowest = period * REFINE_LOW;
  const double step = (period * REFINE_HIGH - lowest) / (REFINE_LAGS - 1);
  // Both ends of the lag range must keep their windows inside the block.
  // The longest lag has both the lowest first window and the highest second window.
  const double longest = lowest + (REFINE_LAGS - 1) * step;
  const double start = (blockLength - longest) / 2;
  if (!(std::floor(start) >= REFINE_PAIRS / 2 &&
        std::floor(start + longest) + REFINE_PAIRS / 2 < blockLength)) {
    return f;
  }
  double score[REFINE_LAGS];
  bool known[REFINE_LAGS] = {};
  auto scoreAt = [&](int s) {
    if (!known[s]) {
      score[s] = periodScore(y, linear, quadratic, cubic, blockLength, lowest + s * step);
      known[s] = true;
    }
    return score[s];
  };
  double best = -32768.0;
  int peak = -1;
  for (int s = REFINE_MIDDLE; s < REFINE_LAGS; ++s) {
    const double value = scoreAt(s);
    if (best > value) {
      peak = s - 1;
      break;
    }
    best = value;
  }
  for (int s = REFINE_MIDDLE; s >= 0; --s) {
    const double value = scoreAt(s);
    if (best > value) {
      if (s < REFINE_MIDDLE) {
        peak = s + 1;
      }
      break;
    }
    best = value;
  }
  if (peak < 0) {
    return f;
  }
  return sampleRate / (lowest + peak * step);
}

namespace {

// startFrequencyAnalysis with valid arguments: false when a task of the pool ran out of memory after taking
// items. Throws std::bad_alloc for an allocation of the calling thread, only while no task runs (between
// the stages, so the pool's threads are waiting, and are ended and joined as work goes).
bool analyseFirstStages(AnalysisWork& work, const std::vector<int16_t>& samples, int totalFrames,
                        int sampleRate, int channels, const ScaleTable& scale, double smoothingThreshold,
                        FrequencyList& list, int threadCount) {
  const int frames = totalFrames / FRAME_STEP;
  consoleWrite(TEXT_ANALYSIS_START);
  list.count = frames + 1;
  list.frequencies.assign(frames + 2, UNVOICED_HZ);
  list.levels.assign(frames + 2, 0.0);
  list.average = UNVOICED_HZ;

  work.workers.resize(threadCount < 1 ? 1 : threadCount);
  work.refineLength = refinementBlockLength(scale, sampleRate);
  work.refineCapacity = work.refineLength + REFINE_RUN * FRAME_STEP;
  FrameWork& first = work.workers[0];
  createPitchDetector(first.detector, scale, sampleRate);
  first.block.assign(ANALYSIS_BLOCK_LENGTH, 0.0);
  first.prepared = true;
  work.gridIndex.assign(frames + 2, 0);
  work.firstCheck.assign(frames + 1, -1);
  work.smoothed.assign(frames + 2, 0.0);

  runStageOne(work, samples, channels, scale, frames, list);
  if (work.pool.failed.load()) {
    return false;
  }
  runStageTwo(work, samples, channels, scale, frames, list);
  if (work.pool.failed.load()) {
    return false;
  }
  list.average = (work.weightSum == 0.0 || work.sum == 0.0) ? UNVOICED_HZ : work.sum / work.weightSum;
  startStageThree(work, samples, sampleRate, channels, frames, smoothingThreshold, list);
  return true;
}

}  // namespace

FrequencyAnalysis::FrequencyAnalysis() = default;
FrequencyAnalysis::~FrequencyAnalysis() = default;

bool startFrequencyAnalysis(FrequencyAnalysis& analysis, const LoadedSample& sample, const ScaleTable& scale,
                            double smoothingThreshold, FrequencyList& list, int threadCount) {
  analysis.work.reset();
  const std::vector<int16_t>& samples = sample.samples;
  const int totalFrames = sample.totalFrames;
  const int channels = sample.format.channels;
  if (totalFrames < 0 || sample.format.sampleRate < 1 || sample.format.sampleRate > INT_MAX || channels < 1) {
    return false;
  }
  const int sampleRate = static_cast<int>(sample.format.sampleRate);
  // The top of the analysis's threads: whatever allocation fails, on any of them, ends the analysis here
  // with false instead of the process.
  try {
    analysis.work = std::make_unique<AnalysisWork>();
    if (analyseFirstStages(*analysis.work, samples, totalFrames, sampleRate, channels, scale,
                           smoothingThreshold, list, threadCount)) {
      return true;
    }
  } catch (const std::bad_alloc&) {
  }
  analysis.work.reset();
  return false;
}

bool refinesAlongside(const FrequencyAnalysis& analysis) {
  return analysis.work != nullptr && analysis.work->workers.size() > 1;
}

bool beginRefinement(FrequencyAnalysis& analysis, int lastEntryNeeded) {
  AnalysisWork& work = *analysis.work;
  try {
    return beginStageThree(work, lastEntryNeeded);
  } catch (const std::bad_alloc&) {
    work.failed = true;  // before any item was handed out
    return false;
  }
}

bool waitForRefinedEntries(FrequencyAnalysis& analysis, FrequencyList& ready) {
  return readyEntries(*analysis.work, ready);
}

bool finishFrequencyAnalysis(FrequencyAnalysis& analysis, FrequencyList& list) {
  AnalysisWork& work = *analysis.work;
  bool finished = !work.failed;
  if (finished) {
    finishItems(work, work.refinement.items);
    finished = !work.pool.failed.load();
  }
  if (finished) {
    if (list.average < work.refinement.smoothingThreshold) {
      smoothFrequencies(work, work.refinement.frames, list);
    }
    copyLastEntry(list);
  }
  analysis.work.reset();  // ends and joins the threads, releases their memory
  return finished;
}

bool analyseFrequencies(const LoadedSample& sample, const ScaleTable& scale, double smoothingThreshold,
                        FrequencyList& list, int threadCount) {
  FrequencyAnalysis analysis;
  if (!startFrequencyAnalysis(analysis, sample, scale, smoothingThreshold, list, threadCount)) {
    return false;
  }
  beginRefinement(analysis, -1);
  return finishFrequencyAnalysis(analysis, list);
}

int analysisThreadCount(int threadSetting, int totalFrames, int sampleRate, int processors,
                        int otherRunnable) {
  if (threadSetting == 1 || totalFrames < THREADED_INPUT_SECONDS * sampleRate) {
    return 1;
  }
  int count = MAX_ANALYSIS_THREADS;
  if (threadSetting > 0) {
    count = threadSetting < count ? threadSetting : count;
  } else if (otherRunnable > 0) {
    // Threads the machine is already running keep their processors: more threads would only take turns.
    const int idle = processors - otherRunnable;
    count = idle < count ? idle : count;
  }
  count = processors < count ? processors : count;
  return count > 1 ? count : 1;
}

int analysisThreadCount(int threadSetting, int totalFrames, int sampleRate) {
  if (threadSetting == 1 || totalFrames < THREADED_INPUT_SECONDS * sampleRate) {
    return 1;  // nothing to ask the system
  }
  const int otherRunnable = threadSetting > 0 ? 0 : otherRunnableThreads();
  return analysisThreadCount(threadSetting, totalFrames, sampleRate, usableProcessorCount(), otherRunnable);
}
