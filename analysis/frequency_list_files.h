#pragma once

#include <string>
#include <vector>

#include "analysis/frequency_list.h"
#include "analysis/scale_table.h"

// The stored frequency list of a sample, kept beside it so that later runs need not analyse it again:
//
// Binary list (".frq"), little-endian, IEEE 754 doubles, no padding, 40 + 16 * count bytes:
//   offset  0   8 bytes   magic "FREQ0003" (no terminating zero)
//   offset  8   int32     step, always FRAME_STEP = 256 [input frames]
//   offset 12   double    average [Hz]
//   offset 20  16 bytes   reserved, written as zero, skipped on reading
//   offset 36   int32     count, number of records
//   offset 40   count records of 16 bytes: frequency [Hz] (double; UNVOICED_HZ = unvoiced), level (double)
//
// Text list (".frt"), one item per line, every line ending in the platform's text line end ("\n", or
// "\r\n" on Windows):
//   frequencies list Ver0.03
//   freq_avg: 220.00000Hz (A3)       "freq_avg: %0.5lfHz (%s)", the average and its note name
//   step: 256
//   length: <count>
//   <empty line>
//   count data lines "%5.5lf\t%0.5lfHz\t(%s)": level, frequency, the frequency's note name
//
// Both writers write under a temporary name in the list's folder and rename the complete file over the old
// one, so that a reader (another process rendering a note of the same sample at the same time) sees either
// the old list or the whole new one, never a part; when two processes write at once, the file ends up as
// one of their lists. All failures are silent here (no console output): a list that cannot be read makes
// the caller analyse again, a list that cannot be written is simply not stored; the caller reports them.

// What a stored list may hold. The analysis writes averages from UNVOICED_HZ (no voiced frame) to below
// 1000 Hz, and entries from about 52 Hz (the scale's second entry, refined a semitone down) to the scale's
// top refined a semitone up; a file holding anything else was not written by it and is no list.
//
// Highest average [Hz]: the top of the pitch scale, ScaleTable frequency[900] = 55 * 2^(900/120).
constexpr double LIST_AVERAGE_TOP_HZ = 9956.063479106586;
// Highest entry [Hz], 10548.08: one semitone (stage 3's REFINE_HIGH) above the scale's top.
constexpr double LIST_FREQUENCY_TOP_HZ = LIST_AVERAGE_TOP_HZ * 1.0594630943593;

constexpr char LIST_BINARY_EXTENSION[] = ".frq";  // appended to the sample's name, see frequencyFileName
constexpr char LIST_TEXT_EXTENSION[] = ".frt";

constexpr int MAX_LIST_COUNT = 1 << 20;  // most records a list may have: twice the 2^19 + 1 entries of the
                                         // largest loadable sample (256 MiB of mono 16-bit data)

// The list file name of a sample.
//   inputPath: the input name as given on the command line; nullptr counts as ""
//   extension: LIST_BINARY_EXTENSION (".frq") or LIST_TEXT_EXTENSION (".frt")
// Returns inputPath + extension. If the file name part of the result (after the last '/', on Windows also
// after the last '\\' or ':') contains ".wav" followed by the extension, the dot of its first occurrence
// there becomes '_' (case-sensitive): voice.wav -> voice_wav.frq, take.wav.frq.wav -> take_wav.frq.wav.frq,
// voice.aiff -> voice.aiff.frq, VOICE.WAV -> VOICE.WAV.frq, and the folder part is never changed:
// x.wav.frq/voice -> x.wav.frq/voice.frq, so the list always lies in the sample's folder. The name has no
// length limit here; whether the platform can open a very long name is left to the open.
std::string frequencyFileName(const char* inputPath, const char* extension);

// What both readers guarantee of a list they return (count > 0):
//   count: 1 ... MAX_LIST_COUNT; frequencies and levels: count + 1 entries each, the last one 0.0 (left for
//   the caller's extra entry);
//   average [Hz]: finite, UNVOICED_HZ <= average <= LIST_AVERAGE_TOP_HZ (so never 0 or negative);
//   frequencies[0 ... count-1] [Hz]: finite, 0 < f <= LIST_FREQUENCY_TOP_HZ (values up to UNVOICED_HZ are
//   unvoiced for the consumers);
//   levels[0 ... count-1]: finite.
// A file that breaks any of these is no list: the reader returns 0 and leaves frequencies, levels and
// average untouched, and the caller analyses again.

// Reads the binary list of inputPath. Bytes after the last record are ignored (the count is trusted).
//   frequencies [Hz], levels: replaced by new arrays of count + 1 entries: entries 0 ... count-1 the
//     records as stored, bit for bit; the last entry 0.0, left for the caller
//   average: set to the stored average [Hz]
// Returns the count, 1 ... MAX_LIST_COUNT, or 0 (no list; frequencies, levels and average untouched) when
// the file cannot be opened, its magic or step differ, its count is outside 1 ... MAX_LIST_COUNT, the file
// is shorter than 40 + 16 * count bytes (checked before anything is allocated), or a stored value breaks the
// guarantees above.
int readFrequencyCache(const char* inputPath, std::vector<double>& frequencies, std::vector<double>& levels,
                       double& average);

// Writes the binary list of inputPath, replacing any old one as a whole.
//   frequencies [Hz], levels: count entries each, caller-owned; count: 1 ... MAX_LIST_COUNT
//   average: [Hz]
// Returns true when written, false when it could not be (count out of range, null arrays, the folder cannot
// be written, a write or the rename failed); the old file is then as it was, no temporary file remains, and
// errno holds the system's reason of the call that failed (0 when no system call failed: a refused count).
bool writeFrequencyCache(const char* inputPath, const double* frequencies, const double* levels, int count,
                         double average);

// Writes the text list of inputPath, replacing any old one as a whole.
//   scale: built; gives the note names (formatNoteName)
//   frequencies, levels, count, average: as writeFrequencyCache
// Returns true or false, and sets errno, as writeFrequencyCache.
bool exportFrequencyText(const char* inputPath, const ScaleTable& scale, const double* frequencies,
                         const double* levels, int count, double average);

// Reads the text list of inputPath:
//   - "\n" and "\r\n" line ends; lines longer than 511 characters are read as their first 511;
//   - the first line begins with "frequencies list Ver0.03";
//   - the header lines up to the first empty line, in any order: "freq_avg: ", "step: ", "length: "
//     (prefixes matched exactly; other lines ignored); numbers read as "%d" / "%lf" without regard to the
//     locale; without a "freq_avg: " line the average is UNVOICED_HZ (55.0);
//   - then length data lines, each starting with the level and the frequency separated by white space
//     (whatever follows is ignored).
//   frequencies, levels, average: as readFrequencyCache gives them
// Returns length, 1 ... MAX_LIST_COUNT, or 0 (no list; arrays and average untouched) when the file cannot be
// opened, the first line differs, step is not 256, length is missing or outside 1 ... MAX_LIST_COUNT, fewer
// than length data lines follow or one of them does not begin with two numbers, or the average or an entry
// breaks the guarantees above.
int importFrequencyText(const char* inputPath, std::vector<double>& frequencies, std::vector<double>& levels,
                        double& average);
