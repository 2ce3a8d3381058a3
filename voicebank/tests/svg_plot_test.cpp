// The plot's parts a voicebank maker reads: the note and Hz axes, the aliases, the findings, the second
// estimate. Positions are read back from the SVG and held to the times and frequencies drawn.
#include "voicebank/svg_plot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "voicebank/list_check.h"

namespace {

// The tests feed a made-up one-second sample and frequency list to buildPlot through plotOf, then
// search the returned SVG text with regular expressions. The helper part cuts out one group, all
// and numbers collect values from it in document order, and aliasesDrawn turns pixels back into
// seconds. A search that matches nothing gives an empty vector, so size assertions stand ahead of
// many indexed reads. The tests share only these helpers and can run in any order. Several
// expectations rest on a plot area that starts at x = 64 and is 1072 px wide, so a change of
// layout has to be carried into those numbers.
constexpr int RATE = 25600;  // 100 entries per second

// A list of entries at 10 ms each, its average the middle of the voiced values.
FrequencyList listOf(const std::vector<double>& entries) {
  // The vector ends up one longer than count, because the last entry is stored twice. entries must
  // not be empty, since back() is read. The average is 220 Hz whatever the entries are.
  FrequencyList list;
  list.count = static_cast<int>(entries.size());
  list.frequencies = entries;
  list.frequencies.push_back(entries.back());
  list.average = 220.0;
  return list;
}

// A glide from low to high [Hz] over one second.
std::vector<double> glide(double low, double high) {
  // 101 entries put both ends in the list: i = 0 gives low and i = 100 gives high. The steps are
  // equal in ratio, not in Hz, so the curve is straight on a note axis: from 200 to 800 Hz, entry
  // 50 is 400 Hz.
  std::vector<double> entries(101);
  for (int i = 0; i <= 100; ++i) {
    entries[i] = low * std::pow(high / low, i / 100.0);
  }
  return entries;
}

std::string plotOf(const FrequencyList& list, const std::vector<double>& second = {},
                   const std::vector<Finding>& findings = {}, const SampleAliases& aliases = {}) {
  // RATE samples at RATE per second make the plot exactly one second long, which lets the tests
  // read a time directly as a share of the width. The constant level 1000 only gives the waveform
  // something to draw.
  const std::vector<int16_t> samples(RATE, 1000);
  return buildPlot("a.wav", samples, RATE, RATE, list, second, findings, aliases);
}

// The part of svg from the element with the given id to its closing tag "</g>" (or the end of its tag).
std::string part(const std::string& svg, const std::string& id) {
  // The cut ends at the first "</g>" after the id, so a group with groups inside it comes back
  // only up to the end of the first inner one. An unknown id gives an empty string, and with no
  // later "</g>" the rest of the SVG is returned.
  const size_t begin = svg.find("id=\"" + id + "\"");
  if (begin == std::string::npos) {
    return "";
  }
  const size_t end = svg.find("</g>", begin);
  return svg.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// Every match of pattern's first group in text.
std::vector<std::string> all(const std::string& text, const std::string& pattern) {
  std::vector<std::string> found;
  // The expression needs a name of its own: sregex_iterator keeps a pointer to it, so a temporary
  // would be gone before the first step. The pattern must contain a group, as only group 1 is
  // kept.
  const std::regex expression(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), expression); it != std::sregex_iterator();
       ++it) {
    found.push_back((*it)[1]);
  }
  return found;
}

std::vector<double> numbers(const std::string& text, const std::string& pattern) {
  std::vector<double> found;
  // Order is kept, so two calls on the same elements can be paired by index. std::stod throws if
  // the group captures something that is not a number.
  for (const std::string& s : all(text, pattern)) {
    found.push_back(std::stod(s));
  }
  return found;
}

// Numbers notes in semitones with C-1 as 0, so that differences and remainders can be checked: C4
// is 12 * (4 + 1) + 0 = 60 and A#4 is 12 * 5 + 10 = 70. The name ends at the first digit or minus
// sign, which keeps negative octaves whole. An unknown name gives -1000.
int semitoneOf(const std::string& note) {
  static const char* names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  const std::string name = note.substr(0, note.find_first_of("-0123456789"));
  for (int k = 0; k < 12; ++k) {
    if (name == names[k]) {
      return 12 * (std::stoi(note.substr(name.size())) + 1) + k;
    }
  }
  return -1000;
}

