/*
 * Threads sleep on the pool's condition variable until the generation number moves. beginPoolTask
 * sets the task and the running count under the mutex, each thread runs the task unlocked and
 * counts itself off, and waitForPoolTask returns at zero. The fill-once table takes no lock: its
 * entries go from empty through filling to filled by atomic operations, and waiters poll.
 */
#include "common/parallel.h"

#include <new>
#include <system_error>
#include <utility>

namespace {

constexpr int ENTRY_EMPTY = 0;
constexpr int ENTRY_FILLING = 1;
constexpr int ENTRY_FILLED = 2;

// The thread boundary: an allocation failure of a task must not end the process from this thread; it is
// turned into the pool's failure, which the thread that handed out the task reports.
void runPoolThread(WorkerPool& pool, int helper) {
  // Starts at the pool's initial generation, so a thread that first gets the lock after task 1 was
  // handed out sees 1 != 0 and still runs it.
  unsigned seen = 0;
  std::unique_lock<std::mutex> lock(pool.mutex);
  for (;;) {
    pool.wake.wait(lock, [&pool, seen] { return pool.ending || pool.generation != seen; });
    if (pool.ending) {
      return;
    }
    seen = pool.generation;
    // Running the task unlocked lets the helpers overlap. Reading pool.task here relies on it not
    // being replaced until running is back to 0.
    lock.unlock();
    try {
      pool.task(helper);
    } catch (const std::bad_alloc&) {
      pool.failed.store(true, std::memory_order_release);
    }
    lock.lock();
    if (--pool.running == 0) {
      pool.done.notify_one();
    }
  }
}

}  // namespace

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    ending = true;
  }
  wake.notify_all();
  for (std::thread& thread : threads) {
    thread.join();
  }
}

int startWorkerThreads(WorkerPool& pool, int count) {
  // std::thread reports a thread the system refuses only by throwing.
  try {
    // If this fails, no thread starts. Once it succeeds, the loop never has to grow the vector.
    pool.threads.reserve(count);
    for (int h = 1; h <= count; ++h) {
      pool.threads.emplace_back(runPoolThread, std::ref(pool), h);
    }
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  return static_cast<int>(pool.threads.size());
}

void beginPoolTask(WorkerPool& pool, std::function<void(int helper)> task) {
  if (pool.threads.empty()) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.task = std::move(task);
    pool.running = static_cast<int>(pool.threads.size());
    ++pool.generation;
  }
  pool.wake.notify_all();
}

void waitForPoolTask(WorkerPool& pool) {
  if (pool.threads.empty()) {
    return;
  }
  std::unique_lock<std::mutex> lock(pool.mutex);
  pool.done.wait(lock, [&pool] { return pool.running == 0; });
  pool.task = nullptr;
}

bool startSideThread(SideThread& side, std::function<void()> work) {
  try {
    side.thread = std::thread(std::move(work));
  } catch (const std::system_error&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void joinSideThread(SideThread& side) {
  if (side.thread.joinable()) {
    side.thread.join();
  }
}

void createFillOnceTable(FillOnceTable& table, int size) {
  table.states.reset(new std::atomic<int>[size]);
  table.size = size;
  for (int i = 0; i < size; ++i) {
    table.states[i].store(ENTRY_EMPTY, std::memory_order_relaxed);
  }
}

bool isEntryFilled(const FillOnceTable& table, int index) {
  return table.states[index].load(std::memory_order_acquire) == ENTRY_FILLED;
}

bool claimEntry(FillOnceTable& table, int index) {
  int expected = ENTRY_EMPTY;
  // The strong form matters: a spurious failure would look like another thread's claim, and the
  // caller could then wait for an entry nobody fills.
  return table.states[index].compare_exchange_strong(expected, ENTRY_FILLING, std::memory_order_acquire);
}

void markEntryFilled(FillOnceTable& table, int index) {
  // Pairs with the acquire load in isEntryFilled, which makes the filler's earlier writes visible.
  table.states[index].store(ENTRY_FILLED, std::memory_order_release);
}

void waitForEntry(const FillOnceTable& table, int index) {
  while (!isEntryFilled(table, index)) {
    std::this_thread::yield();  // another thread is filling it, for some microseconds
  }
}
