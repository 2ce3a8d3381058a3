#pragma once

// Test hook over the nothrow forms of operator new in the test programs that link allocation_failure.cpp:
// when failingNothrowAllocation is k >= 0, the k-th following nothrow allocation (counting from 0) returns
// nullptr and the countdown stops; -1 lets every allocation through.
extern int failingNothrowAllocation;