TEST(SvgPlot, NoteNamesAreTheNearestNote) {
  struct Case {
    double hz;
    const char* name;
  };
  // 452 and 454 Hz lie on either side of the midpoint between A4 and A#4, about 452.9 Hz. B2 and
  // C3 are neighbours that check the octave number changes at C, not at A.
  const Case cases[] = {{440.0, "A4"}, {261.63, "C4"}, {277.18, "C#4"}, {55.0, "A1"},  {1760.0, "A6"},
                        {452.0, "A4"}, {454.0, "A#4"}, {130.81, "C3"},  {123.47, "B2"}};
  for (const Case& c : cases) {
    EXPECT_EQ(noteName(c.hz), c.name) << c.hz;
  }
}

TEST(SvgPlot, EverySemitoneHasAGridlineAndNamesThinOutAsTheRangeWidens) {
  struct Case {
    double low;
    double high;
    int every;  // semitones between names
  };
  // The first glide covers only about 0.16 semitone, yet two names are still required below, so
  // the axis has to reach past the data. The last covers nearly 57 semitones.
  const Case cases[] = {{219.0, 221.0, 1}, {150.0, 300.0, 1}, {100.0, 800.0, 4}, {60.0, 1600.0, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.low << " ... " << c.high << " Hz");
    const std::string svg = plotOf(listOf(glide(c.low, c.high)));
    const std::vector<std::string> names = all(part(svg, "note-labels"), ">([A-G]#?-?[0-9]+)</text>");
    const std::vector<double> lines = numbers(part(svg, "notes"), "y1=\"([0-9.]+)\"");
    ASSERT_GE(names.size(), 2u);
    // The lines: one per semitone from the lowest to the highest note in range, evenly spaced.
    const double spacing = (lines.front() - lines.back()) / static_cast<double>(lines.size() - 1);
    // Lines come lowest note first and y grows downwards, so each difference is positive. With
    // positions rounded to 0.1 px, two lines may each be 0.05 out and their gap 0.1 out, hence
    // 0.11.
    for (size_t i = 1; i < lines.size(); ++i) {
      EXPECT_NEAR(lines[i - 1] - lines[i], spacing, 0.11);
    }
    EXPECT_GE(lines.size(), static_cast<size_t>(12 * std::log2(c.high / c.low)));
    // The names: every c.every semitones, each a pitch class that step divides, C among them.
    bool hasC = false;
    for (size_t i = 0; i < names.size(); ++i) {
      // C is a multiple of 12, so a step of 4 can only name C, E and G#: 60, 64, 68. Counting from
      // the lowest note in range instead would fail here.
      EXPECT_EQ(semitoneOf(names[i]) % c.every, 0) << names[i];
      hasC = hasC || names[i][0] == 'C';
      if (i > 0) {
        EXPECT_EQ(semitoneOf(names[i]) - semitoneOf(names[i - 1]), c.every) << names[i];
      }
    }
    // With every semitone named, a narrow range may hold no C, so none is asked for.
    EXPECT_TRUE(hasC || c.every == 1);
    EXPECT_GE(spacing * c.every, 13.0);  // readable: names at least a text line apart
  }
}

TEST(SvgPlot, TheHzScaleRisesUpTheAxisWithReadableGaps) {
  for (const double high : {260.0, 500.0, 1600.0}) {
    SCOPED_TRACE(high);
    const std::string svg = plotOf(listOf(glide(180.0, high)));
    const std::string scale = part(svg, "hz-scale");
    const std::vector<double> hz = numbers(scale, "class=\"hz\"[^>]*>([0-9]+)<");
    const std::vector<double> y = numbers(scale, "class=\"hz\" x=\"[0-9.]+\" y=\"([0-9.]+)\"");
    ASSERT_GE(hz.size(), 3u);
    ASSERT_EQ(hz.size(), y.size());
    // Every pair is compared, so the labels may be written in either order. A lower frequency
    // needs the larger y, and 19.9 is a 20 px gap less the rounding.
    for (size_t i = 0; i < hz.size(); ++i) {
      for (size_t j = 0; j < hz.size(); ++j) {
        if (hz[i] < hz[j]) {
          EXPECT_GT(y[i], y[j] + 19.9) << hz[i] << " and " << hz[j];
        }
      }
    }
  }
}

// An alias row's parts read back as times [s], through the row's own full-width background.
struct AliasDrawn {
  double offset, fixedEnd, cutoff, preutterance, overlap;
};

