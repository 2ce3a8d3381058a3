// decodeBendString on any text and count: it returns the text's length, writes only values[0 ... count-1]
// (the buffer is exactly that long), each a 12-bit value, and without "#" they are the text's pairs.
#include <cstring>
#include <memory>

#include "driver/pitch_bend.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) {
    return 0;
  }
  const int count = (data[0] | (data[1] & 0x03) << 8);  // 0 ... 1023 values
  const size_t textSize = size - 2;
  const std::unique_ptr<char[]> text(new char[textSize + 1]);  // exactly the text and its zero
  std::memcpy(text.get(), data + 2, textSize);
  text[textSize] = '\0';
  const std::unique_ptr<int[]> values(new int[count > 0 ? count : 1]());
  const int length = decodeBendString(text.get(), values.get(), count);
  FUZZ_CHECK(length == static_cast<int>(std::strlen(text.get())));
  for (int i = 0; i < length; ++i) {
    FUZZ_CHECK(base64Value(text[i]) >= 0 && base64Value(text[i]) <= 63);
  }
  FUZZ_CHECK(base64Value('\0') == 0);
  const bool repeats = std::strchr(text.get(), '#') != nullptr;
  for (int i = 0; i < count; ++i) {
    FUZZ_CHECK(values[i] >= -2048 && values[i] <= 2047);
    if (!repeats) {
      int expected = 0;
      if (2 * i < length) {
        const int raw = base64Value(text[2 * i]) << 6 | base64Value(text[2 * i + 1]);
        expected = raw >= 2048 ? raw - 4096 : raw;
      }
      FUZZ_CHECK(values[i] == expected);
    }
  }
  FUZZ_CHECK(decodeBendString(nullptr, values.get(), count) == 0);
  return 0;
}
