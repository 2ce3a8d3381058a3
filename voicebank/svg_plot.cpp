/*
 * Draws one voice sample as an SVG string and, separately, writes a text to disk. buildPlot first
 * fixes two scales, xOf for time and yOf for logarithmic pitch, from the sample's length and both
 * f0 curves, then appends the markup from back to front, since later SVG elements cover earlier
 * ones. The legend is composed before the header, because the number of its rows decides the
 * height and how far the panels move down. Numbers and short names go through appendFormatted,
 * while text of open length goes through escapedMarkup and plain appending.
 */
#include "voicebank/svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "voicebank/list_check.h"

namespace {

// Layout [px].
constexpr double LEFT = 64.0;   // room for the note names
constexpr double RIGHT = 64.0;  // room for the Hz scale
// 1200 - 64 - 64 = 1072 px, so the panels run from x = 64 to x = 1136.
constexpr double INNER_WIDTH = PLOT_WIDTH - LEFT - RIGHT;
constexpr double ENVELOPE_TOP = 74.0;
constexpr double ENVELOPE_HEIGHT = 110.0;
constexpr double CURVE_TOP = 196.0;
constexpr double CURVE_HEIGHT = 300.0;
constexpr double AXIS_Y = CURVE_TOP + CURVE_HEIGHT;
// 196 + 300 + 44 = 540. The first bar ends at 554, which fits PLOT_BASE_HEIGHT; moving a panel
// therefore means adjusting that height too.
constexpr double ALIAS_TOP = AXIS_Y + 44.0;  // the first alias row
constexpr double ALIAS_BAR = 14.0;           // an alias row's bar height
constexpr double CURVE_MARGIN = 1.06;        // room above and below the curve's extremes (a semitone)
constexpr double MIN_SPAN = 2.0;             // the f0 axis spans at least an octave
constexpr int MAX_TIME_TICKS = 14;
constexpr double MIN_LABEL_GAP = 13.0;     // note names closer than this overlap at 12 px text
constexpr double MIN_HZ_LABEL_GAP = 20.0;  // the same for the Hz scale
constexpr double MIN_SPAN_WIDTH = 3.0;     // a finding of one entry still shows

// Indexed by pitch class, the MIDI number modulo 12, so C has to stay first.
constexpr const char* NOTE_NAMES[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// Kinds with a colour of their own; others take one from OTHER_COLOURS.
struct KindColour {
  const char* code;
  const char* colour;
};
// Searched by the text of the code; a code spelled differently here falls through to the hashed
// colours.
constexpr KindColour KIND_COLOURS[] = {
    {CHECK_OCTAVE_JUMP, "#d62728"},
    {CHECK_SHORT_RUN, "#ff7f0e"},
    {CHECK_LOW_VOICED, "#7f7f7f"},
    {CHECK_AVERAGE_RANGE, "#8c564b"},
    // The findings against the second estimate.
    {"octave-disagreement", "#9467bd"},
    {"unvoiced-but-periodic", "#17becf"},
    {"voiced-but-aperiodic", "#e377c2"},
};
constexpr const char* OTHER_COLOURS[] = {"#bcbd22", "#1f77b4", "#2ca02c", "#c49c00", "#5a3ea0", "#008080"};

// Shared by the legend and the drawn curves, so that the two agree.
constexpr const char* F0_COLOUR = "#d05000";
constexpr const char* SECOND_COLOUR = "#2f6fd0";
constexpr const char* AVERAGE_COLOUR = "#208020";

// Length of the valid UTF-8 sequence at text[i], or 0.
size_t utf8Length(const std::string& text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  // The lead byte's top bits give the length: 0xC3 >> 5 is 6, so 2 bytes; 0xE3 >> 4 is 14, so 3;
  // 0xF0 >> 3 is 30, so 4. A continuation byte such as 0x81 matches none and gives 0.
  const size_t length = lead < 0x80         ? 1
                        : (lead >> 5) == 6  ? 2
                        : (lead >> 4) == 14 ? 3
                        : (lead >> 3) == 30 ? 4
                                            : 0;
  // A sequence cut off by the end of the text counts as invalid, which also keeps the loop below
  // inside the string.
  if (length == 0 || i + length > text.size()) {
    return 0;
  }
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) >> 6) != 2) {
      return 0;
    }
  }
  return length;
}

