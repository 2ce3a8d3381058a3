#pragma once

// Test hook over the nothrow forms of operator new in synthesis_tests (defined in fft_test.cpp): when
// failingNothrowAllocation is k >= 0, the k-th following nothrow allocation (counting from 0) returns
// nullptr and the countdown stops; -1 lets every allocation through.
extern int failingNothrowAllocation;
