#include "common/tests/allocation_failure.h"

#include <cstddef>
#include <new>

int failingNothrowAllocation = -1;

namespace {

bool nothrowAllocationFails() {
  if (failingNothrowAllocation < 0) {
    return false;
  }
  return failingNothrowAllocation-- == 0;
}

}  // namespace

// Replacements of the nothrow allocation forms: they defer to the ordinary forms (so sanitizers pair them
// with delete and delete[]) unless a test asked for a failure.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return nothrowAllocationFails() ? nullptr : ::operator new(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return nothrowAllocationFails() ? nullptr : ::operator new[](size);
}
