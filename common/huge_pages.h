#pragma once

#include <cstddef>

// Asks the system to back the 2 MiB-aligned stretches of a large buffer by huge pages, so that touching it
// costs one page fault and one clearing per 2 MiB instead of one per 4 KiB. Only a hint: the contents, and
// every result computed from them, are the same either way.
//   data, bytes: the buffer, caller-owned; stretches of it that are not 2 MiB-aligned keep the usual pages
// Returns true when the system took the advice for at least one stretch; false where it has no such advice
// (systems other than Linux), refused it, or the buffer holds no aligned stretch. Nothing else is changed.
bool adviseHugePages(void* data, size_t bytes);