// Matches a row's shapes in the exact order they are written, with nothing between their tags. A
// row that differs is left out of the result, so callers must check the count before indexing.
std::vector<AliasDrawn> aliasesDrawn(const std::string& svg, double duration) {
  std::vector<AliasDrawn> drawn;
  const std::regex row(
      "<g class=\"alias\">.*?<rect x=\"([0-9.]+)\" [^>]*width=\"([0-9.]+)\"[^>]*/>"  // background
      "<rect [^>]*width=\"([0-9.]+)\"[^>]*/>"                                        // before the offset
      "<rect x=\"([0-9.]+)\"[^>]*/>"                                                 // after the cutoff
      "<rect x=\"([0-9.]+)\" [^>]*width=\"([0-9.]+)\"[^>]*/>"                        // the fixed part
      "<line x1=\"([0-9.]+)\"[^>]*/><line x1=\"([0-9.]+)\"");                        // overlap, preutterance
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), row); it != std::sregex_iterator(); ++it) {
    const auto& m = *it;
    const double left = std::stod(m[1]);
    const double width = std::stod(m[2]);
    // Maps a pixel to its share of the background's width: with left 64, width 1072 and one
    // second, x = 171.2 gives 0.1 s.
    const auto t = [&](double x) { return (x - left) / width * duration; };
    // The groups are not in field order: the overlap line (7) is written before the preutterance
    // line (8), and the fixed part's end is its x plus its width (5 and 6).
    drawn.push_back({t(left + std::stod(m[3])), t(std::stod(m[5]) + std::stod(m[6])), t(std::stod(m[4])),
                     t(std::stod(m[8])), t(std::stod(m[7]))});
  }
  return drawn;
}

TEST(SvgPlot, EachAliasIsDrawnWhereItsTimesFall) {
  SampleAliases aliases;
  aliases.otoFound = true;
  aliases.entries.push_back({"- a", 100.0, 50.0, -300.0, 80.0, 20.0});    // cutoff 300 ms after the offset
  aliases.entries.push_back({"a <k>", 500.0, 40.0, 200.0, 60.0, -10.0});  // cutoff 200 ms before the end
  const std::string svg = plotOf(listOf(glide(200.0, 220.0)), {}, {}, aliases);
  const std::vector<AliasDrawn> drawn = aliasesDrawn(svg, 1.0);
  ASSERT_EQ(drawn.size(), 2u);
  // The fixed part, preutterance and overlap count from the offset, in milliseconds. The second
  // alias gives 500 + 40 = 540, 500 + 60 = 560 and, with its negative overlap, 500 - 10 = 490,
  // which lies before the offset. Its cutoff is 1000 - 200 = 800, while the first alias has 100 +
  // 300 = 400.
  const AliasDrawn expected[] = {{0.1, 0.15, 0.4, 0.18, 0.12}, {0.5, 0.54, 0.8, 0.56, 0.49}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(aliases.entries[i].alias);
    constexpr double PIXEL = 1.0 / 1072;  // a second spread over the plot's width, rounded to 0.1 px
    EXPECT_NEAR(drawn[i].offset, expected[i].offset, PIXEL);
    EXPECT_NEAR(drawn[i].fixedEnd, expected[i].fixedEnd, PIXEL);
    EXPECT_NEAR(drawn[i].cutoff, expected[i].cutoff, PIXEL);
    EXPECT_NEAR(drawn[i].preutterance, expected[i].preutterance, PIXEL);
    EXPECT_NEAR(drawn[i].overlap, expected[i].overlap, PIXEL);
  }
  EXPECT_NE(svg.find(">- a</text>"), std::string::npos);
  // An alias may hold characters that are markup in XML; written raw, "<k>" would be read as a
  // tag.
  EXPECT_NE(svg.find(">a &lt;k&gt;</text>"), std::string::npos);
  EXPECT_NE(svg.find("oto.ini: 2 aliases"), std::string::npos);
}

