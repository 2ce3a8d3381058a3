/*
 * Narrows a buffer to the whole 2 MiB pages inside it and, on Linux, passes that range to madvise.
 */
#include "common/huge_pages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

bool adviseHugePages(void* data, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t HUGE_PAGE_BYTES = uintptr_t{2} << 20;  // x86-64 and arm64 with 4 KiB pages
  const uintptr_t start = reinterpret_cast<uintptr_t>(data);
  if (data == nullptr || bytes > UINTPTR_MAX - start) {
    return false;
  }
  // The start rounds up and the end down: a buffer from 3 to 9 MiB gives 4 to 8 MiB.
  const uintptr_t first = (start + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
  const uintptr_t end = (start + bytes) & ~(HUGE_PAGE_BYTES - 1);
  if (end <= first) {
    return false;
  }
  return madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE) == 0;
#else
  (void)data;
  (void)bytes;
  return false;
#endif
}