double timeStep(double duration) {
  for (double step : {0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 20.0, 30.0, 60.0, 120.0, 300.0, 600.0}) {
    // Takes the smallest step that needs at most 14 intervals. For 3 s, 0.2 would need 15, so the
    // step is 0.5 and the labels run 0, 0.5, ... 3.
    if (duration / step <= MAX_TIME_TICKS) {
      return step;
    }
  }
  return 1200.0;
}

// MIDI note number of hz: 69 = A4 = 440 Hz.
double midiOf(double hz) {
  return 69.0 + 12.0 * std::log2(hz / 440.0);
}

std::string noteOfMidi(int midi) {
  // The double modulo keeps the index within 0 to 11 for negative numbers too. 69 gives 69 % 12 =
  // 9, "A", and 69 / 12 - 1 = 4, hence "A4".
  return std::string(NOTE_NAMES[((midi % 12) + 12) % 12]) + std::to_string(midi / 12 - 1);
}

// Every how many semitones a note name is written, for a semitone of gap px.
int labelEvery(double gap) {
  // The steps divide 12, so the same notes are named in each octave. At 25 px a semitone every
  // note is named; at 8.3 px every fourth (33 px apart).
  for (int every : {1, 4, 6}) {
    if (gap * every >= MIN_LABEL_GAP) {
      return every;
    }
  }
  return 12;
}

// Text with a white halo, readable over lines and shading.
constexpr char HALO[] =
    "paint-order=\"stroke\" stroke=\"white\" stroke-width=\"3\" stroke-linejoin=\"round\"";

constexpr double LEGEND_Y = 62.0;    // the legend's first row (text baseline)
constexpr double LEGEND_ROW = 16.0;  // further rows

// The room a legend item takes: swatch, text (about 7 px a character at 12 px), gap.
double legendItemWidth(const std::string& text) {
  // An estimate from the byte count, used both for wrapping and for advancing, so that the two
  // agree. "average" takes 23 + 49 + 16 = 88 px.
  return 23.0 + 7.0 * static_cast<double>(text.size()) + 16.0;
}

// A legend item: a swatch and its text at x; returns the x after it.
double legendItem(std::string& svg, double x, double y, const std::string& colour, bool line,
                  const std::string& text, double opacity) {
  // The opacity applies to line swatches only; a rectangle has a fixed 0.45.
  if (line) {
    appendFormatted(
        svg,
        "<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\" stroke=\"%s\" stroke-opacity=\"%.2f\" "
        "stroke-width=\"3\"/>\n",
        x, y - 4, x + 18, y - 4, colour.c_str(), opacity);
  } else {
    appendFormatted(
        svg, "<rect x=\"%.0f\" y=\"%.0f\" width=\"18\" height=\"10\" fill=\"%s\" fill-opacity=\"0.45\"/>\n",
        x, y - 9, colour.c_str());
  }
  // Appended directly, because appendFormatted's cut at 511 bytes could drop the closing tag after
  // a long text.
  svg += "<text x=\"" + std::to_string(static_cast<int>(x + 23)) + "\" y=\"" +
         std::to_string(static_cast<int>(y)) + "\">" + escapedMarkup(text) + "</text>\n";
  return x + legendItemWidth(text);
}

}  // namespace

std::string noteName(double hz) {
  // Rounds to the nearest semitone: 450 Hz is 69.39, plus 0.5 and floored 69, "A4". Zero has no
  // logarithm, so hz must be above 0.
  return noteOfMidi(static_cast<int>(std::floor(midiOf(hz) + 0.5)));
}

std::string findingColour(const char* code) {
  for (const KindColour& kind : KIND_COLOURS) {
    if (std::strcmp(kind.code, code) == 0) {
      return kind.colour;
    }
  }
  uint32_t hash = 2166136261u;  // FNV-1a
  // The hash depends on the bytes of the code alone and wraps at 32 bits, so the choice is
  // repeatable. Two unlisted kinds can still share one of the six colours.
  for (const char* c = code; *c != '\0'; ++c) {
    hash = (hash ^ static_cast<unsigned char>(*c)) * 16777619u;
  }
  return OTHER_COLOURS[hash % (sizeof OTHER_COLOURS / sizeof OTHER_COLOURS[0])];
}

bool isWholeSampleFinding(const Finding& finding) {
  // buildPlot asks this twice: findings for which it is true become text beside the facts, the
  // others shaded spans. A new whole-sample kind has to be added here, or it is drawn as a
  // stretch.
  return std::strcmp(finding.code, CHECK_LOW_VOICED) == 0 ||
         std::strcmp(finding.code, CHECK_AVERAGE_RANGE) == 0;
}

