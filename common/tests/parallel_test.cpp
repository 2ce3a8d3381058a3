#include "common/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <random>
#include <vector>

#include "common/tests/allocation_failure.h"

namespace {

// Every thread runs every task exactly once, with its own helper number, and the writes of a task are
// seen once it has been waited for; tasks follow one another on the same threads.
TEST(WorkerPool, EveryThreadRunsEachTaskOnceWithItsOwnNumber) {
  WorkerPool pool;
  const int threads = startWorkerThreads(pool, 5);
  ASSERT_EQ(threads, 5);
  std::vector<int> runs(threads + 1, 0);  // plain ints: each helper writes only its own
  for (int task = 1; task <= 20; ++task) {
    beginPoolTask(pool, [&runs](int helper) { ++runs[helper]; });
    waitForPoolTask(pool);
    EXPECT_EQ(runs[0], 0);
    for (int h = 1; h <= threads; ++h) {
      ASSERT_EQ(runs[h], task) << "helper " << h;
    }
  }
  EXPECT_FALSE(pool.failed.load());
}

// A pool without threads (none asked for, or none to be had) runs nothing and never waits.
TEST(WorkerPool, WithoutThreadsTasksAreNotRun) {
  WorkerPool pool;
  EXPECT_EQ(startWorkerThreads(pool, 0), 0);
  bool ran = false;
  beginPoolTask(pool, [&ran](int) { ran = true; });
  waitForPoolTask(pool);
  EXPECT_FALSE(ran);
}

// Out of memory on a pool thread: the task's failure is recorded, the thread stays and takes the next task.
TEST(WorkerPool, AllocationFailureOnAThreadIsRecordedAndTheThreadStays) {
  WorkerPool pool;
  ASSERT_EQ(startWorkerThreads(pool, 3), 3);
  std::atomic<int> ran{0};
  beginPoolTask(pool, [&ran](int helper) {
    if (helper == 2) {
      throw std::bad_alloc();
    }
    ran.fetch_add(1);
  });
  waitForPoolTask(pool);
  EXPECT_TRUE(pool.failed.load());
  EXPECT_EQ(ran.load(), 2);
  beginPoolTask(pool, [&ran](int) { ran.fetch_add(1); });
  waitForPoolTask(pool);
  EXPECT_EQ(ran.load(), 5);
}

// Threads that cannot be had (their records cannot be allocated) leave the pool with those started before.
TEST(WorkerPool, ThreadsThatCannotStartLeaveFewer) {
  for (long long k = 0; k < 6; ++k) {
    WorkerPool pool;
    failOrdinaryAllocation(k);
    const int started = startWorkerThreads(pool, 4);
    const bool failed = ordinaryAllocationFailed();
    failOrdinaryAllocation(-1);
    EXPECT_EQ(started < 4, failed) << "failing allocation " << k;
    std::atomic<int> ran{0};
    beginPoolTask(pool, [&ran](int) { ran.fetch_add(1); });
    waitForPoolTask(pool);
    EXPECT_EQ(ran.load(), started);
  }
}

TEST(SideThread, RunsTheWorkAndIsJoined) {
  SideThread side;
  std::vector<int> written;
  ASSERT_TRUE(startSideThread(side, [&written] { written.assign(1000, 7); }));
  joinSideThread(side);
  EXPECT_EQ(written, std::vector<int>(1000, 7));
  joinSideThread(side);  // a second join does nothing

  SideThread none;
  joinSideThread(none);  // nor does one of a thread never started
}

// A reader waiting for each item in turn sees what the publisher wrote before publishing, whatever the
// steps it publishes in.
TEST(ReadyCount, ReaderSeesEveryItemWrittenBeforeItsPublication) {
  constexpr int ITEMS = 20000;
  std::vector<int> items(ITEMS, -1);
  ReadyCount ready;
  SideThread publisher;
  ASSERT_TRUE(startSideThread(publisher, [&items, &ready] {
    std::mt19937 random(5);
    int done = 0;
    while (done < ITEMS) {
      const int step = std::min(ITEMS - done, static_cast<int>(random() % 300) + 1);
      for (int i = done; i < done + step; ++i) {
        items[i] = 3 * i;
      }
      done += step;
      publishReady(ready, done);
    }
  }));
  int bad = 0;
  for (int i = 0; i < ITEMS; ++i) {
    EXPECT_GT(waitForReady(ready, i + 1), i);
    bad += items[i] != 3 * i;
  }
  joinSideThread(publisher);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(waitForReady(ready, ITEMS), ITEMS);
}

// Threads racing over the same entries: each entry is filled by exactly one of them, and every thread sees
// its value once it has it filled.
TEST(FillOnceTable, EachEntryIsFilledOnceAndSeenByAll) {
  constexpr int ENTRIES = 4000;
  FillOnceTable table;
  createFillOnceTable(table, ENTRIES);
  for (int i = 0; i < ENTRIES; ++i) {
    ASSERT_FALSE(isEntryFilled(table, i));
  }
  std::vector<int> values(ENTRIES, 0);
  std::vector<std::atomic<int>> fills(ENTRIES);
  WorkerPool pool;
  const int threads = startWorkerThreads(pool, 4);
  ASSERT_EQ(threads, 4);
  std::atomic<int> wrong{0};
  beginPoolTask(pool, [&](int helper) {
    for (int n = 0; n < ENTRIES; ++n) {
      const int i = helper % 2 == 0 ? n : ENTRIES - 1 - n;  // two from either end: they meet in the middle
      if (claimEntry(table, i)) {
        values[i] = i + 1;
        fills[i].fetch_add(1);
        markEntryFilled(table, i);
      }
    }
    for (int i = 0; i < ENTRIES; ++i) {
      waitForEntry(table, i);
      if (values[i] != i + 1) {
        wrong.fetch_add(1);
      }
    }
  });
  waitForPoolTask(pool);
  EXPECT_EQ(wrong.load(), 0);
  for (int i = 0; i < ENTRIES; ++i) {
    ASSERT_EQ(fills[i].load(), 1) << "entry " << i;
    ASSERT_TRUE(isEntryFilled(table, i));
    ASSERT_FALSE(claimEntry(table, i));
  }
}

}  // namespace
