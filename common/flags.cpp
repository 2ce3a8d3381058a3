/*
 * Turns the flags text into a VoiceFlags record, driven by a constant table with one row per
 * letter. The reader walks the table, looks up each row's letter in the text and stores the result
 * through the row's member pointer; the row's kind decides which of the three pointers is used and
 * how the number is parsed. Rules that link one letter to another run after the loop, because they
 * need the finished fields.
 */
#include "common/flags.h"

#include <cstring>

const char* findFlag(const char* flags, char letter) {
  // strchr also matches the terminator, so a '\0' letter would come back as found, and a caller
  // reading one character further would leave the text.
  if (flags == nullptr || letter == '\0') {
    return nullptr;
  }
  return std::strchr(flags, letter);
}

// Each row writes a field of its own, so the order of the table does not affect the loop's result.
// The rows' low and high are not applied here: "P500" yields 500, and users of the record must
// expect values outside the listed range.
VoiceFlags readVoiceFlags(const char* flags) {
  VoiceFlags v;
  for (int i = 0; i < FLAG_DESCRIPTION_COUNT; ++i) {
    const FlagDescription& flag = FLAG_DESCRIPTIONS[i];
    const char* position = findFlag(flags, flag.letter);
    // The kind must agree with the type of the row's field: FlagField sets just the pointer of
    // that type and leaves the other two null, and a null member pointer must not be dereferenced.
    if (flag.kind == FLAG_SWITCH) {
      v.*flag.field.onOff = position != nullptr;
    } else if (flag.kind == FLAG_INTEGER) {
      IntegerFlag& read = v.*flag.field.integer;
      // The preset goes in first because readInt leaves its target alone when it finds no number:
      // "F" stays at 3, while "F5" becomes 5. The table holds presets as double, hence the cast.
      read = {position != nullptr, false,
              static_cast<int>(position != nullptr ? flag.noNumber : flag.absent)};
      // The letter found is never the terminator, so position + 1 is at worst the terminator
      // itself, where the read fails and the preset stays.
      read.numbered = position != nullptr && readInt(position + 1, read.value);
    } else {
      NumberFlag& read = v.*flag.field.number;
      read = {position != nullptr, false, position != nullptr ? flag.noNumber : flag.absent};
      // For Y this gives 100 when absent, 1 for "Y" and 0 with numbered set for "Y0".
      read.numbered = position != nullptr && readFlagNumber(position + 1, read.value);
    }
  }
  const char* breathiness = findFlag(flags, 'B');
  // Just the first B is examined: "gB" is reset to not present, while "Bg" stays present with the
  // same value of 50.
  if (breathiness != nullptr && breathiness[1] == '\0') {
    v.breathiness = {false, false, BREATHINESS_NO_NUMBER};
  }
  // Testing numbered rather than present covers an absent K too: "F5" and "F5K" both give 5, but
  // "F5K0" keeps 0.
  if (!v.averageBandMultiple.numbered) {
    v.averageBandMultiple.value = v.lowBandMultiple.value;
  }
  // h is on when its amount, the hundredth of its number (limited to 0 ... 1), is above 0.
  if (v.voiceLowPass.present && v.voiceLowPass.value * 0.01 > 0.0 && !v.voiceSmoothing.numbered) {
    // Replaces either preset of c, so "h20" and "h20c" give 0 while "h20c30" keeps 30. A bare "h"
    // has the value 0 and leaves c at its preset.
    v.voiceSmoothing.value = 0.0;
  }
  return v;
}

