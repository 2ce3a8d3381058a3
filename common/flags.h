#pragma once

// Number reading as formatted input does it ("%d", "%lf"), independent of the process locale: leading white
// space is skipped, then an optional sign and the number; whatever follows is ignored. When no number can be
// read the target keeps the value it had (the caller's preset) and the function returns false.

// "%d": decimal digits. A value beyond the 32-bit range saturates at INT_MIN / INT_MAX.
bool readInt(const char* text, int& value);

// "%lf": digits with optional fraction and exponent. Infinity and not-a-number count as no number, so a
// value read here is always finite; a magnitude beyond the double range counts as no number too.
bool readDouble(const char* text, double& value);

// The flags argument: one-letter, case-sensitive flags, each optionally followed by its number, in any
// order and without separators ("GB60" is G and B with 60).

// The first occurrence of letter anywhere in flags, or nullptr (also for a null flags text).
const char* findFlag(const char* flags, char letter);

// True when letter occurs in flags. When it does and a "%d" / "%lf" number stands right after it, value
// takes that number; otherwise value keeps the preset it holds.
bool readFlagInt(const char* flags, char letter, int& value);
bool readFlagDouble(const char* flags, char letter, double& value);
