/*
 * Converts text between UTF-8 and UTF-16 by bit arithmetic alone, with no tables or kept state.
 * Decoding takes a sequence's length from its lead byte, gathers the payload bits, then checks the
 * result before emitting one or two units. Encoding joins surrogate pairs into one value and
 * leaves the byte layout to appendUtf8, which picks the shortest form by range.
 */
#include "common/unicode_text.h"

#include <cstdint>

namespace {

constexpr char16_t REPLACEMENT = 0xfffd;  // stands for each byte that starts no well-formed sequence

bool isContinuation(unsigned char byte) {
  return (byte & 0xc0u) == 0x80u;
}

}  // namespace

void appendUtf8(std::string& out, uint32_t value) {
  if (value < 0x80u) {
    out += static_cast<char>(value);
  } else if (value < 0x800u) {
    out += static_cast<char>(0xc0u | (value >> 6));
    out += static_cast<char>(0x80u | (value & 0x3fu));
  } else if (value < 0x10000u) {
    out += static_cast<char>(0xe0u | (value >> 12));
    out += static_cast<char>(0x80u | ((value >> 6) & 0x3fu));
    out += static_cast<char>(0x80u | (value & 0x3fu));
  } else {
    out += static_cast<char>(0xf0u | (value >> 18));
    out += static_cast<char>(0x80u | ((value >> 12) & 0x3fu));
    out += static_cast<char>(0x80u | ((value >> 6) & 0x3fu));
    out += static_cast<char>(0x80u | (value & 0x3fu));
  }
}

std::u16string utf16FromUtf8(const char* text) {
  std::u16string out;
  if (text == nullptr) {
    return out;
  }
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    const unsigned char lead = *p;
    int length = 0;
    uint32_t value = 0;
    uint32_t smallest = 0;  // the least value this length may carry (shorter forms are overlong)
    if (lead < 0x80u) {
      out += static_cast<char16_t>(lead);
      ++p;
      continue;
    } else if ((lead & 0xe0u) == 0xc0u) {
      length = 2;
      value = lead & 0x1fu;
      smallest = 0x80u;
    } else if ((lead & 0xf0u) == 0xe0u) {
      length = 3;
      value = lead & 0x0fu;
      smallest = 0x800u;
    } else if ((lead & 0xf8u) == 0xf0u) {
      length = 4;
      value = lead & 0x07u;
      smallest = 0x10000u;
    }
    int got = 1;
    // The terminating zero is not a continuation byte, so a truncated sequence stops here before
    // anything past the end is read.
    while (length > 0 && got < length && isContinuation(p[got])) {
      value = (value << 6) | (p[got] & 0x3fu);
      ++got;
    }
    // E2 82 followed by "A" stops at got = 2 of 3: E2 and then the stray 82 each give U+FFFD, and
    // "A" survives. C0 80 decodes to 0, below 0x80, and is refused as overlong.
    if (length == 0 || got < length || value < smallest || value > 0x10ffffu) {
      out += REPLACEMENT;  // one byte is consumed; the next byte starts afresh
      ++p;
      continue;
    }
    p += length;
    if (value < 0x10000u) {
      out += static_cast<char16_t>(value);  // U+D800 ... U+DFFF included: an unpaired surrogate
    } else {
      // U+1F600 leaves 0xf600: the upper ten bits 0x3d give 0xd83d, the lower ten 0x200 give
      // 0xde00.
      value -= 0x10000u;
      out += static_cast<char16_t>(0xd800u + (value >> 10));
      out += static_cast<char16_t>(0xdc00u + (value & 0x3ffu));
    }
  }
  return out;
}

std::string utf8FromUtf16(const char16_t* text, size_t length) {
  std::string out;
  if (text == nullptr) {
    return out;
  }
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    const uint32_t unit = text[i];
    // The bound on i + 1 is tested before text[i + 1] is read, so a high surrogate in the last
    // place goes to the else branch.
    if (unit >= 0xd800u && unit < 0xdc00u && i + 1 < length && text[i + 1] >= 0xdc00u &&
        text[i + 1] < 0xe000u) {
      const uint32_t low = text[i + 1];
      appendUtf8(out, 0x10000u + ((unit - 0xd800u) << 10) + (low - 0xdc00u));
      ++i;
    } else {
      appendUtf8(out, unit);
    }
  }
  return out;
}