void appendFormatted(std::string& out, const char* format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (length > 0) {
    // vsnprintf returns the length the full text would have had, which can exceed the buffer; the
    // minimum keeps the append within the 511 bytes actually written. A negative result, an
    // encoding error, appends nothing.
    out.append(text, std::min(static_cast<size_t>(length), sizeof text - 1));
  }
}

std::string escapedMarkup(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t length = utf8Length(text, i);
    const char c = text[i];
    // Tab and newline are below 0x20 and so also become '?'.
    if (length == 0 || (length == 1 && static_cast<unsigned char>(c) < 0x20)) {
      out += '?';
      i += length == 0 ? 1 : length;
      continue;
    }
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '"') {
      out += "&quot;";
    } else if (c == '\'') {
      out += "&#39;";
    } else {
      // Copies a multi-byte character whole. Its lead byte is 0x80 or above and so cannot match
      // the markup characters tested before.
      out.append(text, i, length);
    }
    i += length;
  }
  return out;
}

std::string buildPlot(const std::string& title, const std::vector<int16_t>& samples, int totalFrames,
                      int sampleRate, const FrequencyList& list, const std::vector<double>& secondEstimateHz,
                      const std::vector<Finding>& findings, const SampleAliases& aliases) {
  // totalFrames may be larger than the loaded vector; the clamp keeps the envelope loop's reads
  // inside it.
  const int frames = std::clamp(totalFrames, 0, static_cast<int>(samples.size()));
  // At least one FRAME_STEP long, so that xOf does not divide by zero for an empty sample.
  const double duration = std::max(static_cast<double>(frames), static_cast<double>(FRAME_STEP)) / sampleRate;
  const auto xOf = [&](double seconds) {
    // Times outside the sample stick to the panel's edges, which the alias markers rely on. In a 2
    // s sample, 0.5 s lies at 64 + 0.25 * 1072 = 332.
    return LEFT + std::clamp(seconds / duration, 0.0, 1.0) * INNER_WIDTH;
  };
  // The declared count is limited to the entries really present, and secondCount in turn to count,
  // so the loops below need no further bounds checks.
  const int count = std::min(list.count, static_cast<int>(list.frequencies.size()));
  const std::vector<double>& f = list.frequencies;
  const int secondCount = std::min(count, static_cast<int>(secondEstimateHz.size()));
  const auto entryX = [&](int i) { return xOf(static_cast<double>(i) * FRAME_STEP / sampleRate); };

  // The f0 range: both curves.
  double low = 0.0;
  double high = 0.0;
  // A low of 0.0 stands for "no voiced entry yet"; without that case the minimum would stay at 0
  // and the logarithms below would fail.
  const auto widen = [&](double hz) {
    if (hz > UNVOICED_HZ) {
      low = low == 0.0 ? hz : std::min(low, hz);
      high = std::max(high, hz);
    }
  };
  for (int i = 0; i < count; ++i) {
    widen(f[i]);
  }
  for (int i = 0; i < secondCount; ++i) {
    widen(secondEstimateHz[i]);
  }
  // With nothing voiced in either curve, a range of two octaves around A3 still gives a usable
  // axis.
  if (low == 0.0) {
    low = 110.0;
    high = 440.0;
  }
  low /= CURVE_MARGIN;
  high *= CURVE_MARGIN;
  // Widens around the geometric mean, which is the centre of a logarithmic axis. A steady 220 Hz
  // gives 207.5 to 233.2 after the margin, a ratio of 1.12, and so becomes 155.6 to 311.1 with the
  // curve at mid-height.
  if (high / low < MIN_SPAN) {
    const double middle = std::sqrt(high * low);
    low = middle / std::sqrt(MIN_SPAN);
    high = middle * std::sqrt(MIN_SPAN);
  }
  const double span = std::log2(high / low);
  // low maps to AXIS_Y and high to CURVE_TOP; span is about 1 octave or more, so the division
  // holds. Unlike xOf this does not clamp, so gridlines, Hz labels and the average are checked
  // against low and high before they are drawn.
  const auto yOf = [&](double hz) { return AXIS_Y - std::log2(hz / low) / span * CURVE_HEIGHT; };

  // The legend: the curves, then each finding kind with its count, in order of first appearance; rows wrap
  // at the plot's width.
  std::vector<std::pair<std::string, int>> kinds;
  // A vector searched linearly rather than a map, because the legend keeps the order of first
  // appearance.
  for (const Finding& finding : findings) {
    auto known =
        std::find_if(kinds.begin(), kinds.end(), [&](const auto& k) { return k.first == finding.code; });
    if (known == kinds.end()) {
      kinds.emplace_back(finding.code, 1);
    } else {
      ++known->second;
    }
  }
  // Kept in a string of its own until the header is written, as the header needs the height and
  // the height needs legendShift.
  std::string legend = "<g id=\"legend\">\n";
  double legendX = LEFT;
  double legendShift = 0.0;
  const auto addLegend = [&](const std::string& colour, bool line, const std::string& text, double opacity) {
    // An item wider than a whole row stays on the row it starts; without the first condition it
    // would leave an empty row above it.
    if (legendX > LEFT && legendX + legendItemWidth(text) > LEFT + INNER_WIDTH) {
      legendX = LEFT;
      legendShift += LEGEND_ROW;
    }
    legendX = legendItem(legend, legendX, LEGEND_Y + legendShift, colour, line, text, opacity);
  };
  addLegend(F0_COLOUR, true, "frequency list", 1.0);
  if (secondCount > 0) {
    addLegend(SECOND_COLOUR, true, "second estimate", 0.45);
  }
  if (list.average > UNVOICED_HZ) {
    addLegend(AVERAGE_COLOUR, true, "average", 1.0);
  }
  for (const auto& kind : kinds) {
    addLegend(findingColour(kind.first.c_str()), false, kind.first + " (" + std::to_string(kind.second) + ")",
              1.0);
  }
  legend += "</g>\n";

  const int aliasCount = static_cast<int>(aliases.entries.size());
  const int aliasRows = std::min(aliasCount, PLOT_MAX_ALIAS_ROWS);
  // The base height already holds one row. 20 aliases draw 16 rows plus the "more" line: 560 + 15
  // * 20 + 20 = 880, and 16 px for each extra legend row.
  const int height = PLOT_BASE_HEIGHT + std::max(0, aliasRows - 1) * PLOT_ALIAS_ROW_HEIGHT +
                     (aliasCount > aliasRows ? PLOT_ALIAS_ROW_HEIGHT : 0) + static_cast<int>(legendShift);

  std::string svg;
  svg.reserve(static_cast<size_t>(count) * 16 + 64 * 1024);
  appendFormatted(svg,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"%d\" height=\"%d\" "
                  "viewBox=\"0 0 %d %d\" font-family=\"sans-serif\" font-size=\"12\">\n",
                  PLOT_WIDTH, height, PLOT_WIDTH, height);
  appendFormatted(svg, "<rect width=\"%d\" height=\"%d\" fill=\"white\"/>\n", PLOT_WIDTH, height);
  svg += "<text id=\"title\" x=\"" + std::to_string(static_cast<int>(LEFT)) +
         "\" y=\"22\" font-size=\"16\" font-weight=\"bold\">" + escapedMarkup(title) + "</text>\n";

  // The line of facts.
  std::string facts;
  char number[160];
  // Uses the true frame count rather than duration, so an empty sample reads 0.000 s.
  std::snprintf(number, sizeof number, "%d Hz, %.3f s, %d entries", sampleRate,
                static_cast<double>(frames) / sampleRate, count);
  facts = number;
  if (list.average > UNVOICED_HZ) {
    std::snprintf(number, sizeof number, ", average %.1f Hz (%s)", list.average,
                  noteName(list.average).c_str());
    facts += number;
  } else {
    facts += ", nothing voiced";
  }
  if (!aliases.otoFound) {
    facts += "; no oto.ini";
  } else {
    facts += "; oto.ini: " + std::to_string(aliasCount) + (aliasCount == 1 ? " alias" : " aliases");
    if (aliases.otoMalformed > 0) {
      facts += ", " + std::to_string(aliases.otoMalformed) +
               (aliases.otoMalformed == 1 ? " malformed line skipped" : " malformed lines skipped");
    }
  }
  appendFormatted(svg, "<text id=\"facts\" x=\"%.0f\" y=\"42\" fill=\"#444\">", LEFT);
  svg += escapedMarkup(facts) + "</text>\n";
  std::string wholeSample;
  for (const Finding& finding : findings) {
    if (isWholeSampleFinding(finding)) {
      wholeSample += wholeSample.empty() ? "" : "; ";
      wholeSample += std::string(finding.code) + ": " + finding.detail;
    }
  }
  if (!wholeSample.empty()) {
    appendFormatted(svg,
                    "<text id=\"sample-findings\" x=\"%.0f\" y=\"42\" fill=\"#c00\" text-anchor=\"end\">",
                    LEFT + INNER_WIDTH);
    svg += escapedMarkup(wholeSample) + "</text>\n";
  }

  // Stays outside the translated group, because its own y values already include legendShift.
  svg += legend;
  // Everything below the legend moves down by its extra rows.
  appendFormatted(svg, "<g transform=\"translate(0 %.0f)\">\n", legendShift);

  // The waveform envelope: the maxima left to right, then the minima back.
  std::vector<int> highest(PLOT_ENVELOPE_COLUMNS, 0);
  std::vector<int> lowest(PLOT_ENVELOPE_COLUMNS, 0);
  for (int column = 0; column < PLOT_ENVELOPE_COLUMNS; ++column) {
    // Computed in 64 bits: 2 million frames times 1080 columns already exceeds a 32-bit int.
    const long long first = static_cast<long long>(frames) * column / PLOT_ENVELOPE_COLUMNS;
    // Each column covers at least one frame. With 540 frames, columns 0 and 1 both show frame 0
    // rather than every other column being blank; the loop's k < frames covers an empty sample.
    const long long last =
        std::max(first + 1, static_cast<long long>(frames) * (column + 1) / PLOT_ENVELOPE_COLUMNS);
    for (long long k = first; k < last && k < frames; ++k) {
      highest[column] = std::max(highest[column], static_cast<int>(samples[k]));
      lowest[column] = std::min(lowest[column], static_cast<int>(samples[k]));
    }
  }
  const double middle = ENVELOPE_TOP + ENVELOPE_HEIGHT / 2;
  // Full scale fills half the panel: level 0 lies at y = 129 and -32768 at 184, the lower edge.
  const auto yOfLevel = [&](int level) { return middle - level / 32768.0 * (ENVELOPE_HEIGHT / 2); };
  appendFormatted(
      svg, "<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" stroke=\"#ccc\"/>\n",
      LEFT, ENVELOPE_TOP, INNER_WIDTH, ENVELOPE_HEIGHT);
  svg += "<path id=\"envelope\" fill=\"#4a7ab0\" stroke=\"none\" d=\"";
  for (int column = 0; column < PLOT_ENVELOPE_COLUMNS; ++column) {
    appendFormatted(svg, "%c%.1f %.1f", column == 0 ? 'M' : 'L',
                    LEFT + (column + 0.5) * INNER_WIDTH / PLOT_ENVELOPE_COLUMNS, yOfLevel(highest[column]));
  }
  for (int column = PLOT_ENVELOPE_COLUMNS - 1; column >= 0; --column) {
    appendFormatted(svg, "L%.1f %.1f", LEFT + (column + 0.5) * INNER_WIDTH / PLOT_ENVELOPE_COLUMNS,
                    yOfLevel(std::min(lowest[column], highest[column] - 1)));
  }
  svg += "Z\"/>\n";

  // The findings of stretches, shaded under everything of the curve panel, with a strip of full colour at
  // its top and the detail as a tooltip.
  svg += "<g id=\"findings\">\n";
  const double entrySeconds = static_cast<double>(FRAME_STEP) / sampleRate;
  for (const Finding& finding : findings) {
    if (isWholeSampleFinding(finding)) {
      continue;
    }
    const double x0 = xOf(finding.seconds);
    // One entry's length is added to the end, so a finding that starts and ends at the same entry
    // covers that entry. An end before the start counts as equal to the start.
    const double x1 = std::max(xOf(std::max(finding.endSeconds, finding.seconds) + entrySeconds), x0);
    const double width = std::max(x1 - x0, MIN_SPAN_WIDTH);
    const std::string colour = findingColour(finding.code);
    appendFormatted(svg, "<g class=\"finding\" data-kind=\"%s\"><title>", finding.code);
    char when[96];
    std::snprintf(when, sizeof when, " %.3f-%.3f s: ", finding.seconds,
                  std::max(finding.endSeconds, finding.seconds));
    svg += escapedMarkup(std::string(finding.code) + when + finding.detail) + "</title>";
    // Three rectangles: the shaded span over the curve panel, the strip at its top, and a thinner
    // strip along the lower edge of the envelope, so that the place is marked on the waveform as
    // well.
    appendFormatted(
        svg,
        "<rect x=\"%.1f\" y=\"%.0f\" width=\"%.1f\" height=\"%.0f\" fill=\"%s\" fill-opacity=\"0.2\"/>"
        "<rect x=\"%.1f\" y=\"%.0f\" width=\"%.1f\" height=\"6\" fill=\"%s\"/>"
        "<rect x=\"%.1f\" y=\"%.0f\" width=\"%.1f\" height=\"4\" fill=\"%s\"/></g>\n",
        x0, CURVE_TOP, width, CURVE_HEIGHT, colour.c_str(), x0, CURVE_TOP, width, colour.c_str(), x0,
        ENVELOPE_TOP + ENVELOPE_HEIGHT - 4, width, colour.c_str());
  }
  svg += "</g>\n";

  // The f0 axis: a gridline at every semitone in range (C darker), names at the left, Hz at the right.
  appendFormatted(
      svg, "<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" stroke=\"#999\"/>\n",
      LEFT, CURVE_TOP, INNER_WIDTH, CURVE_HEIGHT);
  // The small tolerance keeps a note that falls exactly on the range's edge despite rounding. The
  // default range, 103.8 to 466.4 Hz, is 43.99 to 70.01 and gives notes 44 to 70.
  const int lowestNote = static_cast<int>(std::ceil(midiOf(low) - 1e-9));
  const int highestNote = static_cast<int>(std::floor(midiOf(high) + 1e-9));
  // The default range spans 26 semitones, 11.5 px each, which is below MIN_LABEL_GAP, so every
  // fourth note is named.
  const int every = labelEvery(CURVE_HEIGHT / (span * 12.0));
  // Lines and names are collected in one loop but in two strings, so that each group can carry its
  // shared attributes.
  std::string grid = "<g id=\"notes\" stroke-width=\"1\">\n";
  std::string labels = "<g id=\"note-labels\" text-anchor=\"end\">\n";
  for (int midi = lowestNote; midi <= highestNote; ++midi) {
    const double y = yOf(440.0 * std::exp2((midi - 69) / 12.0));
    const int pitchClass = ((midi % 12) + 12) % 12;
    appendFormatted(grid, "<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"%s\"/>\n", LEFT, y,
                    LEFT + INNER_WIDTH, y, pitchClass == 0 ? "#b8b8b8" : "#ececec");
    // Counted from C: a step of 4 leaves pitch classes 0, 4 and 8.
    if (pitchClass % every == 0) {
      appendFormatted(labels, "<text class=\"note\" x=\"%.0f\" y=\"%.1f\"%s>%s</text>\n", LEFT - 6, y + 4,
                      pitchClass == 0 ? " font-weight=\"bold\"" : "", noteOfMidi(midi).c_str());
    }
  }
  svg += grid + "</g>\n" + labels + "</g>\n";
  svg += "<g id=\"hz-scale\">\n";
  appendFormatted(svg, "<text x=\"%.0f\" y=\"%.0f\" fill=\"#444\">Hz</text>\n", LEFT + INNER_WIDTH + 8,
                  CURVE_TOP - 6);
  // Round values first, then the others where they leave room.
  std::vector<double> placed;
  for (const std::initializer_list<double>& tier :
       {std::initializer_list<double>{50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0},
        std::initializer_list<double>{60.0, 70.0, 80.0, 150.0, 300.0, 400.0, 700.0, 1500.0, 3000.0, 4000.0},
        std::initializer_list<double>{40.0, 90.0, 120.0, 250.0, 350.0, 450.0, 600.0, 800.0, 900.0, 1200.0,
                                      2500.0},
        std::initializer_list<double>{110.0, 130.0, 140.0, 160.0, 170.0, 180.0, 190.0, 220.0, 240.0, 260.0,
                                      280.0}}) {
    for (const double hz : tier) {
      const double y = yOf(hz);
      // In the default range 120 Hz is placed in the third tier, so 110 Hz, about 17 px below it,
      // is left out in the last.
      const bool crowded = std::any_of(placed.begin(), placed.end(),
                                       [&](double other) { return std::fabs(other - y) < MIN_HZ_LABEL_GAP; });
      if (hz < low || hz > high || crowded) {
        continue;
      }
      placed.push_back(y);
      appendFormatted(svg,
                      "<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"#777\"/>"
                      "<text class=\"hz\" x=\"%.0f\" y=\"%.1f\">%.0f</text>\n",
                      LEFT + INNER_WIDTH, y, LEFT + INNER_WIDTH + 5, y, LEFT + INNER_WIDTH + 8, y + 4, hz);
    }
  }
  svg += "</g>\n";

  // Time along the bottom.
  const double step = timeStep(duration);
  svg += "<g id=\"time-axis\">\n";
  // Multiplying the tick number avoids the drift of repeated addition, and the tolerance keeps a
  // last tick that falls exactly on the end.
  for (int tick = 0; tick * step <= duration + 1e-9; ++tick) {
    const double x = xOf(tick * step);
    appendFormatted(svg, "<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\" stroke=\"#999\"/>\n", x,
                    AXIS_Y, x, AXIS_Y + 5);
    appendFormatted(svg, "<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"middle\">%g</text>\n", x, AXIS_Y + 18,
                    tick * step);
  }
  appendFormatted(svg, "<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\">time [s]</text>\n",
                  LEFT + INNER_WIDTH, AXIS_Y + 32);
  svg += "</g>\n";

  // The second estimate, faint and wide behind the list's curve.
  const auto appendCurve = [&](const std::vector<double>& values, int n) {
    for (int i = 0; i < n; ++i) {
      if (values[i] <= UNVOICED_HZ) {
        continue;
      }
      // The first entry or one after an unvoiced entry starts a subpath with M, the others
      // continue with L. For 0, 220, 221, 0, 230 the path is M L, then M h0.5.
      const bool opens = i == 0 || values[i - 1] <= UNVOICED_HZ;
      appendFormatted(svg, "%c%.1f %.1f", opens ? 'M' : 'L', entryX(i), yOf(values[i]));
      if (opens && (i + 1 >= n || values[i + 1] <= UNVOICED_HZ)) {
        // A subpath of a lone M draws nothing; the short stroke with the round line cap gives it a
        // visible mark.
        svg += "h0.5";  // a lone voiced entry stays visible as a dot
      }
    }
  };
  if (secondCount > 0) {
    appendFormatted(
        svg,
        "<path id=\"second-estimate\" fill=\"none\" stroke=\"%s\" stroke-opacity=\"0.45\" stroke-width=\"4\" "
        "stroke-linejoin=\"round\" stroke-linecap=\"round\" d=\"",
        SECOND_COLOUR);
    appendCurve(secondEstimateHz, secondCount);
    svg += "\"/>\n";
  }

  // The axis range comes from the curves alone, so the average can lie outside it. The line is
  // then left out, while the facts still state the value.
  if (list.average > UNVOICED_HZ && list.average >= low && list.average <= high) {
    const double y = yOf(list.average);
    appendFormatted(svg,
                    "<g id=\"average\"><line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"%s\" "
                    "stroke-width=\"1.5\" stroke-dasharray=\"8 5\"/>",
                    LEFT, y, LEFT + INNER_WIDTH, y, AVERAGE_COLOUR);
    appendFormatted(
        svg,
        "<text x=\"%.0f\" y=\"%.1f\" fill=\"%s\" font-weight=\"bold\" %s>average %.1f Hz (%s)</text></g>\n",
        LEFT + 6, y - 5, AVERAGE_COLOUR, HALO, list.average, noteName(list.average).c_str());
  }

  // The curve: voiced entries joined, a new subpath after every unvoiced gap.
  appendFormatted(
      svg,
      "<path id=\"f0\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.8\" stroke-linejoin=\"round\" "
      "stroke-linecap=\"round\" d=\"",
      F0_COLOUR);
  appendCurve(f, count);
  svg += "\"/>\n";

  // The aliases: each a row below the time axis, its preutterance also through the panels above.
  svg += "<g id=\"aliases\">\n";
  if (aliasCount == 0) {
    appendFormatted(svg, "<text x=\"%.0f\" y=\"%.0f\" fill=\"#777\">%s</text>\n", LEFT, ALIAS_TOP + 11,
                    aliases.otoFound ? "no alias of this file in oto.ini" : "no oto.ini beside this sample");
  }
  for (int row = 0; row < aliasRows; ++row) {
    const OtoEntry& alias = aliases.entries[row];
    const double top = ALIAS_TOP + row * PLOT_ALIAS_ROW_HEIGHT;
    // The fixed part, preutterance and overlap count from the offset, in milliseconds; the cutoff
    // has its own rule by sign.
    const double offset = alias.offsetMs / 1000.0;
    const double fixedEnd = offset + alias.consonantMs / 1000.0;
    // A negative cutoff is a length from the offset, others count back from the end. With an
    // offset of 100 ms, -400 ends at 0.5 s; 200 in a 2 s sample ends at 1.8 s.
    const double cutoff =
        alias.cutoffMs < 0.0 ? offset - alias.cutoffMs / 1000.0 : duration - alias.cutoffMs / 1000.0;
    const double preutterance = offset + alias.preutteranceMs / 1000.0;
    const double overlap = offset + alias.overlapMs / 1000.0;
    svg += "<g class=\"alias\"><title>" + escapedMarkup(alias.alias) + "</title>";
    appendFormatted(svg, "<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"#f4f4f4\"/>",
                    LEFT, top, INNER_WIDTH, ALIAS_BAR);
    // Before the offset and after the cutoff: not used.
    appendFormatted(svg, "<rect x=\"%.0f\" y=\"%.0f\" width=\"%.1f\" height=\"%.0f\" fill=\"#8aa0c0\"/>",
                    LEFT, top, xOf(offset) - LEFT, ALIAS_BAR);
    appendFormatted(svg, "<rect x=\"%.1f\" y=\"%.0f\" width=\"%.1f\" height=\"%.0f\" fill=\"#8aa0c0\"/>",
                    xOf(cutoff), top, LEFT + INNER_WIDTH - xOf(cutoff), ALIAS_BAR);
    // The fixed part.
    appendFormatted(svg, "<rect x=\"%.1f\" y=\"%.0f\" width=\"%.1f\" height=\"%.0f\" fill=\"#f0a0b8\"/>",
                    xOf(offset), top, std::max(0.0, xOf(fixedEnd) - xOf(offset)), ALIAS_BAR);
    appendFormatted(
        svg,
        "<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\" stroke=\"#20a020\" stroke-width=\"2\"/>"
        "<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\" stroke=\"#e00000\" stroke-width=\"2\"/>",
        xOf(overlap), top - 1, xOf(overlap), top + ALIAS_BAR + 1, xOf(preutterance), top - 1,
        xOf(preutterance), top + ALIAS_BAR + 1);
    appendFormatted(svg, "<text class=\"alias-text\" x=\"%.1f\" y=\"%.0f\" %s>", xOf(preutterance) + 4,
                    top + 11, HALO);
    svg += escapedMarkup(alias.alias) + "</text>";
    appendFormatted(
        svg,
        "<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\" stroke=\"#e00000\" stroke-opacity=\"0.35\" "
        "stroke-dasharray=\"3 3\"/></g>\n",
        xOf(preutterance), ENVELOPE_TOP, xOf(preutterance), AXIS_Y);
  }
  if (aliasCount > aliasRows) {
    // Takes the place of the next row, for which the height above reserved room: after 16 rows the
    // baseline is at 540 + 320 + 11 = 871 of 880.
    appendFormatted(svg, "<text x=\"%.0f\" y=\"%.0f\" fill=\"#777\">and %d more aliases</text>\n", LEFT,
                    ALIAS_TOP + aliasRows * PLOT_ALIAS_ROW_HEIGHT + 11, aliasCount - aliasRows);
  }
  // Closes the aliases, then the translated group, then the document.
  svg += "</g>\n</g>\n</svg>\n";
  return svg;
}

bool writeTextFile(const std::string& path, const std::string& text, FileFailure& failure) {
  // Passing an error_code keeps create_directories from throwing filesystem_error; the result
  // returned comes from the PendingFile calls alone.
  std::error_code error;
  const size_t slash = path.find_last_of('/');
  // A bare file name has no folder to create, and a slash at position 0 means the root, which
  // exists.
  if (slash != std::string::npos && slash > 0) {
    const std::string folder = path.substr(0, slash);
#ifdef _WIN32
    // On Windows a path built from plain char is read in the system's code page; char8_t marks the
    // bytes as UTF-8, so that folder names with other characters come out right.
    std::filesystem::create_directories(
        std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(folder.data()), folder.size())),
        error);
#else
    std::filesystem::create_directories(folder, error);
#endif
  }
  PendingFile pending;
  if (!beginPendingFile(pending, path.c_str())) {
    failure = pending.failure;
    return false;
  }
  std::fwrite(text.data(), 1, text.size(), pending.file);
  // The content is to appear under path only with this step, so it must come after the write.
  // failure is set only when beginning or committing fails.
  if (!commitPendingFile(pending, path.c_str())) {
    failure = pending.failure;
    return false;
  }
  return true;
}
