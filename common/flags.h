#pragma once

#include "common/number_text.h"

// The flags argument: one-letter, case-sensitive flags, each optionally followed by its number, in any
// order and without separators ("GB60" is G and B with 60).

// The first occurrence of letter anywhere in flags, or nullptr (also for a null flags text).
const char* findFlag(const char* flags, char letter);

// One flag letter with a number, as readVoiceFlags finds it.
struct NumberFlag {
  bool present = false;   // the letter occurs in the flags
  bool numbered = false;  // a readFlagNumber number stands right after its first occurrence
  double value = 0.0;     // that number; else the letter's "no number" value when present, its absent value
                          // when not
};

// The same for a letter whose number reads as "%d" ("F2.5" is F with 2).
struct IntegerFlag {
  bool present = false;
  bool numbered = false;
  int value = 0;
};

// Presets of the flags [each in its letter's unit]. A letter counts at its first occurrence only.
constexpr double BREATH_LEVEL_ABSENT = 100.0;       // Y absent [percent]
constexpr double BREATH_LEVEL_NO_NUMBER = 1.0;      // Y without number [percent]
constexpr double VOICE_SMOOTHING_ABSENT = 50.0;     // c absent [percent]; 0 while h is on
constexpr double VOICE_SMOOTHING_NO_NUMBER = 0.5;   // c without number [percent]; 0 while h is on
constexpr double BREATHINESS_NO_NUMBER = 50.0;      // B without number, and absent (both kept at full level)
constexpr int LOW_BAND_MULTIPLE_PRESET = 3;         // F absent or without number [times the note's pitch]
constexpr double FORMANT_STRENGTH_ABSENT = 100.0;   // f absent [percent]
constexpr double FORMANT_STRENGTH_NO_NUMBER = 1.0;  // f without number [percent]
constexpr double CROSSOVER_GAIN_NO_NUMBER = -24.0;  // v without number [dB]; absent it is 0 dB
constexpr double NORMALISATION_PRESET = 86.0;       // P absent or without number [percent]

// Every flag of the flags argument (argv[5]), read once by the driver. Each NumberFlag / IntegerFlag holds
// present, numbered and the value that applies: the number after the letter's first occurrence, else the
// "no number" value when the letter is present, else the absent value (0 unless named below).
struct VoiceFlags {
  bool reanalyse = false;   // G: analyse the sample even when its list exists
  bool exportText = false;  // T: also write the text list
  NumberFlag ahead;         // A: with a number, the smoothing threshold [Hz] and the read-ahead [ms]; only a
                            // number counts (numbered), value 0 otherwise
  IntegerFlag noteShift;    // t [tenths of a semitone]
  bool sawtooth = false;    // W: a sawtooth in place of the voice
  NumberFlag breathLevel = {false, false, BREATH_LEVEL_ABSENT};  // Y [percent]; 1 without number
  NumberFlag gender;                                             // g
  NumberFlag voiceLowPass;                                       // h [percent]
  // c [percent]: 50 absent, 0.5 without number; both 0 when h is on (present with a number whose
  // hundredth is above 0).
  NumberFlag voiceSmoothing = {false, false, VOICE_SMOOTHING_ABSENT};
  // B: 50 without number and absent. A B that is the last character of the flags counts as absent.
  NumberFlag breathiness = {false, false, BREATHINESS_NO_NUMBER};
  bool noFormantFilter = false;                                                // N
  IntegerFlag lowBandMultiple = {false, false, LOW_BAND_MULTIPLE_PRESET};      // F [times the note's pitch]
  IntegerFlag averageBandMultiple = {false, false, LOW_BAND_MULTIPLE_PRESET};  // K: F's value without number
  IntegerFlag lowBandBins;  // L [FFT bins]: only a number counts (numbered); without one the filter keeps
                            // the band from F or K
  NumberFlag formantStrength = {false, false, FORMANT_STRENGTH_ABSENT};  // f [percent]; 1 without number
  NumberFlag crossoverBin;                                               // u [FFT bins]
  NumberFlag crossoverHarmonics;  // x [times the note's pitch]; 0 without number (the filter makes it 1)
  NumberFlag crossoverGain;       // v [dB]; 0 absent, -24 without number
  NumberFlag smoothing1;          // C [percent]
  NumberFlag smoothing2;          // D [percent]
  NumberFlag smoothing3;          // E [percent]
  NumberFlag lowPass;             // H [percent]
  NumberFlag finalBreath;         // b: 0 without number
  NumberFlag normalisation = {false, false, NORMALISATION_PRESET};  // P [percent]
};

// Reads every flag of flags (may be null: every flag absent) as FLAG_DESCRIPTIONS gives it: a letter counts
// at its first occurrence; a switch is on when present; a number (readFlagNumber) or an integer (readInt)
// right after the letter is its value, else its "no number" value when present, its absent value when not.
// Three rules reach across letters: a B that is the last character of the flags counts as absent; K without a
// number takes F's value; c's presets are 0 while h is on (present with a number whose hundredth is above 0).
VoiceFlags readVoiceFlags(const char* flags);

// Every flag letter, for the reader (readVoiceFlags) and for a user and a host: the one table that --help
// prints and that the tests hold the README's flag table and the OpenUtau manifest (packaging/morvane.yaml)
// to.
constexpr int FLAG_SWITCH = 0;   // a letter alone; a number after it changes nothing
constexpr int FLAG_INTEGER = 1;  // read as readInt: "F2.5" is F with 2
constexpr int FLAG_NUMBER = 2;   // read as readFlagNumber

// The field of VoiceFlags a letter fills: the one of its kind.
struct FlagField {
  bool VoiceFlags::*onOff = nullptr;           // FLAG_SWITCH
  IntegerFlag VoiceFlags::*integer = nullptr;  // FLAG_INTEGER
  NumberFlag VoiceFlags::*number = nullptr;    // FLAG_NUMBER
  constexpr FlagField() = default;
  constexpr FlagField(bool VoiceFlags::*field) : onOff(field) {}
  constexpr FlagField(IntegerFlag VoiceFlags::*field) : integer(field) {}
  constexpr FlagField(NumberFlag VoiceFlags::*field) : number(field) {}
};

struct FlagDescription {
  char letter = '\0';
  int kind = FLAG_SWITCH;
  double noNumber = 0.0;  // the value when the letter stands without a number [its unit]; 0 for a switch
  double absent = 0.0;    // the value when the letter is absent [its unit]; 0 for a switch
  FlagField field;        // where readVoiceFlags puts it
  const char* expression = "";  // the abbreviation of the letter's OpenUtau expression
  const char* unit = "";        // of the number, "" for a switch
  int low = 0;                  // the range worth giving, in the integers a host sends; 0 ... 0 for a switch
  int high = 0;
  // What a note has unless the user changes it. For every letter but B that renders exactly as the letter
  // absent, so the manifest need not send it; B's 0 is the host's own default, sent on every note (B0: voice
  // only). Meaningless for a switch (off).
  int defaultValue = 0;
  bool zeroIsOff = false;    // 0 stands for the letter absent, which no number renders as (A, K, L, x)
  const char* meaning = "";  // one line of plain English
};

// In the order the manifest declares them: the host's own four (g, B, H, P) first.
extern const FlagDescription FLAG_DESCRIPTIONS[];
extern const int FLAG_DESCRIPTION_COUNT;
