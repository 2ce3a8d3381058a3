#pragma once

#include "synthesis/target_curve.h"

// A numeric bend value is held to +-MAX_BEND_CENTS (20 octaves) so that every curve entry stays a finite
// number of Hz; the string form spans -2048 ... 2047 cents anyway.
constexpr double MAX_BEND_CENTS = 24000.0;

// The 6-bit value of one character of the bend string: "A"-"Z" 0-25, "a"-"z" 26-51, "0"-"9" 52-61, "+" 62,
// "/" 63; every other byte (the terminating zero included) 0.
int base64Value(char c);

// Decodes the bend string text into values[0 ... count-1] [cents], which the caller has zeroed: each pair of
// characters is one signed 12-bit value (first character the high 6 bits, -2048 ... 2047); "#n#" repeats the
// value decoded last (0 before any) n more times. Values beyond count are dropped, entries not reached keep
// their 0. Any bytes are accepted and nothing is read past the text's terminating zero; a lone last character
// pairs with that zero. Returns the text's length in characters (0 for a null text).
int decodeBendString(const char* text, int* values, int count);

// Builds the note's target frequency curve from the pitch bend texts bendTexts[0 ... bendCount-1] (the
// arguments from argv[12] on, bendCount >= 0; bendTexts may be null when bendCount is 0):
// - fewer than 2 texts, or text 0 without P, Q or a leading "!": one entry per 256-frame input block of the
//   loaded data, bendStepCount = (inputFrames + offsetFrames) / 256 + 1, the entries read as cents from
//   texts 0, 1, ...; with 2 or more texts " split=%d" is printed;
// - text 0 containing P: one entry per 256 output samples, bendStepCount = outputLength / 256 + 1,
//   "P split=%d" printed, cents read from the texts as above;
// - text 0 containing Q (tempo read after the Q) or beginning with "!" (tempo after it): one entry per
//   tempo step of output samples, trunc(0.625 / tempo * 44100 + 0.5), at least 1, 256 when the tempo is not
//   above 0; for Q "Q split=%d step=%d" is printed;
// - text 0 beginning with "!" (with 2 or more texts), whichever of the modes above it chooses: the cents
//   come from the string form in text 1 instead of the numeric texts.
// targetFrequency [Hz], |targetFrequency| <= MAX_TARGET_FREQUENCY (driver/job_parameters.h; zero or
// negative give a finite curve of the same sign); inputFrames, offsetFrames [input frames] and outputLength
// [output samples] >= 0. Fills curve: bendStepCount + 1 entries [Hz], entry k = targetFrequency * 2^(c_k /
// 1200), exactly targetFrequency where c_k is 0 or not given.
void buildTargetFrequencyCurve(const char* const* bendTexts, int bendCount, double targetFrequency,
                               int inputFrames, int offsetFrames, int outputLength,
                               TargetFrequencyCurve& curve);
