#include "common/huge_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

// The advice is refused for buffers that hold no 2 MiB-aligned stretch, and never changes what a buffer
// holds, whether or not the system takes it.
TEST(HugePages, AdviceNeedsAnAlignedStretchAndKeepsTheContents) {
  EXPECT_FALSE(adviseHugePages(nullptr, size_t{8} << 20));
  std::vector<double> small(1000, 1.5);
  EXPECT_FALSE(adviseHugePages(small.data(), small.size() * sizeof(double)));

  std::vector<uint32_t> large(size_t{3} << 20);  // 12 MiB: holds at least one aligned stretch
  for (size_t i = 0; i < large.size(); ++i) {
    large[i] = static_cast<uint32_t>(i * 2654435761u);
  }
  adviseHugePages(large.data(), large.size() * sizeof(uint32_t));
  bool same = true;
  for (size_t i = 0; i < large.size(); ++i) {
    same = same && large[i] == static_cast<uint32_t>(i * 2654435761u);
  }
  EXPECT_TRUE(same);
}
