/*
 * Draws one sample as an SVG held in a string, and separately writes a text to disk. buildPlot
 * first derives its mappings from time to x and from frequency to y, then adds the layers in
 * painting order, so that later ones lie on top: envelope, note grid, time axis, average, f0
 * curve, finding marks. Numbers are formatted through append, while names and finding texts go
 * through escaped. buildPlot touches no file; writeTextFile creates the folders and replaces the
 * target through a PendingFile.
 */
#include "tools/frq/svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "tools/frq/list_check.h"

namespace {

// Layout [px].
constexpr double LEFT = 60.0;
constexpr double RIGHT = 20.0;
constexpr double INNER_WIDTH = PLOT_WIDTH - LEFT - RIGHT;
constexpr double ENVELOPE_TOP = 50.0;
constexpr double ENVELOPE_HEIGHT = 130.0;
constexpr double CURVE_TOP = 205.0;
constexpr double CURVE_HEIGHT = 300.0;
constexpr double AXIS_Y = CURVE_TOP + CURVE_HEIGHT;
constexpr double CURVE_MARGIN = 1.06;  // room above and below the curve's extremes (a semitone)
constexpr double MIN_SPAN = 2.0;       // the f0 axis spans at least an octave
constexpr int MAX_TIME_TICKS = 14;

// The attribute lets the compiler check the arguments against the format. It needs a declaration
// of its own because GCC does not accept it in this place on a definition.
void append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats into a fixed buffer, so a piece is cut at 511 bytes. Text of unbounded length, such as
// titles and finding details, is therefore added to the string directly.
void append(std::string& out, const char* format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (length > 0) {
    // vsnprintf returns the length the full text would have had, which can exceed what the buffer
    // holds.
    out.append(text, std::min(static_cast<size_t>(length), sizeof text - 1));
  }
}

// Length of the valid UTF-8 sequence at text[i], or 0.
size_t utf8Length(const std::string& text, size_t i) {
  // Plain char may be signed; without the cast the shifts below would work on negative values.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  // The leading bits give the length: 0xE3, the first byte of many Japanese characters, shifted
  // right by 4 is 14, so three bytes.
  const size_t length = lead < 0x80         ? 1
                        : (lead >> 5) == 6  ? 2
                        : (lead >> 4) == 14 ? 3
                        : (lead >> 3) == 30 ? 4
                                            : 0;
  // Also rejects a sequence cut off by the end of the text, which keeps the loop below within
  // bounds.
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

// text as XML character data: markup characters escaped, control characters and bytes that are not UTF-8
// (a name on a system that does not keep names in UTF-8) as '?'.
std::string escaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t length = utf8Length(text, i);
    const char c = text[i];
    // After an invalid byte the scan moves on by one byte only, so a readable character right
    // behind it survives. Tabs and line breaks count as control characters here.
    if (length == 0 || (length == 1 && static_cast<unsigned char>(c) < 0x20)) {
      out += '?';
      i += length == 0 ? 1 : length;
      continue;
    }
    // Comparing the first byte is enough: the lead byte of a longer sequence is at least 0xC0 and
    // cannot equal a markup character.
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '"') {
      out += "&quot;";
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  return out;
}

// The smallest listed step that divides the duration into at most MAX_TIME_TICKS intervals. For 3
// s, 0.2 would give 15 intervals, so the step is 0.5 with 6. Beyond 8400 s the fallback of 1200
// applies.
double timeStep(double duration) {
  for (double step : {0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 20.0, 30.0, 60.0, 120.0, 300.0, 600.0}) {
    if (duration / step <= MAX_TIME_TICKS) {
      return step;
    }
  }
  return 1200.0;
}

}  // namespace

