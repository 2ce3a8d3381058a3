#pragma once

// Returns the processors this process may run on, >= 1: the count of its affinity mask (sched_getaffinity
// on Linux, GetProcessAffinityMask on Windows), else the hardware threads the system reports.
int usableProcessorCount();
