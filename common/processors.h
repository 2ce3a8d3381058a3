#pragma once

// Processors this process may run on: the count of its affinity mask (sched_getaffinity on Linux,
// GetProcessAffinityMask on Windows), else the hardware threads the system reports; at least 1.
int usableProcessorCount();