// letter, kind, no number, absent, field, expression, unit, range, default, 0 is off, meaning
// clang-format off
const FlagDescription FLAG_DESCRIPTIONS[] = {
    {'g', FLAG_NUMBER, 0.0, 0.0, &VoiceFlags::gender,
     "gen", "number", -100, 100, 0, false,
     "gender: positive lowers the formants (deeper, larger voice), negative raises them"},
    {'B', FLAG_NUMBER, BREATHINESS_NO_NUMBER, BREATHINESS_NO_NUMBER, &VoiceFlags::breathiness,
     "bre", "number", 0, 100, 0, false,
     "breathiness: 0 the voice only, 50 (or B absent) the sample's own mix, 100 the breath only"},
    {'H', FLAG_NUMBER, 0.0, 0.0, &VoiceFlags::lowPass,
     "lpf", "percent", 0, 100, 0, false,
     "one-pole low-pass after the formant filter, stronger with larger values"},
    {'P', FLAG_NUMBER, NORMALISATION_PRESET, NORMALISATION_PRESET, &VoiceFlags::normalisation,
     "norm", "percent", 0, 100, 86, false,
     "peak normalisation: 100 brings the peak to half of full scale, 0 keeps the level"},
    {'E', FLAG_NUMBER, 0.0, 0.0, &VoiceFlags::smoothing3,
     "sm3", "percent", 0, 100, 0, false,
     "three-tap smoothing after the formant filter, cutting around 7.3 kHz"},
    {'Y', FLAG_NUMBER, BREATH_LEVEL_NO_NUMBER, BREATH_LEVEL_ABSENT, &VoiceFlags::breathLevel,
     "brl", "percent", 0, 100, 100, false,
     "level of the breath part during the stretched part of the note"},
    {'b', FLAG_NUMBER, 0.0, 0.0, &VoiceFlags::finalBreath,
     "fbr", "number", 0, 100, 0, false,
     "breath mixed in once more at the end, on B's scale (b30 adds it at 0.6)"},
    {'t', FLAG_INTEGER, 0.0, 0.0, &VoiceFlags::noteShift,
     "nsh", "tenths of a semitone", -120, 120, 0, false,
     "shifts a note-name pitch (t10 is one semitone up)"},
    {'h', FLAG_NUMBER, 0.0, 0.0, &VoiceFlags::voiceLowPass,
     "lpv", "percent", 0, 100, 0, false,
     "one-pole low-pass on the voice before the breath mix; above 0 it turns c off"},
    {'c', FLAG_NUMBER, VOICE_SMOOTHING_NO_NUMBER, VOICE_SMOOTHING_ABSENT, &VoiceFlags::voiceSmoothing,
     "smv", "percent", 0, 100, 50, false,
     "three-tap smoothing of the voice before the breath mix"},
    {'f', FLAG_NUMBER, FORMANT_STRENGTH_NO_NUMBER, FORMANT_STRENGTH_ABSENT, &VoiceFlags::formantStrength,
     "fstr", "percent", 0, 200, 100, false,
     "strength of the restored formants"},
    {'F', FLAG_INTEGER, LOW_BAND_MULTIPLE_PRESET, LOW_BAND_MULTIPLE_PRESET, &VoiceFlags::lowBandMultiple,
     "lbf", "times the note's pitch", 0, 20, 3, false,
     "the formant filter boosts nothing below this many times the note's pitch"},
    {'K', FLAG_INTEGER, LOW_BAND_MULTIPLE_PRESET, LOW_BAND_MULTIPLE_PRESET, &VoiceFlags::averageBandMultiple,
     "lbk", "times the sample's pitch", 0, 20, 0, true,
     "as F, in multiples of the sample's own average pitch"},
    {'L', FLAG_INTEGER, 0.0, 0.0, &VoiceFlags::lowBandBins,
     "lbb", "FFT bins of 43 Hz", 0, 17, 0, true,
     "the band the formant filter never boosts, set directly in bins"},
    {'u', FLAG_NUMBER, 0.0, 0.0, &VoiceFlags::crossoverBin,
     "xbin", "FFT bins of 43 Hz", 0, 1024, 0, false,
     "crossover bin: above it the voice is attenuated by v, below it the breath"},
    {'x', FLAG_NUMBER, 0.0, 0.0, &VoiceFlags::crossoverHarmonics,
     "xhar", "times the note's pitch", 0, 100, 0, true,
     "puts the crossover at this many times the note's pitch, following the bend"},
    {'v', FLAG_NUMBER, CROSSOVER_GAIN_NO_NUMBER, 0.0, &VoiceFlags::crossoverGain,
     "xdb", "dB", -60, 20, 0, false,
     "gain of the attenuated side of the crossover (-24 dB for v alone)"},
    {'C', FLAG_NUMBER, 0.0, 0.0, &VoiceFlags::smoothing1,
     "sm1", "percent", 0, 100, 0, false,
     "three-tap smoothing after the formant filter, cutting around 22 kHz"},
    {'D', FLAG_NUMBER, 0.0, 0.0, &VoiceFlags::smoothing2,
     "sm2", "percent", 0, 100, 0, false,
     "three-tap smoothing after the formant filter, cutting around 11 kHz"},
    {'A', FLAG_NUMBER, 0.0, 0.0, &VoiceFlags::ahead,
     "ahd", "Hz and ms", 0, 500, 0, true,
     "voices pitched below this many Hz get a smoothed pitch track; the voice is read this many ms ahead"},
    {'N', FLAG_SWITCH, 0.0, 0.0, &VoiceFlags::noFormantFilter,
     "nof", "", 0, 0, 0, false,
     "no formant filter: the formants move with the pitch (faster; F K L f u x v are ignored)"},
    {'W', FLAG_SWITCH, 0.0, 0.0, &VoiceFlags::sawtooth,
     "saw", "", 0, 0, 0, false,
     "a sawtooth at the note's pitch in place of the voice, for checking pitch and timing"},
    {'G', FLAG_SWITCH, 0.0, 0.0, &VoiceFlags::reanalyse,
     "anl", "", 0, 0, 0, false,
     "analyse the sample again even when its frequency list exists, and store the new list"},
    {'T', FLAG_SWITCH, 0.0, 0.0, &VoiceFlags::exportText,
     "frt", "", 0, 0, 0, false,
     "also write the frequency list as text beside the sample (voice_wav.frt)"},
};
// clang-format on
const int FLAG_DESCRIPTION_COUNT = static_cast<int>(sizeof(FLAG_DESCRIPTIONS) / sizeof(FLAG_DESCRIPTIONS[0]));
