#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Conversions between UTF-8, the form every path and argument has inside morvane, and UTF-16, the form of
// Windows' wide-character calls and command line. Windows file names may hold unpaired surrogates; those
// are carried in UTF-8 as the three-byte form of their code unit (generalised UTF-8), so every name the
// system gives round-trips unchanged. Plain functions of the bytes, built on every platform.

// The UTF-16 form of text.
//   text: zero-terminated UTF-8; nullptr gives ""
// Returns the code units: each byte that does not start a well-formed sequence (a stray continuation byte, a
// truncated or overlong sequence, a value above U+10FFFF) becomes U+FFFD; a three-byte sequence for
// U+D800 ... U+DFFF gives that single code unit.
std::u16string utf16FromUtf8(const char* text);

// The UTF-8 form of UTF-16 text.
//   text, length: length code units; nullptr with length 0 gives ""
// Returns the bytes: a surrogate pair becomes one four-byte sequence; an unpaired surrogate its three-byte
// form, which utf16FromUtf8 turns back into it.
std::string utf8FromUtf16(const char16_t* text, size_t length);

// Appends the UTF-8 form of value (a code point, or a lone surrogate's code unit: its three-byte form) to
// out.
void appendUtf8(std::string& out, uint32_t value);