TEST(SvgPlot, TheAliasRowsSayWhatIsMissingAndStopAtTheirLimit) {
  struct Case {
    bool found;
    int aliases;
    int malformed;
    const char* text;
    int rows;
  };
  const Case cases[] = {{false, 0, 0, "no oto.ini beside this sample", 0},
                        {true, 0, 0, "no alias of this file in oto.ini", 0},
                        {true, 1, 3, "3 malformed lines skipped", 1},
                        {true, PLOT_MAX_ALIAS_ROWS + 5, 0, "and 5 more aliases", PLOT_MAX_ALIAS_ROWS}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SampleAliases aliases;
    aliases.otoFound = c.found;
    aliases.otoMalformed = c.malformed;
    // Identical entries are enough, as only their number matters, and each still has to get a row
    // of its own up to the limit.
    aliases.entries.assign(c.aliases, OtoEntry{"a", 10.0, 10.0, -100.0, 20.0, 5.0});
    const std::string svg = plotOf(listOf(glide(200.0, 220.0)), {}, {}, aliases);
    EXPECT_NE(svg.find(c.text), std::string::npos);
    // The whole tag is put in a group because all returns group 1.
    EXPECT_EQ(static_cast<int>(all(svg, "(<g class=\"alias\">)").size()), c.rows);
    // The picture grows to hold the rows.
    const std::vector<double> height = numbers(svg, "<svg [^>]*height=\"([0-9]+)\"");
    ASSERT_EQ(height.size(), 1u);
    EXPECT_GE(height[0], 540.0 + c.rows * PLOT_ALIAS_ROW_HEIGHT);
  }
}

Finding stretch(const char* code, double from, double to) {
  Finding finding;
  finding.code = code;
  // Adding 0.5 rounds to the nearest entry, so a product just under a whole number does not fall
  // to the entry before. The end entry is part of the stretch: 0.1 to 0.3 s is entries 10 to 30,
  // which makes 21.
  finding.frame = static_cast<int>(from * 100 + 0.5);
  finding.endFrame = static_cast<int>(to * 100 + 0.5);
  finding.seconds = from;
  finding.endSeconds = to;
  finding.detail = "list 400 Hz, other 200 Hz";
  return finding;
}

TEST(SvgPlot, FindingsAreSpansInTheirKindsColourWithALegend) {
  // Only the code and the detail are set, which makes this a finding about the whole sample: it
  // should reach the legend and the text but draw no span.
  Finding whole;
  whole.code = CHECK_LOW_VOICED;
  whole.detail = "10% voiced";
  const std::vector<Finding> findings = {stretch("octave-disagreement", 0.1, 0.3),
                                         stretch(CHECK_OCTAVE_JUMP, 0.5, 0.5),
                                         stretch("octave-disagreement", 0.6, 0.7), whole};
  const std::string svg = plotOf(listOf(glide(200.0, 220.0)), {}, findings);
  const size_t begin = svg.find("id=\"findings\"");
  // Cut at the notes group and not with part, which would stop at the first "</g>". This relies on
  // the findings being written before the notes, which also places them beneath the gridlines.
  const std::string spans = svg.substr(begin, svg.find("id=\"notes\"") - begin);
  const std::regex span(
      "data-kind=\"([a-z-]+)\">.*?<rect x=\"([0-9.]+)\" y=\"[0-9.]+\" "
      "width=\"([0-9.]+)\"[^>]*fill=\"(#[0-9a-f]+)\"");
  // Each smatch points into spans, so that string has to stay alive and unchanged while matches is
  // in use.
  std::vector<std::smatch> matches;
  for (auto it = std::sregex_iterator(spans.begin(), spans.end(), span); it != std::sregex_iterator(); ++it) {
    matches.push_back(*it);
  }
  ASSERT_EQ(matches.size(), 3u);  // the whole-sample finding is no span
  // Stretch 0.1 ... 0.3 s covers its last entry too: 0.21 s of 1 s.
  const double perSecond = 1072.0;
  EXPECT_NEAR(std::stod(matches[0][2]), 64.0 + 0.1 * perSecond, 0.1);
  EXPECT_NEAR(std::stod(matches[0][3]), 0.21 * perSecond, 0.2);
  EXPECT_NEAR(std::stod(matches[1][3]), 0.01 * perSecond, 0.2);  // a single entry
  EXPECT_EQ(matches[0][4], findingColour("octave-disagreement"));
  EXPECT_EQ(matches[1][4], findingColour(CHECK_OCTAVE_JUMP));
  // Every kind --check reports has a colour of its own.
  const char* kinds[] = {CHECK_LOW_VOICED,      CHECK_OCTAVE_JUMP,     CHECK_AVERAGE_RANGE,
                         CHECK_SHORT_RUN,       "octave-disagreement", "unvoiced-but-periodic",
                         "voiced-but-aperiodic"};
  for (const char* a : kinds) {
    for (const char* b : kinds) {
      // This compares pointers, which is enough to skip an element paired with itself.
      if (a != b) {
        EXPECT_NE(findingColour(a), findingColour(b)) << a << " and " << b;
      }
    }
  }
  const std::string legend = part(svg, "legend");
  // The number in brackets counts findings of that kind, not entries: two separate stretches give
  // 2.
  EXPECT_NE(legend.find("octave-disagreement (2)"), std::string::npos);
  EXPECT_NE(legend.find("octave-jump (1)"), std::string::npos);
  EXPECT_NE(legend.find("low-voiced (1)"), std::string::npos);
  EXPECT_NE(svg.find("low-voiced: 10% voiced"), std::string::npos);
}

