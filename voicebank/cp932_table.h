#pragma once

// The double-byte part of code page 932 as a literal table (voicebank/cp932_table.cpp, generated).

constexpr int CP932_LEAD_COUNT = 60;    // lead bytes 0x81 ... 0x9F and 0xE0 ... 0xFC
constexpr int CP932_TRAIL_COUNT = 188;  // trail bytes 0x40 ... 0x7E and 0x80 ... 0xFC

// Row k: the characters of lead byte k (0x81 + k, or 0xE0 + k - 31) as UTF-8, CP932_TRAIL_COUNT of them in
// trail-byte order, U+FFFD where the pair is no character; "" for a lead byte without characters.
extern const char* const CP932_ROWS[CP932_LEAD_COUNT];
