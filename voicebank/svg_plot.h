#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/frequency_list.h"
#include "common/file_access.h"
#include "voicebank/oto_ini.h"
#include "voicebank/voicebank.h"

constexpr int PLOT_WIDTH = 1200;             // [px], the SVG's width
constexpr int PLOT_BASE_HEIGHT = 560;        // [px], the height with one row of aliases (or none)
constexpr int PLOT_ALIAS_ROW_HEIGHT = 20;    // [px] per further alias row
constexpr int PLOT_MAX_ALIAS_ROWS = 16;      // aliases beyond this are counted, not drawn
constexpr int PLOT_ENVELOPE_COLUMNS = 1080;  // min/max pairs of the waveform envelope, one per plot column

// The note nearest hz (> 0) in scientific pitch notation, A4 = 440 Hz: "A4", "C#3", "F#5".
std::string noteName(double hz);

// The colour a finding of kind code is drawn in ("#rrggbb"): a fixed one for the known kinds, else one picked
// by the code's bytes, so that a kind keeps its colour from plot to plot and in the report.
std::string findingColour(const char* code);

// True for the findings that concern the whole sample (voiced share, average) rather than a stretch of it.
bool isWholeSampleFinding(const Finding& finding);

// The SVG of one sample, PLOT_WIDTH wide (readable at that size), its height growing with the aliases:
// - the title (name), a line of facts (rate, length, entries, average, oto.ini state, whole-sample
//   findings), and a legend of the curves and of every finding kind present with its count;
// - the waveform envelope (min and max of the first channel per column);
// - the f0 curve on a logarithmic axis: a gridline at every semitone (C darker), note names at the left at a
//   density that stays readable (every note, or C E G#, C F#, or C alone as the range widens), a Hz scale at
//   the right; voiced entries joined, unvoiced gaps left open; the second estimate drawn faintly behind it
//   (0 entries left open); the average as a labelled dashed line; each stretch finding as a span shaded in
//   its kind's colour;
// - the time in seconds along the bottom;
// - one row per alias below (as voicebank editors draw them): the part before the offset and after the cutoff
//   shaded, the fixed part shaded, preutterance (red) and overlap (green) as lines, the alias text; the
//   preutterance also as a faint line through the panels above.
// samples: the loaded first channel (16-bit units), of which totalFrames (>= 0) are data; sampleRate [Hz,
// > 0]; list: count entries used [Hz]; secondEstimateHz: per entry [Hz], 0 = none (may be shorter or empty).
// Plain SVG 1.1, no scripts or external references; its size grows with the list (about 30 bytes per voiced
// entry).
std::string buildPlot(const std::string& title, const std::vector<int16_t>& samples, int totalFrames,
                      int sampleRate, const FrequencyList& list, const std::vector<double>& secondEstimateHz,
                      const std::vector<Finding>& findings, const SampleAliases& aliases);

// text as XML (and HTML) character data: markup characters and quotes escaped, control characters and bytes
// that are not UTF-8 (a name on a system that does not keep names in UTF-8) as '?'.
std::string escapedMarkup(const std::string& text);

// Appends printf's text of format and its arguments to out, cut at 511 bytes (markup numbers and short
// names, never a whole line of user text).
void appendFormatted(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Writes text to path (its folders are created first) as a PendingFile: the plot appears whole or not at
// all. Returns true, or false with failure set.
bool writeTextFile(const std::string& path, const std::string& text, FileFailure& failure);