TEST(SvgPlot, ALongLegendWrapsAndThePanelsMoveDownToMakeRoom) {
  // The two invented kinds make the legend longer and show that a code the checks do not know
  // still gets its entry.
  const char* codes[] = {
      "octave-disagreement", "unvoiced-but-periodic",   "voiced-but-aperiodic",         CHECK_OCTAVE_JUMP,
      CHECK_SHORT_RUN,       "a-kind-with-a-long-name", "another-kind-with-a-long-name"};
  std::vector<Finding> findings;
  for (const char* code : codes) {
    findings.push_back(stretch(code, 0.1, 0.2));
  }
  const FrequencyList list = listOf(glide(200.0, 220.0));
  const std::string plain = plotOf(list);
  const std::string svg = plotOf(list, {}, findings);
  const std::string legend = part(svg, "legend");
  const std::vector<double> x = numbers(legend, "<text x=\"([0-9.]+)\"");
  const std::vector<double> y = numbers(legend, "<text x=\"[0-9.]+\" y=\"([0-9.]+)\"");
  const std::vector<std::string> texts = all(legend, "<text [^>]*>([^<]*)</text>");
  ASSERT_EQ(texts.size(), 9u);  // the list, the average, the seven kinds
  for (size_t i = 0; i < texts.size(); ++i) {
    // Text width is estimated at 7 px a character: "octave-disagreement (1)" has 23, so 161 px.
    // 1136 is the plot's right edge, 64 + 1072.
    EXPECT_LE(x[i] + 7.0 * static_cast<double>(texts[i].size()), 1136.0) << texts[i];
  }
  ASSERT_GT(y.back(), y.front());
  const double shift = y.back() - y.front();
  // Joining the two SVGs gives both heights in one search, the one with findings first.
  const std::vector<double> heights = numbers(svg + plain, "<svg [^>]*height=\"([0-9]+)\"");
  ASSERT_EQ(heights.size(), 2u);
  EXPECT_EQ(heights[0], heights[1] + shift);
  // The cast matters: std::to_string of a double would write six decimals and the text would not
  // be found.
  EXPECT_NE(svg.find("<g transform=\"translate(0 " + std::to_string(static_cast<int>(shift)) + ")\">"),
            std::string::npos);
}

TEST(SvgPlot, TheSecondEstimateIsDrawnOnlyWhereItFindsAVoice) {
  const FrequencyList list = listOf(glide(200.0, 220.0));
  EXPECT_EQ(plotOf(list).find("second-estimate"), std::string::npos);
  // Zero stands for no voice. The entries outside 10 to 39 and 60 to 89 keep it, so the curve has
  // to break between the two stretches.
  std::vector<double> second(101, 0.0);
  for (int i = 10; i < 40; ++i) {
    second[i] = 105.0;
  }
  for (int i = 60; i < 90; ++i) {
    second[i] = 420.0;
  }
  const std::string svg = plotOf(list, second);
  const std::vector<std::string> path = all(svg, "id=\"second-estimate\"[^>]* d=\"([^\"]*)\"");
  ASSERT_EQ(path.size(), 1u);
  // Each stretch has to start with its own move command; a single M would mean a line drawn across
  // the gap.
  EXPECT_EQ(std::count(path[0].begin(), path[0].end(), 'M'), 2);  // two stretches, the gaps left open
  EXPECT_NE(part(svg, "legend").find("second estimate"), std::string::npos);
  // The axis widens to hold both curves: the names reach below 105 Hz and above 420 Hz.
  const std::vector<std::string> names = all(part(svg, "note-labels"), ">([A-G]#?-?[0-9]+)</text>");
  ASSERT_FALSE(names.empty());
  // The list alone spans only 200 to 220 Hz, so these bounds fail unless the second curve counts
  // towards the range. G#2 (44) and G#4 (68) are the notes nearest to 105 and 420 Hz, and both are
  // multiples of 4, so they can be named at a step of 1 or 4.
  EXPECT_LE(semitoneOf(names.front()), semitoneOf("G#2"));
  EXPECT_GE(semitoneOf(names.back()), semitoneOf("G#4"));
}

}  // namespace
