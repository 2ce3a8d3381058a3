#include "driver/pipeline.h"

#if defined(__GLIBC__)
#include <malloc.h>
#include <pthread.h>
#endif
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "common/unicode_text.h"
#endif

#ifdef _WIN32
// The command line as the system holds it, in UTF-16 (the narrow argv would carry only what the ANSI code
// page can spell); every argument is turned into UTF-8 once, and the run sees only those.
int wmain(int argc, wchar_t** wideArgv) {
  // The console texts are bytes: no carriage return may be added before their line ends, on standard
  // output and, so that a host's log gets the same lines on every platform, on standard error.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> arguments(static_cast<size_t>(argc > 0 ? argc : 0));
  std::vector<char*> argv(arguments.size() + 1, nullptr);
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::u16string units(wideArgv[i], wideArgv[i] + std::wcslen(wideArgv[i]));
    arguments[i] = utf8FromUtf16(units.data(), units.size());
    argv[i] = arguments[i].data();
  }
  return runMorvane(argc, argv.data());  // 0, or -1 on any failure
}
#else
#if defined(__GLIBC__)
constexpr size_t THREAD_STACK_BYTES = 2u << 20;  // stack of every thread the program starts [bytes]
#endif

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // One run frees buffers and takes new ones phase by phase. Keeping every block in the heap, freed memory
  // included, lets a later buffer reuse pages the process already has instead of faulting in fresh ones
  // (each costs a clearing of the page by the system). The run is short, so nothing needs returning early.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest value the allocator takes
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  // Address space, which a limit on it (ulimit -v) counts whether touched or not: every thread that
  // allocates would get a heap of its own, 64 MiB reserved each, and a stack as large as the main one's
  // limit (8 MiB by default, of which glibc keeps up to 40 MiB after the threads end). Two heaps for all
  // threads (the analysis threads allocate only as they start) and 2 MiB stacks, as the Windows build's
  // threads have, let a note of a 30 s sample on 8 analysis threads render under a limit of 40 MB (on one: 30
  // MB), where it failed at 60 MB and at 400 MB with the defaults. First note of a 20 s sample on 8
  // threads: 57.2 ms with the defaults, 58.0 ms so (medians of 41 alternating runs, within their spread).
  mallopt(M_ARENA_MAX, 2);
  pthread_attr_t threadDefaults;
  if (pthread_getattr_default_np(&threadDefaults) == 0) {
    size_t stackBytes = 0;
    if (pthread_attr_getstacksize(&threadDefaults, &stackBytes) == 0 && stackBytes > THREAD_STACK_BYTES) {
      pthread_attr_setstacksize(&threadDefaults, THREAD_STACK_BYTES);
      pthread_setattr_default_np(&threadDefaults);
    }
    pthread_attr_destroy(&threadDefaults);
  }
#endif
  return runMorvane(argc, argv);  // 0, or -1 on any failure
}
#endif
