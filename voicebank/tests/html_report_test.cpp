// The bank's page from results made up in the test: the summary, the rows and their order, the links, and
// that it needs nothing but the plots beside it.
#include "voicebank/html_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The lists a ReportRun points to. Entry i of samples belongs with entry i of results, so add()
// appends to both, while walkFailures is filled by the test itself because those paths never
// became samples.
struct Made {
  std::vector<SampleEntry> samples;
  std::vector<SampleResult> results;
  std::vector<WalkFailure> walkFailures;
};

// Appends one sample whose times, plot and reason follow from its outcome: failed and not started
// ones get 0 seconds and no plot whatever plotted says, the others 1.5 s. A code listed twice
// gives two findings.
void add(Made& made, const std::string& path, int outcome, std::vector<const char*> codes = {},
         bool plotted = true) {
  SampleEntry entry;
  entry.path = path;
  // Drops the leading slash, so "/bank/a.wav" gets "bank/a.wav.svg". The path must not be empty,
  // or substr throws.
  entry.plotPath = path.substr(1) + ".svg";
  SampleResult result;
  result.outcome = outcome;
  result.seconds = outcome == SAMPLE_FAILED || outcome == SAMPLE_NOT_STARTED ? 0.0 : 1.5;
  result.averageHz = 220.0;
  result.voicedShare = 0.8;
  result.plotted = plotted && outcome != SAMPLE_FAILED && outcome != SAMPLE_NOT_STARTED;
  if (outcome == SAMPLE_FAILED) {
    result.reason = "not a WAV";
  }
  for (const char* code : codes) {
    Finding finding;
    finding.code = code;
    result.findings.push_back(finding);
  }
  made.samples.push_back(entry);
  made.results.push_back(result);
}

// The run only points into made, which therefore has to outlive the buildReport call; the page
// comes back as a string of its own.
std::string pageOf(const Made& made) {
  ReportRun run;
  run.samples = &made.samples;
  run.results = &made.results;
  run.walkFailures = &made.walkFailures;
  run.wallSeconds = 2.0;
  return buildReport(run);
}

// The text of the element with the given id.
std::string byId(const std::string& html, const std::string& id) {
  const size_t at = html.find("id=\"" + id + "\">");
  if (at == std::string::npos) {
    return "";
  }
  // The 6 is for id=" before the id and "> after it, so the id has to be the last attribute of its
  // tag. The text ends at the next tag or line end, and an id not on the page gives "", which
  // fails the comparison.
  const size_t begin = at + id.size() + 6;
  return html.substr(begin, html.find_first_of("\n<", begin) - begin);
}

TEST(HtmlReport, SummaryCountsEachOutcomeReasonAndKind) {
  Made made;
  add(made, "/bank/a.wav", SAMPLE_ANALYSED, {"octave-jump", "octave-jump", "unvoiced-but-periodic"});
  add(made, "/bank/b.wav", SAMPLE_CURRENT, {"octave-jump"});
  add(made, "/bank/c.wav", SAMPLE_FROM_TEXT);
  add(made, "/bank/d.wav", SAMPLE_FAILED);
  add(made, "/bank/e.wav", SAMPLE_NOT_STARTED);
  made.walkFailures.push_back({"/bank/gone", "not found"});
  const std::string html = pageOf(made);
  EXPECT_EQ(byId(html, "count-samples"), "5 under /bank/");
  EXPECT_EQ(byId(html, "count-analysed"), "1");
  EXPECT_EQ(byId(html, "count-current"), "1");
  EXPECT_EQ(byId(html, "count-from-text"), "1");
  // The failed d.wav and the folder that could not be walked, which is not among the 5 samples.
  EXPECT_EQ(byId(html, "count-failed"), "2");
  EXPECT_EQ(byId(html, "count-not-started"), "1 (the run was stopped)");
  EXPECT_EQ(byId(html, "count-findings"), "4");
  // Three samples of 1.5 s each; the clock form rounds 4.5 s up to 5. The 2.00 s is pageOf's
  // wallSeconds.
  EXPECT_EQ(byId(html, "input"), "4.5 s (0:00:05), handled in 2.00 s");
  // Findings and samples are counted apart: two in a.wav and one in b.wav make 3 in 2 samples.
  EXPECT_NE(html.find("octave-jump: 3 in 2 samples"), std::string::npos);
  EXPECT_NE(html.find("unvoiced-but-periodic: 1 in 1 sample"), std::string::npos);
  EXPECT_NE(html.find("1 not a WAV"), std::string::npos);
  EXPECT_NE(html.find("1 not found"), std::string::npos);
  EXPECT_NE(html.find("/bank/gone: not found"), std::string::npos);
}

