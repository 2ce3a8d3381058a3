#pragma once

// Returns the processors this process may run on, >= 1: the count of its affinity mask (sched_getaffinity
// on Linux, GetProcessAffinityMask on Windows), else the hardware threads the system reports.
int usableProcessorCount();

// Threads of the whole system that are runnable now besides the caller: the first number of the fourth field
// of /proc/loadavg (runnable scheduling entities, the caller among them) less one, on Linux. 0 where the
// system does not tell cheaply (Windows, macOS) or the file cannot be read.
int otherRunnableThreads();
