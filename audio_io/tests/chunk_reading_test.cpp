#include "audio_io/chunk_reading.h"

#include <gtest/gtest.h>

#include <climits>

#include "audio_io/wave_file.h"

namespace {

// The limits that turn a declared size into a failed allocation, including those no small fixture file can
// reach (the absolute cap applies even when the file is big enough or its size is unknown).
TEST(SampleBuffer, SizeFollowsDataAndMarginWithinTheLimits) {
  struct Case {
    const char* name;
    uint64_t dataBytes;
    int64_t fileBytesLeft;
    int marginFrames;
    uint16_t blockAlign;
    bool sized;
    size_t elements;
  };
  const Case cases[] = {
      {"mono 16-bit", 2000, 2000, 3072, 2, true, 4072},
      {"odd byte count rounds up", 3, 3, 3072, 1, true, 1538},
      {"file size unknown", 2000, -1, 3072, 2, true, 4072},
      {"negative margin counts as 0", 10, 10, -5, 2, true, 5},
      {"nothing at all", 0, 0, 0, 0, true, 0},
      {"data beyond the cap, file size unknown", uint64_t{MAX_DATA_BYTES} + 1, -1, 0, 2, false, 0},
      {"data beyond the cap, file big enough", uint64_t{MAX_DATA_BYTES} + 1, int64_t{1} << 40, 0, 2, false,
       0},
      {"data beyond the file and slack", 100 + DATA_SIZE_SLACK_BYTES + 1, 100, 0, 2, false, 0},
      {"margin beyond the cap", 10, 10, INT_MAX, 2, false, 0},
      {"stereo keeps one sample a frame", 2000, 2000, 3072, 4, true, 500 + 3072},
      {"a frame begun counts whole", 2001, 2001, 3072, 4, true, 501 + 3072},
      {"65535-byte frames", 2 * 65535, 2 * 65535, 3072, 65535, true, 2 + 3072},
      {"margin of the widest frames", 0, 0, 3072, 65535, true, 3072},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int16_t> samples(7, 1);
    EXPECT_EQ(sizeSampleBuffer(samples, c.dataBytes, c.fileBytesLeft, c.marginFrames, c.blockAlign), c.sized);
    ASSERT_EQ(samples.size(), c.elements);
    for (int16_t sample : samples) {
      ASSERT_EQ(sample, 0);
    }
  }
}

}  // namespace
