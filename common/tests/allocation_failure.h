#pragma once

// Test hooks over operator new in the test programs that link allocation_failure.cpp.

// The nothrow forms: when failingNothrowAllocation is k >= 0, the k-th following nothrow allocation
// (counting from 0) returns nullptr and the countdown stops; -1 lets every allocation through.
extern int failingNothrowAllocation;

// The ordinary forms (every std::vector, std::string and std::thread), on all threads:
//   failOrdinaryAllocation(k), k >= 0: the k-th following allocation (counting from 0, whichever thread
//     makes it) throws std::bad_alloc and the countdown stops; -1 lets every allocation through.
//   ordinaryAllocationFailed(): whether that allocation has come.
//   ordinaryAllocationCount(): allocations of the ordinary forms made so far by the process.
//   failAllocationsOffThisThread(true): from now on every allocation of a thread other than the calling one
//     throws std::bad_alloc, until failAllocationsOffThisThread(false).
void failOrdinaryAllocation(long long k);
bool ordinaryAllocationFailed();
long long ordinaryAllocationCount();
void failAllocationsOffThisThread(bool fail);
