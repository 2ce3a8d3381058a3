/*
 * Solves a tridiagonal system for the quadratic coefficients in a forward and a backward pass,
 * deriving the linear and cubic ones from them.
 */
#include "reference/plain_spline.h"

#include <vector>

void plainSpline(const std::vector<double>& y, std::vector<double>& linear, std::vector<double>& quadratic,
                 std::vector<double>& cubic) {
  const int n = static_cast<int>(y.size());
  std::vector<double> r(n, 0.0), l(n, 0.0), mu(n, 0.0), z(n, 0.0);
  for (int i = 1; i <= n - 2; ++i) {
    r[i] = 3.0 * (y[i + 1] - y[i]) - 3.0 * (y[i] - y[i - 1]);
  }
  l[0] = 1.0;
  for (int i = 1; i <= n - 2; ++i) {
    // mu[0] and z[0] stay 0, which makes quadratic[0] come out 0.
    l[i] = 4.0 - mu[i - 1];
    mu[i] = 1.0 / l[i];
    z[i] = (r[i] - z[i - 1]) / l[i];
  }
  linear.assign(n, 0.0);
  quadratic.assign(n, 0.0);
  cubic.assign(n, 0.0);
  // Runs downward because each step reads quadratic[j + 1], starting from the 0 at n-1; y = {0, 1,
  // 0} gives quadratic[1] = -6 / 4 = -1.5, then linear[0] = 1.5 and cubic[0] = -0.5.
  for (int j = n - 2; j >= 0; --j) {
    quadratic[j] = z[j] - mu[j] * quadratic[j + 1];
    linear[j] = (y[j + 1] - y[j]) - (quadratic[j + 1] + 2.0 * quadratic[j]) / 3.0;
    cubic[j] = (quadratic[j + 1] - quadratic[j]) / 3.0;
  }
}
