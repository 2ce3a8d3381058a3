#pragma once

#include <vector>

#include "analysis/frequency_list.h"
#include "voicebank/second_estimate.h"
#include "voicebank/voicebank.h"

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

// ---- Against the second estimate (voicebank/second_estimate.h)

// The two estimates of one voice agree within vibrato and a lag step; a period taken twice or half (or
// three times) differs by 1200 cents (1902) or more. 1000 cents, as for the jumps, leaves room for both.
constexpr double CHECK_DISAGREE_CENTS = 1000.0;
// A stretch is reported when it spans at least this long [s] (7 entries at 44100 Hz, and never fewer than
// CHECK_MIN_STRETCH_ENTRIES): shorter ones are the edges of a voice, where the two windows (3072 frames for
// the analysis, about 40 ms for the second estimate) see the voice start at different entries.
constexpr double CHECK_MIN_STRETCH_SECONDS = 0.04;
constexpr int CHECK_MIN_STRETCH_ENTRIES = 3;
// A stretch goes on across at most this many entries that do not fit it (a jittered period, one noisy
// window), so one error is one stretch, not several.
constexpr int CHECK_STRETCH_GAP_ENTRIES = 2;
// Half the analysis's 3072-frame block [input frames]: this close to where the other estimate hears a voice
// (or, for a periodic stretch, where the list is voiced), the list's voicing follows its block rather than
// the entry, so an unvoiced or voiced entry there is the edge of a voice, not an error.
constexpr int CHECK_EDGE_FRAMES = 1536;
// Loud, for a periodic stretch the list calls unvoiced: within this of the sample's loudest window [dB].
// Sung vowels sit within 15 dB of a sample's peak; breath and consonants lie lower.
constexpr double CHECK_LOUD_BELOW_LOUDEST_DB = 20.0;
// At most this many stretches of one kind per sample get a line each; a last one of that kind says how many
// more there were.
constexpr int CHECK_MAX_STRETCHES = 3;

// The reason names, as the report prints them.
constexpr char CHECK_LOW_VOICED[] = "low-voiced";
constexpr char CHECK_OCTAVE_JUMP[] = "octave-jump";
constexpr char CHECK_AVERAGE_RANGE[] = "average-out-of-range";
constexpr char CHECK_SHORT_RUN[] = "short-voiced-run";
constexpr char CHECK_OCTAVE_DISAGREEMENT[] = "octave-disagreement";  // both voiced, an octave or more apart
constexpr char CHECK_MISSED_VOICE[] = "unvoiced-but-periodic";  // loud and periodic, unvoiced in the list
constexpr char CHECK_NO_VOICE[] = "voiced-but-aperiodic";       // voiced in the list, silent or aperiodic

// Appends the findings for list (count entries used; frequencies [Hz]) of a sample at sampleRate [Hz, > 0]
// to findings, in the order: voiced share, average, the jumps by frame, the short runs by frame.
void checkList(const FrequencyList& list, int sampleRate, std::vector<Finding>& findings);

// Appends the findings of comparing list (count entries used; frequencies [Hz]) of a sample at sampleRate
// [Hz, > 0] with its second estimate (count entries each), in the order: the octave disagreements, the
// periodic stretches unvoiced in the list, the voiced stretches the second estimate finds silent or
// aperiodic; each a stretch (frame ... endFrame) with both estimates' values in its detail.
void checkAgainstSecondEstimate(const FrequencyList& list, const SecondEstimate& second, int sampleRate,
                                std::vector<Finding>& findings);
