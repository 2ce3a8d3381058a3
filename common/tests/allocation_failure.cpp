/*
 * Replaces the global operator new and delete so that tests can make chosen allocations fail.
 * Throwing forms pass through ordinaryAllocationFails, which counts the call, then applies the
 * per-thread switch and the countdown; nothrow forms consult only their own plain counter. The
 * state is shared by the whole process, so a test has to disarm what it arms.
 */
#include "common/tests/allocation_failure.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <thread>

int failingNothrowAllocation = -1;

namespace {

std::atomic<long long> ordinaryCountdown{-1};
std::atomic<bool> ordinaryFailed{false};
std::atomic<long long> ordinaryCount{0};
std::atomic<bool> offThreadFails{false};
std::thread::id armingThread;  // written before offThreadFails is set, read after it is seen set

bool nothrowAllocationFails() {
  if (failingNothrowAllocation < 0) {
    return false;
  }
  // Starting from 2, the calls see 2, 1 and 0: the third fails and leaves -1, which disarms the
  // hook.
  return failingNothrowAllocation-- == 0;
}

bool ordinaryAllocationFails() {
  ordinaryCount.fetch_add(1, std::memory_order_relaxed);
  // Tested before the countdown, so a failure from here neither uses up a step nor sets
  // ordinaryFailed.
  if (offThreadFails.load(std::memory_order_acquire) && std::this_thread::get_id() != armingThread) {
    return true;
  }
  long long left = ordinaryCountdown.load(std::memory_order_relaxed);
  // A failed exchange reloads left, so racing threads each take a different step. Only the one
  // that moves 0 to -1 fails.
  while (left >= 0 && !ordinaryCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
  }
  if (left == 0) {
    ordinaryFailed.store(true, std::memory_order_relaxed);
    return true;
  }
  return false;
}

}  // namespace

void failOrdinaryAllocation(long long k) {
  ordinaryFailed.store(false, std::memory_order_relaxed);
  ordinaryCountdown.store(k < 0 ? -1 : k, std::memory_order_relaxed);
}

bool ordinaryAllocationFailed() {
  return ordinaryFailed.load(std::memory_order_relaxed);
}

long long ordinaryAllocationCount() {
  return ordinaryCount.load(std::memory_order_relaxed);
}

void failAllocationsOffThisThread(bool fail) {
  if (fail) {
    armingThread = std::this_thread::get_id();
  }
  offThreadFails.store(fail, std::memory_order_release);
}

// Replacements of the allocation forms over malloc and free (so every form pairs with every delete, also
// under the sanitizers), failing where a test asked for it. The array and sized forms the library derives
// from these.
void* operator new(std::size_t size) {
  if (ordinaryAllocationFails()) {
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would be mistaken for exhausted memory.
  void* block = std::malloc(size > 0 ? size : 1);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return block;
}
void* operator new[](std::size_t size) {
  // Forwarding counts an array allocation once, in the scalar form.
  return ::operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return nothrowAllocationFails() ? nullptr : std::malloc(size > 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return nothrowAllocationFails() ? nullptr : std::malloc(size > 0 ? size : 1);
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete[](void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  std::free(block);
}
