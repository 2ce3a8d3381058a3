#pragma once

#include <vector>

#include "analysis/frequency_list.h"
#include "tools/frq/voicebank.h"

// The checks of --check: what in a frequency list points at an analysis error a voicebank maker should look
// at. Voiced means an entry above UNVOICED_HZ. Each threshold is named once here with its reason.

// Voiced entries under this share of the list: a sung sample is mostly voice; less means the analysis lost
// the voice (noise, clipping, a very low or high voice), or the sample is mostly silence or breath.
constexpr double CHECK_MIN_VOICED_SHARE = 0.25;
// A jump between neighbouring voiced entries of at least this many cents (10 semitones: "about an octave").
// 256 frames are under 6 ms at 44100 Hz; no voice moves that far that fast, the analysis took a multiple or
// a fraction of the period.
constexpr double CHECK_JUMP_CENTS = 1000.0;
// The average outside this range [Hz] (A1 ... A6): outside what singing voices reach. An average of exactly
// UNVOICED_HZ means no voiced entry, which the voiced-share check reports.
constexpr double CHECK_AVERAGE_LOW_HZ = 55.0;
constexpr double CHECK_AVERAGE_HIGH_HZ = 1760.0;
// A voiced run of fewer entries than this with unvoiced entries on both sides (under 17 ms at 44100 Hz):
// too short for a sung syllable, most likely a spurious detection in noise or a consonant.
constexpr int CHECK_MIN_VOICED_RUN = 3;
// At most this many findings of one reason per sample are listed; a last one of that reason says how many
// more there were (an octave error usually spans a whole stretch).
constexpr int CHECK_MAX_PER_REASON = 10;

// The reason names, as the report prints them.
constexpr char CHECK_LOW_VOICED[] = "low-voiced";
constexpr char CHECK_OCTAVE_JUMP[] = "octave-jump";
constexpr char CHECK_AVERAGE_RANGE[] = "average-out-of-range";
constexpr char CHECK_SHORT_RUN[] = "short-voiced-run";

// Appends the findings for list (count entries used; frequencies [Hz]) of a sample at sampleRate [Hz, > 0]
// to findings, in the order: voiced share, average, the jumps by frame, the short runs by frame.
void checkList(const FrequencyList& list, int sampleRate, std::vector<Finding>& findings);
