#pragma once

// The run-time choice of the hot kernels' build: every kernel is compiled twice where the target has a
// wider instruction set (x86-64: once for AVX2, once for the baseline), and the set a run uses is chosen
// once, before main, from the processor's own report. The two builds of a kernel give the same bits (see
// dsp/lanes.h), so the choice changes speed only.
enum class KernelSet {
  BASELINE,  // the target's baseline instructions (x86-64: SSE2; any other target: its only set)
  AVX2,      // x86-64 with AVX2, where the processor and the system support it
};

// The set every kernel call of this process runs. Chosen before main (chooseKernelSet with the processor's
// report and MORVANE_KERNELS); BASELINE until then, which gives the same bits. Tests may set it.
extern KernelSet activeKernelSet;

// The set to run: AVX2 where processorHasAvx2, unless request (the environment variable MORVANE_KERNELS,
// or nullptr when it is not set) is "baseline". No request turns on AVX2 on a processor without it.
KernelSet chooseKernelSet(bool processorHasAvx2, const char* request);

// Whether this build holds an AVX2 build of the kernels, and whether this processor (and its system, which
// must save the wide registers) can run it.
bool kernelsHaveAvx2Build();
bool processorHasAvx2();

// "avx2" or "baseline": the name --version prints.
const char* kernelSetName(KernelSet set);

// KERNEL(type, name, (arguments), parameters...) opens the definition of kernel name: the body that follows
// is written once, forced inline into an AVX2 build and a baseline build of the kernel, and name itself
// calls the one activeKernelSet selects (one predictable branch a call). arguments names the parameters in
// order (they come first, so that the parameters read, and are formatted, as a declaration's). The two builds
// are never inlined, so name stays a branch and a call wherever it is inlined, as small as the indirect
// call through the loader it replaces (inlined baseline builds made transformVoice 15 times as long, 3 KB to
// 45 KB). For the baseline-only builds (targets without a wider set, and builds that define
// MORVANE_BASELINE_KERNELS) name is the body itself.
//
//   KERNEL(double, sumOf, (x, count), const double* x, int count) {
//     ...
//   }
//
// The body and its builds have internal linkage (names sumOfBody, sumOfAvx2, sumOfBaseline); name keeps the
// linkage of where it stands (a header's declaration, or the anonymous namespace).
#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__) && !defined(MORVANE_BASELINE_KERNELS)
#define MORVANE_AVX2_KERNELS 1
#define KERNEL(type, name, arguments, ...)                                                       \
  [[maybe_unused]] static __attribute__((always_inline)) inline type name##Body(__VA_ARGS__);    \
  __attribute__((target("avx2"), noinline)) static type name##Avx2(__VA_ARGS__) {                \
    return name##Body arguments;                                                                 \
  }                                                                                              \
  __attribute__((noinline)) static type name##Baseline(__VA_ARGS__) {                            \
    return name##Body arguments;                                                                 \
  }                                                                                              \
  type name(__VA_ARGS__) {                                                                       \
    return activeKernelSet == KernelSet::AVX2 ? name##Avx2 arguments : name##Baseline arguments; \
  }                                                                                              \
  static __attribute__((always_inline)) inline type name##Body(__VA_ARGS__)
#else
#define MORVANE_AVX2_KERNELS 0
#define KERNEL(type, name, arguments, ...) type name(__VA_ARGS__)
#endif
