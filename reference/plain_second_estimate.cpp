/*
 * Sums squared differences directly for each window and lag, storing one row of longestLag + 1
 * values per window, back to back in a flat array.
 */
#include "reference/plain_second_estimate.h"

#include <cstddef>

namespace {

double copyAt(const ReducedSample& reduced, long long j) {
  return j >= 0 && j < static_cast<long long>(reduced.x.size()) ? reduced.x[static_cast<size_t>(j)] : 0.0;
}

}  // namespace

void plainDifferenceRows(const ReducedSample& reduced, int first, int count, std::vector<double>& rows) {
  const int stride = reduced.longestLag + 1;
  // A zero or negative count leaves rows empty.
  rows.assign(static_cast<size_t>(count > 0 ? count : 0) * stride, 0.0);
  for (int i = 0; i < count; ++i) {
    const long long start = static_cast<long long>(first + i) * reduced.hop + reduced.offset;
    for (int lag = 0; lag < stride; ++lag) {
      double sum = 0.0;
      for (int j = 0; j < reduced.width; ++j) {
        const double a = copyAt(reduced, start + j);
        // A difference at lag 0 would be zero, so that slot holds the window's energy instead.
        const double term =
            lag == 0 ? a * a
                     : (a - copyAt(reduced, start + j + lag)) * (a - copyAt(reduced, start + j + lag));
        sum += term;
      }
      rows[static_cast<size_t>(i) * stride + lag] = sum;
    }
  }
}
