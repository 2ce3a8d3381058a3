#pragma once

// Number reading as formatted input does it ("%d", "%lf"), independent of the process locale: leading white
// space is skipped, then an optional sign and the number; whatever follows is ignored. When no number can be
// read the target keeps the value it had (the caller's preset) and the function returns false.

// "%d": decimal digits. A value beyond the 32-bit range saturates at INT_MIN / INT_MAX.
bool readInt(const char* text, int& value);

// "%lf": digits with optional fraction and exponent ("1e3", ".5", "3."), rounded to the nearest double.
// Infinity, not-a-number and hexadecimal forms count as no number ("0x10" reads 0), so a value read here
// is always finite; a magnitude beyond the double range counts as no number too, one below it reads as a
// tiny value or 0. For the numeric arguments of the command line and the pitch bend.
bool readDouble(const char* text, double& value);

// A flag's number: as readDouble, but never with an exponent. Hosts write each flag as its letter and an
// integer with no separator, so "P86E30" is P with 86 and then E with 30, and "f100E50" is f with 100.
// For every text without an exponent the value is readDouble's.
bool readFlagNumber(const char* text, double& value);
