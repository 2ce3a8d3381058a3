#pragma once

constexpr int SCALE_SIZE = 901;     // grid entries, index 0 ... 900
constexpr int NOTE_NAME_SIZE = 32;  // room for any name formatNoteName writes (at most 10 characters)

// The pitch grid: tenths of a semitone from A1 = 55 Hz. frequency[0] is exactly 55.0 (UNVOICED_HZ).
// Filled once by buildScaleTable, read-only afterwards.
struct ScaleTable {
  double frequency[SCALE_SIZE] = {};  // 55 * 2^(i/120) [Hz]
  int windowLength[SCALE_SIZE] = {};  // half-length of the grid spectrum's window [input samples]
};

// Fills both columns of table.
//   sampleRate: the input's [Hz, > 0; a rate below 1 is taken as 1]
//   lengthLimit: largest windowLength [input samples] (the analysis passes 3072)
// frequency[i] = exp(i ln2/120) * 55; windowLength[i] = trunc(sqrt(sampleRate / frequency[i]) * 2048 /
// sqrt(sampleRate / 55)) = 2048 * 2^(-i/240), at most lengthLimit and at least 1.
void buildScaleTable(ScaleTable& table, int sampleRate, int lengthLimit);

// The entry nearest to f [Hz]. The scan stops at the first entry whose distance grows.
// Returns 0 ... 900: 0 also for f at or below 55 Hz and from 9927.39 Hz on; a frequency exactly between two
// entries gives the higher.
int nearestScaleIndex(const ScaleTable& table, double f);

// The frequency of a note name.
//   text: such as C4, A#3 or Db5: letter A ... G, optional '#' or 'b', then an octave read like "%d"
//   noteShift: [tenths of a semitone] added to the note
// Returns the frequency [Hz]; below the table it is computed (55 * 2^(index/120)); above it, and for any text
// that is not a note name (also a null text), 0.0.
double parseNoteName(const ScaleTable& table, const char* text, int noteShift);

// Writes the note name of f [Hz]: the nearest grid entry, named by the nearest semitone with the deviation
// in tenths of a semitone ("A4", "C2 -0.4").
//   text: NOTE_NAME_SIZE characters, caller-owned
void formatNoteName(const ScaleTable& table, double f, char* text);
