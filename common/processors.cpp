/*
 * Asks the system how many processors this process may use and how many other threads are
 * runnable. Both functions degrade to a usable answer when a query fails: the first to the
 * hardware count or 1, the second to 0.
 */
#include "common/processors.h"

#include <thread>

#ifdef _WIN32
#include <windows.h>
#elif defined(__linux__)
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#endif

int usableProcessorCount() {
#ifdef _WIN32
  DWORD_PTR processMask = 0;
  DWORD_PTR systemMask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask) != 0 && processMask != 0) {
    int count = 0;
    // Each step clears the lowest set bit, so a mask of 1011 in binary takes three rounds and
    // counts 3.
    for (; processMask != 0; processMask &= processMask - 1) {
      ++count;
    }
    return count;
  }
#elif defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) {
      return count;
    }
  }
#endif
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? static_cast<int>(hardware) : 1;
}

int otherRunnableThreads() {
#if defined(__linux__)
  const int descriptor = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    return 0;
  }
  char text[128];
  const ssize_t got = read(descriptor, text, sizeof(text) - 1);
  close(descriptor);
  if (got <= 0) {
    return 0;
  }
  text[got] = '\0';
  // "0.52 0.41 0.30 3/345 12345": the runnable count stands after the third space.
  const char* at = text;
  for (int spaces = 0; spaces < 3 && *at != '\0'; ++at) {
    spaces += *at == ' ' ? 1 : 0;
  }
  long runnable = 0;
  // The bound keeps the number small enough for int. A longer one leaves a digit at the position,
  // so the '/' test below turns it into 0.
  for (; *at >= '0' && *at <= '9' && runnable < 1000000; ++at) {
    runnable = runnable * 10 + (*at - '0');
  }
  if (*at != '/' || runnable < 1) {
    return 0;
  }
  return static_cast<int>(runnable - 1);
#else
  return 0;
#endif
}
