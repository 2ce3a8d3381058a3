#pragma once

// Tables that depend on no note or sample, written out once as exact hexadecimal doubles by
// tools/tables/make_fixed_tables (from portableSin, portableCos and portableExp, which give the same bits on
// every platform), so that a run copies them instead of computing them: about 3 500 calls of those functions
// a note. The test fixed_tables_match_their_generator regenerates dsp/fixed_tables.cpp and compares it byte
// for byte; after changing a table's formula, run `make_fixed_tables dsp/fixed_tables.cpp` from the source
// folder.

constexpr int FIXED_WINDOW_SIZE = 1024;     // entries of the formant filter's windows (its transform size)
constexpr int FIXED_CROSSFADE_RISE = 128;   // entries of the crossfade before it reaches 1
constexpr int FIXED_TRANSITION_SIZE = 255;  // entries of the engine's speed-transition tables
constexpr int FIXED_CIRCLE_POINTS = 4096;   // the largest transform the circle tables serve
constexpr int FIXED_CIRCLE_SIZE = FIXED_CIRCLE_POINTS / 2;  // entries of each circle table: half a turn
constexpr int FIXED_CORRELATION_SIZE = 1536;                // entries of the autocorrelation's weight
constexpr int FIXED_PITCH_GRID_SIZE = 901;                  // entries of the pitch grid

// cos((i + 0.5) 2 pi / 1024), i = 0 ... 1023, with pi = 3.141592653589793.
extern const double FIXED_ANALYSIS_COSINE[FIXED_WINDOW_SIZE];
// sin((i + 0.5) pi / 1024), i = 0 ... 1023.
extern const double FIXED_SINE_WINDOW[FIXED_WINDOW_SIZE];
// 0.5 - 0.5 cos(i 2 pi / 256), i = 0 ... 127.
extern const double FIXED_CROSSFADE[FIXED_CROSSFADE_RISE];
// sin(k a) and cos(k a), k = 0 ... 254, with a = 0.012319971190548196 (pi / 255 as the engine writes it).
extern const double FIXED_TRANSITION_SINE[FIXED_TRANSITION_SIZE];
extern const double FIXED_TRANSITION_COSINE[FIXED_TRANSITION_SIZE];
// cos(2 pi k / 4096) and sin(2 pi k / 4096), k = 0 ... 2047, with 2 pi = 6.283185307179586 (also 8 times
// QUARTER_PI): for an n-point transform (n a power of two up to 4096) entry k (4096 / n) is the value at
// 2 pi k / n, and at 2 pi (k s) / 4096 for an integer s, the angle being the same double.
extern const double FIXED_CIRCLE_COSINE[FIXED_CIRCLE_SIZE];
extern const double FIXED_CIRCLE_SINE[FIXED_CIRCLE_SIZE];
// 0.5 cos(2 pi j / 1536) + 0.5, j = 0 ... 1535: the autocorrelation's weight.
extern const double FIXED_CORRELATION_WEIGHT[FIXED_CORRELATION_SIZE];
// 55 e^(i ln 2 / 120) [Hz], i = 0 ... 900, ln 2 as LOG_OF_TWO: the pitch grid in tenths of a semitone.
extern const double FIXED_PITCH_GRID[FIXED_PITCH_GRID_SIZE];
