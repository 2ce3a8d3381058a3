#include "dsp/kernels.h"

#include <cstdlib>
#include <cstring>

bool kernelsHaveAvx2Build() {
  return MORVANE_AVX2_KERNELS != 0;
}

bool processorHasAvx2() {
#if MORVANE_AVX2_KERNELS
  // The compiler's report reads cpuid and checks that the system saves the AVX registers (XGETBV). It is
  // filled by a constructor of the runtime, which may not have run yet here: filled once more first.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

KernelSet chooseKernelSet(bool processorHasAvx2, const char* request) {
  if (!processorHasAvx2 || (request != nullptr && std::strcmp(request, "baseline") == 0)) {
    return KernelSet::BASELINE;
  }
  return KernelSet::AVX2;
}

const char* kernelSetName(KernelSet set) {
  return set == KernelSet::AVX2 ? "avx2" : "baseline";
}

// Set before main, when the library's globals are made: no kernel runs earlier (none runs from a global's
// constructor), and one that did would run the baseline build.
KernelSet activeKernelSet = chooseKernelSet(processorHasAvx2(), std::getenv("MORVANE_KERNELS"));
