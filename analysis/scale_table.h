#pragma once

constexpr int SCALE_SIZE = 901;       // grid entries, index 0 ... 900
constexpr int NOTE_NAME_SIZE = 16;    // room for the longest name formatNoteName writes

// The pitch grid: tenths of a semitone from A1 = 55 Hz. frequency[0] is exactly 55.0 (UNVOICED_HZ).
struct ScaleTable {
  double frequency[SCALE_SIZE] = {};  // 55 * 2^(i/120) [Hz]
  int windowLength[SCALE_SIZE] = {};  // half-length of the grid spectrum's window [input samples]
};

// Fills both columns for the input's sample rate [Hz] (> 0); window lengths are capped at lengthLimit.
void buildScaleTable(ScaleTable& table, int sampleRate, int lengthLimit);

// The entry nearest to f [Hz], 0 ... 900 (0 also for f at or below 55 Hz and from 9927.39 Hz on).
int nearestScaleIndex(const ScaleTable& table, double f);

// The frequency [Hz] of a note name such as C4, A#3 or Db5, shifted by noteShift tenths of a semitone;
// below the table it is computed, above it (and for any text that is not a note name) 0.0.
double parseNoteName(const ScaleTable& table, const char* text, int noteShift);

// Writes the note name of f [Hz] ("A4", "C2 -0.4") into text, which holds NOTE_NAME_SIZE characters.
void formatNoteName(const ScaleTable& table, double f, char* text);