// Failed samples come before flagged ones and each group is sorted by path, so p2/d.wav stands
// above p1/b.wav. The outcomes are spread over two folders so that plain path order would give
// another result.
TEST(HtmlReport, FailedAndFlaggedSamplesComeFirstThenTheRestByPath) {
  Made made;
  add(made, "/bank/p1/a.wav", SAMPLE_ANALYSED);
  add(made, "/bank/p1/b.wav", SAMPLE_ANALYSED, {"short-voiced-run"});
  add(made, "/bank/p2/c.wav", SAMPLE_ANALYSED);
  add(made, "/bank/p2/d.wav", SAMPLE_FAILED);
  add(made, "/bank/p2/e.wav", SAMPLE_CURRENT, {"low-voiced"});
  const std::string html = pageOf(made);
  std::vector<std::string> order;
  for (size_t at = html.find("<span class=\"d\">"); at != std::string::npos;
       at = html.find("<span class=\"d\">", at + 1)) {
    // 16 is the length of the opening span tag and 7 that of the closing one. The folder inside
    // the span and the name after it are put together again, as "p2/" and "d.wav".
    const size_t begin = at + 16;
    std::string shown = html.substr(begin, html.find('<', begin) - begin);
    const size_t nameBegin = html.find("</span>", begin) + 7;
    shown += html.substr(nameBegin, html.find('<', nameBegin) - nameBegin);
    order.push_back(shown);
  }
  const std::vector<std::string> expected = {"p2/d.wav", "p1/b.wav", "p2/e.wav", "p1/a.wav", "p2/c.wav"};
  EXPECT_EQ(order, expected);
}

TEST(HtmlReport, RowsLinkTheirPlotsByRelativeUrlsAndNamesAreEscaped) {
  Made made;
  // One name for both kinds of escaping: the link needs its bytes as percent codes, the visible
  // text needs HTML entities, and the UTF-8 letter stays as it is in the text.
  add(made, "/bank/\xe3\x81\x82 <&\"/x.wav", SAMPLE_ANALYSED);
  add(made, "/bank/y.wav", SAMPLE_ANALYSED, {}, false);  // its plot could not be written
  add(made, "/bank/z.wav", SAMPLE_FAILED);
  const std::string html = pageOf(made);
  EXPECT_NE(html.find("<a href=\"bank/%E3%81%82%20%3C%26%22/x.wav.svg\"><span class=\"d\">\xe3\x81\x82 "
                      "&lt;&amp;&quot;/</span>x.wav</a>"),
            std::string::npos)
      << html;
  // Both entries still carry a plotPath, so it is the result's plotted flag that must keep the
  // link away.
  EXPECT_EQ(html.find("y.wav.svg"), std::string::npos);
  EXPECT_EQ(html.find("z.wav.svg"), std::string::npos);
  // The sample lies directly in the common folder, so its folder span is empty, and the name runs
  // straight into the next cell with no closing link tag.
  EXPECT_NE(html.find("<span class=\"d\"></span>y.wav<td>"), std::string::npos);
}

TEST(HtmlReport, ThePageNeedsNoServerNetworkOrOtherFile) {
  Made made;
  for (int i = 0; i < 50; ++i) {
    add(made, "/bank/s" + std::to_string(i) + ".wav", SAMPLE_ANALYSED, {"octave-jump"});
  }
  const std::string html = pageOf(made);
  // The bare "//" also catches addresses that leave out the scheme, and would catch a doubled
  // slash in a plot link.
  for (const char* reference : {"http:", "https:", "//", "src=", "url(", "@import", "<link", "@font-face"}) {
    EXPECT_EQ(html.find(reference), std::string::npos) << reference;
  }
  // Small for a large bank: a few hundred bytes a row.
  EXPECT_LT(html.size(), 8000u + 50u * 300u);
}

TEST(HtmlReport, RelativeUrlsEncodeEveryByteButTheUnreservedOnes) {
  // The slash stays too, since it parts the folders of the plot's path.
  EXPECT_EQ(relativeUrl("a-b_c.d~/E9.svg"), "a-b_c.d~/E9.svg");
  // "%" must itself become %25, or a name holding "%e" would be read as an escape; a bare colon
  // could make the start of a name look like a URL scheme.
  EXPECT_EQ(relativeUrl("a b#c?d%e:f"), "a%20b%23c%3Fd%25e%3Af");
  EXPECT_EQ(relativeUrl("\xe3\x81\x8b"), "%E3%81%8B");
}

}  // namespace
