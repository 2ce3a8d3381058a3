#pragma once

#include "common/flags.h"
#include "synthesis/effects.h"
#include "synthesis/engine.h"
#include "synthesis/formant_filter.h"

// The settings each rendering stage takes, made from the flags read once (readVoiceFlags). Every rule that
// turns a flag's text into a stage's number (presets, ranges, which letter wins) lives here.

// The engine's: W, A's number (0 without one), Y (level 0 ... 1, 1 absent, 0.01 without number) and g (the
// breath rate 10^(-g/200), g held to -100 ... 100; 1 absent or without number).
EngineSettings engineSettingsOf(const VoiceFlags& flags);

// The shaping's: h and H (one-pole amounts, 0 absent), c (three-tap amount; 0.5 absent, 0.005 without number,
// 0 while h is on), B (mixed in when present and not the last character), C, D, E (three-tap amounts, 0
// absent), b (mixed in when present).
ShapingSettings shapingSettingsOf(const VoiceFlags& flags);

// The formant filter's: the low band of F, K (its multiple of the sample's average in place of F's of the
// target) or L (the band in bins), held to at most MAX_LOW_BAND; g (gen); f (fce).
//   targetFrequency: the note's target [Hz]; average: the sample's average frequency [Hz]
// A low band that comes out not a number counts as 0, one below the int range as INT_MIN.
FormantFilterSettings formantFilterSettingsOf(const VoiceFlags& flags, double targetFrequency,
                                              double average);

// The filter's crossover of x, u, v (ranges as in CrossoverOptions).
CrossoverOptions crossoverOptionsOf(const VoiceFlags& flags);