std::string buildPlot(const std::string& title, const std::vector<int16_t>& samples, int totalFrames,
                      int sampleRate, const FrequencyList& list, const ScaleTable& scale,
                      const std::vector<Finding>& findings) {
  (void)scale;
  // A frame count larger than what was loaded is cut, since the envelope loop indexes samples with
  // it.
  const int frames = std::clamp(totalFrames, 0, static_cast<int>(samples.size()));
  // At least one frame step long, so that an empty sample does not make xOf divide by zero.
  const double duration = std::max(static_cast<double>(frames), static_cast<double>(FRAME_STEP)) / sampleRate;
  const auto xOf = [&](double seconds) { return LEFT + seconds / duration * INNER_WIDTH; };
  const int count = std::min(list.count, static_cast<int>(list.frequencies.size()));
  const std::vector<double>& f = list.frequencies;

  // 0.0 stands for "no voiced entry yet"; a voiced entry lies above UNVOICED_HZ and cannot be
  // mistaken for it.
  double low = 0.0;
  double high = 0.0;
  for (int i = 0; i < count; ++i) {
    if (f[i] > UNVOICED_HZ) {
      low = low == 0.0 ? f[i] : std::min(low, f[i]);
      high = std::max(high, f[i]);
    }
  }
  // Without a voiced entry the axis still needs a range, or the logarithms below would have
  // nothing to work on.
  if (low == 0.0) {
    low = 110.0;
    high = 440.0;
  }
  low /= CURVE_MARGIN;
  high *= CURVE_MARGIN;
  // Widens around the geometric mean, which is the middle on a logarithmic axis. A steady 220 Hz
  // gives 207.5 to 233.2 Hz after the margin and ends up as 155.6 to 311.1 Hz.
  if (high / low < MIN_SPAN) {
    const double middle = std::sqrt(high * low);
    low = middle / std::sqrt(MIN_SPAN);
    high = middle * std::sqrt(MIN_SPAN);
  }
  const double span = std::log2(high / low);
  // SVG's y grows downwards, so low sits at AXIS_Y (505) and high at CURVE_TOP (205). An octave
  // takes the same height anywhere on the axis.
  const auto yOf = [&](double hz) { return AXIS_Y - std::log2(hz / low) / span * CURVE_HEIGHT; };

  std::string svg;
  svg.reserve(static_cast<size_t>(count) * 16 + 64 * 1024);
  append(svg,
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"%d\" height=\"%d\" "
         "viewBox=\"0 0 %d %d\" font-family=\"sans-serif\" font-size=\"12\">\n",
         PLOT_WIDTH, PLOT_HEIGHT, PLOT_WIDTH, PLOT_HEIGHT);
  append(svg, "<rect width=\"%d\" height=\"%d\" fill=\"white\"/>\n", PLOT_WIDTH, PLOT_HEIGHT);
  svg += "<text id=\"title\" x=\"" + std::to_string(static_cast<int>(LEFT)) +
         "\" y=\"22\" font-size=\"15\">" + escaped(title) + "</text>\n";
  std::string sampleFindings;
  // These two reasons concern the whole sample and go into the header; the jump and short-run
  // findings are marked on the curve further down.
  for (const Finding& finding : findings) {
    if (std::strcmp(finding.code, CHECK_LOW_VOICED) == 0 ||
        std::strcmp(finding.code, CHECK_AVERAGE_RANGE) == 0) {
      sampleFindings += sampleFindings.empty() ? "" : "; ";
      sampleFindings += std::string(finding.code) + ": " + finding.detail;
    }
  }
  append(svg, "<text x=\"%.0f\" y=\"40\" fill=\"#555\">%d Hz, %.3f s, %d entries, average %.2f Hz</text>\n",
         LEFT, sampleRate, static_cast<double>(frames) / sampleRate, count, list.average);
  if (!sampleFindings.empty()) {
    svg += "<text id=\"sample-findings\" x=\"500\" y=\"40\" fill=\"#c00\">" + escaped(sampleFindings) +
           "</text>\n";
  }

  // The waveform envelope: the maxima left to right, then the minima back.
  std::vector<int> highest(PLOT_ENVELOPE_COLUMNS, 0);
  // Both extremes start at 0, so the filled shape reaches the zero line even in a column whose
  // samples share one sign.
  std::vector<int> lowest(PLOT_ENVELOPE_COLUMNS, 0);
  for (int column = 0; column < PLOT_ENVELOPE_COLUMNS; ++column) {
    // In 32 bits the product would overflow from about 1.99 million frames, some 45 s at 44100 Hz.
    const long long first = static_cast<long long>(frames) * column / PLOT_ENVELOPE_COLUMNS;
    // Each column covers at least one frame. With 540 frames, columns 0 and 1 both show frame 0
    // instead of leaving a gap.
    const long long last =
        std::max(first + 1, static_cast<long long>(frames) * (column + 1) / PLOT_ENVELOPE_COLUMNS);
    for (long long k = first; k < last && k < frames; ++k) {
      highest[column] = std::max(highest[column], static_cast<int>(samples[k]));
      lowest[column] = std::min(lowest[column], static_cast<int>(samples[k]));
    }
  }
  const double middle = ENVELOPE_TOP + ENVELOPE_HEIGHT / 2;
  // Full scale fills half the box: level 16384 lies 32.5 px above the middle line at 115, and
  // -32768 on the lower edge at 180.
  const auto yOfLevel = [&](int level) { return middle - level / 32768.0 * (ENVELOPE_HEIGHT / 2); };
  append(svg, "<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" stroke=\"#ccc\"/>\n",
         LEFT, ENVELOPE_TOP, INNER_WIDTH, ENVELOPE_HEIGHT);
  svg += "<path id=\"envelope\" fill=\"#4a7ab0\" stroke=\"none\" d=\"";
  for (int column = 0; column < PLOT_ENVELOPE_COLUMNS; ++column) {
    append(svg, "%c%.1f %.1f", column == 0 ? 'M' : 'L',
           LEFT + (column + 0.5) * INNER_WIDTH / PLOT_ENVELOPE_COLUMNS, yOfLevel(highest[column]));
  }
  for (int column = PLOT_ENVELOPE_COLUMNS - 1; column >= 0; --column) {
    append(svg, "L%.1f %.1f", LEFT + (column + 0.5) * INNER_WIDTH / PLOT_ENVELOPE_COLUMNS,
           yOfLevel(std::min(lowest[column], highest[column] - 1)));
  }
  svg += "Z\"/>\n";

  // The f0 axis: a line and a label at every A and C in range (semitone k above A1 = 55 Hz).
  append(svg, "<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" stroke=\"#999\"/>\n",
         LEFT, CURVE_TOP, INNER_WIDTH, CURVE_HEIGHT);
  svg += "<g id=\"notes\" stroke=\"#e4e4e4\">\n";
  // Labels are collected apart and put into a group of their own, because text inside the notes
  // group would inherit its stroke colour.
  std::string labels;
  for (int k = -24; k <= 120; ++k) {
    // The remainder of a negative number is negative in C++: k = -9 gives -9, which the added 12
    // turns into 3, a C.
    const int pitchClass = ((k % 12) + 12) % 12;
    if (pitchClass != 0 && pitchClass != 3) {
      continue;
    }
    const double hz = UNVOICED_HZ * std::exp2(k / 12.0);
    if (hz < low || hz > high) {
      continue;
    }
    // Octave numbers change at C, so the C above A1 is C2: k = 3 gives 2. Subtracting the class
    // first leaves a multiple of 12, so the division is exact below A1 too: k = -9 gives C1.
    const int octave = pitchClass == 0 ? 1 + (k - pitchClass) / 12 : 2 + (k - pitchClass) / 12;
    const double y = yOf(hz);
    append(svg, "<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\"/>\n", LEFT, y, LEFT + INNER_WIDTH, y);
    append(labels, "<text class=\"note\" x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\">%c%d</text>\n", LEFT - 6,
           y + 4, pitchClass == 0 ? 'A' : 'C', octave);
  }
  svg += "</g>\n<g id=\"note-labels\">\n" + labels + "</g>\n";

  // Time along the bottom.
  const double step = timeStep(duration);
  svg += "<g id=\"time-axis\">\n";
  // Multiplying avoids the error that repeated adding would build up. The tolerance keeps a tick
  // that falls on the very end: 3 * 0.1 comes out slightly above 0.3.
  for (int tick = 0; tick * step <= duration + 1e-9; ++tick) {
    const double x = xOf(tick * step);
    append(svg, "<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\" stroke=\"#999\"/>\n", x, AXIS_Y, x,
           AXIS_Y + 5);
    append(svg, "<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"middle\">%g</text>\n", x, AXIS_Y + 18,
           tick * step);
  }
  append(svg, "<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\">time [s]</text>\n", LEFT + INNER_WIDTH,
         AXIS_Y + 36);
  svg += "</g>\n";

  // An average outside the axis would be drawn outside the frame, so it gets no line; its value
  // still stands in the header.
  if (list.average > UNVOICED_HZ && list.average >= low && list.average <= high) {
    const double y = yOf(list.average);
    append(svg,
           "<line id=\"average\" x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"#2a2\" "
           "stroke-dasharray=\"6 4\"/>\n",
           LEFT, y, LEFT + INNER_WIDTH, y);
    append(svg, "<text x=\"%.0f\" y=\"%.1f\" fill=\"#2a2\" text-anchor=\"end\">average %.1f Hz</text>\n",
           LEFT + INNER_WIDTH - 4, y - 4, list.average);
  }

  // The curve: voiced entries joined, a new subpath after every unvoiced gap.
  const auto entryX = [&](int i) { return xOf(static_cast<double>(i) * FRAME_STEP / sampleRate); };
  svg +=
      "<path id=\"f0\" fill=\"none\" stroke=\"#d05000\" stroke-width=\"1.6\" stroke-linejoin=\"round\" "
      "stroke-linecap=\"round\" d=\"";
  for (int i = 0; i < count; ++i) {
    if (f[i] <= UNVOICED_HZ) {
      continue;
    }
    // Starting a subpath after a gap keeps the curve from being drawn across unvoiced entries.
    const bool opens = i == 0 || f[i - 1] <= UNVOICED_HZ;
    append(svg, "%c%.1f %.1f", opens ? 'M' : 'L', entryX(i), yOf(f[i]));
    if (opens && (i + 1 >= count || f[i + 1] <= UNVOICED_HZ)) {
      svg += "h0.5";  // a lone voiced entry stays visible as a dot
    }
  }
  svg += "\"/>\n<g id=\"findings\" fill=\"none\" stroke=\"#e00\" stroke-width=\"1.5\">\n";
  for (const Finding& finding : findings) {
    if (std::strcmp(finding.code, CHECK_OCTAVE_JUMP) != 0 &&
        std::strcmp(finding.code, CHECK_SHORT_RUN) != 0) {
      continue;
    }
    // With an empty list count - 1 would be -1, and std::clamp requires an upper bound not below
    // the lower one.
    const int i = std::clamp(finding.frame, 0, std::max(count - 1, 0));
    // A mark without a voiced entry to sit on goes to the middle of the plot's height.
    const double y = count > 0 && f[i] > UNVOICED_HZ ? yOf(f[i]) : CURVE_TOP + CURVE_HEIGHT / 2;
    append(svg, "<circle class=\"finding\" cx=\"%.1f\" cy=\"%.1f\" r=\"6\"><title>", entryX(i), y);
    // Viewers that support it show the title child as a tooltip over the circle.
    svg += escaped(std::string(finding.code) + ": " + finding.detail) + "</title></circle>\n";
  }
  svg += "</g>\n</svg>\n";
  return svg;
}

bool writeTextFile(const std::string& path, const std::string& text, FileFailure& failure) {
  std::error_code error;
  const size_t slash = path.find_last_of('/');
  // A bare file name, or a file directly under the root, has no folder to create.
  if (slash != std::string::npos && slash > 0) {
    const std::string folder = path.substr(0, slash);
#ifdef _WIN32
    // Going through char8_t makes the path read the bytes as UTF-8; plain char would be taken in
    // the system's code page.
    std::filesystem::create_directories(
        std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(folder.data()), folder.size())),
        error);
#else
    // The error_code overload does not throw when a folder cannot be made. Success or failure is
    // decided by the two PendingFile steps below.
    std::filesystem::create_directories(folder, error);
#endif
  }
  PendingFile pending;
  if (!beginPendingFile(pending, path.c_str())) {
    failure = pending.failure;
    return false;
  }
  std::fwrite(text.data(), 1, text.size(), pending.file);
  if (!commitPendingFile(pending, path.c_str())) {
    failure = pending.failure;
    return false;
  }
  return true;
}
