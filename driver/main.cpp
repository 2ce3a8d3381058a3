#include "driver/pipeline.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#endif

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // One run frees buffers and takes new ones phase by phase. Keeping every block in the heap, freed memory
  // included, lets a later buffer reuse pages the process already has instead of faulting in fresh ones
  // (each costs a clearing of the page by the system). The run is short, so nothing needs returning early.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest value the allocator takes
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
#ifdef _WIN32
  // The console texts are bytes: no carriage return may be added before their line ends.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  return runMorvane(argc, argv);  // 0, or -1 on any failure
}
