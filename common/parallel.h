#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The program's threads and the few ways they meet, in one place: every thread of the program is started
// here. A pool of threads that take a task in turn (the analysis's stages), one side thread (the engine
// while the filter follows it), a count of leading results that are final (published by one thread, waited
// for by another), and a table whose entries are filled once by whichever thread first needs them.
// Failure to start a thread is never an error: the callers then do the work on fewer threads.

// Threads that wait for a task, run it at once (each with its own helper number) and wait for the next,
// until the pool goes (its destructor ends and joins them).
struct WorkerPool {
  std::vector<std::thread> threads;  // helper h (1 ... size) runs on threads[h - 1]
  std::mutex mutex;
  std::condition_variable wake;  // a new task, or the end
  std::condition_variable done;  // every thread has finished the task
  std::function<void(int helper)> task;
  unsigned generation = 0;  // tasks handed out so far
  int running = 0;          // threads still on the current task
  bool ending = false;
  std::atomic<bool> failed{false};  // a task threw std::bad_alloc on one of the threads
  ~WorkerPool();
};

// Starts up to count threads in pool (which has none yet). A thread the system refuses (std::system_error,
// or std::bad_alloc for its record) ends the starting: the pool keeps those it has.
// Returns the number of threads started, 0 ... count.
int startWorkerThreads(WorkerPool& pool, int count);

// Hands task to every thread of the pool, each calling task(helper) once with its helper number
// 1 ... threads; returns at once. A std::bad_alloc out of task is caught on its thread and sets
// pool.failed; task must throw nothing else. The previous task must have been waited for.
void beginPoolTask(WorkerPool& pool, std::function<void(int helper)> task);

// Waits until every thread has returned from the task handed out last, then drops it.
void waitForPoolTask(WorkerPool& pool);

// A thread of its own for one piece of work, joined by joinSideThread.
struct SideThread {
  std::thread thread;
};

// Runs work on a new thread. Returns true, or false when no thread could be started (work has not run;
// the caller runs it itself). work must throw nothing.
bool startSideThread(SideThread& side, std::function<void()> work);

// Waits for the side thread's work to end (nothing when none was started).
void joinSideThread(SideThread& side);

// How many leading items (samples, say) one thread has made final for another: raised only, published
// with release order and read with acquire order, so that whatever the publisher wrote to those items
// before publishing is seen by a reader that saw the count.
struct ReadyCount {
  std::atomic<int> count{0};
};

// Makes the first count items final (count not below the last one published).
inline void publishReady(ReadyCount& ready, int count) {
  ready.count.store(count, std::memory_order_release);
}

// Waits until at least needed items are final. Returns the count seen (>= needed).
inline int waitForReady(const ReadyCount& ready, int needed) {
  int seen = ready.count.load(std::memory_order_acquire);
  while (seen < needed) {
    std::this_thread::yield();  // the publisher is some microseconds behind
    seen = ready.count.load(std::memory_order_acquire);
  }
  return seen;
}

// Entries that are each filled exactly once, by whichever thread first claims them; a thread that finds
// an entry being filled by another waits for it. What the filler wrote is seen by every thread that saw
// the entry filled.
struct FillOnceTable {
  std::unique_ptr<std::atomic<int>[]> states;  // per entry: empty, being filled, filled
  int size = 0;
};

// Makes size entries, all empty.
void createFillOnceTable(FillOnceTable& table, int size);

// Entry index (0 ... size-1) is filled.
bool isEntryFilled(const FillOnceTable& table, int index);

// Claims an empty entry for the calling thread. Returns true when it is now the caller's to fill (it must
// then call markEntryFilled), false when it is filled or being filled by another thread.
bool claimEntry(FillOnceTable& table, int index);

// The claimed entry is filled.
void markEntryFilled(FillOnceTable& table, int index);

// Waits until entry index is filled (it must be claimed, by this thread or another).
void waitForEntry(const FillOnceTable& table, int index);
