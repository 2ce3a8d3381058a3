#include "driver/pipeline.h"

#if defined(__GLIBC__)
#include <malloc.h>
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
int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // One run frees buffers and takes new ones phase by phase. Keeping every block in the heap, freed memory
  // included, lets a later buffer reuse pages the process already has instead of faulting in fresh ones
  // (each costs a clearing of the page by the system). The run is short, so nothing needs returning early.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest value the allocator takes
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
  return runMorvane(argc, argv);  // 0, or -1 on any failure
}
#endif
