/*
 * Turns the results of a run into the text of one HTML page and returns it as a string; writing it
 * to disk is left to the caller. A first pass over the results tallies outcomes, failure reasons
 * and kinds of finding. Those tallies fill the summary table and give each kind a colour class,
 * which the sample rows then reuse. Samples and results are parallel vectors, so one index
 * addresses both, and the rows are ordered by sorting indices. Text that comes from paths, reasons
 * and finding codes goes through escapedMarkup before it joins the page.
 */
#include "voicebank/html_report.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <numeric>

#include "analysis/frequency_list.h"
#include "voicebank/svg_plot.h"

namespace {

// The page's style and script; the rows come between them.
constexpr char PAGE_STYLE[] =
    "<style>\n"
    "body{font:14px/1.4 sans-serif;margin:16px 24px;color:#222}\n"
    "h1{font-size:20px;margin:0 0 8px}\n"
    "table{border-collapse:collapse}\n"
    "td,th{padding:2px 10px;text-align:left;border-bottom:1px solid #eee;white-space:nowrap}\n"
    "#samples td:nth-child(2),#samples td:nth-child(3),#samples td:nth-child(4),#samples td:nth-child(5)"
    "{text-align:right}\n"
    "#samples th{cursor:pointer;background:#f0f0f0;position:sticky;top:0;user-select:none}\n"
    "#samples th.asc:after{content:' \\25B2'}#samples th.desc:after{content:' \\25BC'}\n"
    "tr.fail td{color:#b00}tr.found td:first-child{font-weight:bold}\n"
    "a{color:#1a4fa0;text-decoration:none}a:hover{text-decoration:underline}\n"
    "span.d{color:#888;font-weight:normal}\n"
    "i{display:inline-block;width:10px;height:10px;margin:0 4px 0 8px;border-radius:2px}\n"
    ".summary td{border:none;padding:1px 10px 1px 0}\n"
    "</style>\n";

// A numeric column is read with parseFloat, so "220.0 A3" sorts as 220, while an empty cell or "-"
// gives NaN and sorts as -1. Equal keys keep their present order in both directions, because the
// old row index breaks the tie. The pattern for location.hash accepts lowercase letters only, so a
// data-key must consist of those.
constexpr char PAGE_SCRIPT[] =
    "<script>\n"
    "(function(){\n"
    "var table=document.getElementById('samples'),body=table.tBodies[0],heads=table.tHead.rows[0].cells;\n"
    "function key(row,c,numeric){var t=row.cells[c].textContent;\n"
    " if(!numeric)return t;var v=parseFloat(t);return isNaN(v)?-1:v;}\n"
    "function sortBy(c,descending){\n"
    " var numeric=heads[c].getAttribute('data-type')==='n',rows=Array.prototype.slice.call(body.rows);\n"
    " var keyed=rows.map(function(r,i){return [key(r,c,numeric),i,r];});\n"
    " keyed.sort(function(a,b){var d=numeric?a[0]-b[0]:(a[0]<b[0]?-1:a[0]>b[0]?1:0);\n"
    "  return (descending?-d:d)||a[1]-b[1];});\n"
    " var f=document.createDocumentFragment();keyed.forEach(function(k){f.appendChild(k[2]);});\n"
    " body.appendChild(f);\n"
    " for(var i=0;i<heads.length;i++)heads[i].className=i===c?(descending?'desc':'asc'):'';}\n"
    "function column(name){for(var i=0;i<heads.length;i++)if(heads[i].getAttribute('data-key')===name)"
    "return i;return -1;}\n"
    "Array.prototype.forEach.call(heads,function(h,c){h.addEventListener('click',function(){\n"
    " var d=h.className==='asc';sortBy(c,d);\n"
    " history.replaceState(null,'','#sort='+h.getAttribute('data-key')+(d?'-desc':''));});});\n"
    "var m=/^#sort=([a-z]+)(-desc)?$/.exec(location.hash);\n"
    "if(m&&column(m[1])>=0)sortBy(column(m[1]),!!m[2]);\n"
    "document.body.setAttribute('data-ready','1');\n"
    "})();\n"
    "</script>\n";

// The folder every path lies in, with its final '/' ("" when they share none).
std::string sharedFolder(const std::vector<SampleEntry>& samples) {
  // samples[0] is read next, so an empty bank has to leave here.
  if (samples.empty()) {
    return "";
  }
  // Starts from the first sample's folder; each further path can only shorten it.
  std::string shared = samples[0].path.substr(0, samples[0].path.rfind('/') + 1);
  for (const SampleEntry& sample : samples) {
    size_t length = 0;
    while (length < shared.size() && length < sample.path.size() && shared[length] == sample.path[length]) {
      ++length;
    }
    shared.resize(length);
  }
  // The common prefix may end inside a folder name: "bank/ab/x.wav" and "bank/ac/y.wav" leave
  // "bank/a", which is cut back to "bank/". Without any '/', rfind gives npos, npos + 1 wraps to 0
  // and the result is "".
  return shared.substr(0, shared.rfind('/') + 1);
}

// Seconds as "1234.5 s (0:20:34)".
std::string durationText(double seconds) {
  // The clock part is rounded to the nearest second and its hours are not wrapped into days:
  // 3725.4 becomes 3725 and prints as 1:02:05.
  const long long whole = static_cast<long long>(seconds + 0.5);
  char text[96];
  std::snprintf(text, sizeof text, "%.1f s (%lld:%02lld:%02lld)", seconds, whole / 3600, whole / 60 % 60,
                whole % 60);
  return text;
}

// Also true for a failed sample without findings, so a caller that treats failures differently has
// to test for them first, as the row code does.
bool isFound(const SampleResult& result) {
  return result.outcome == SAMPLE_FAILED || !result.findings.empty();
}

}  // namespace

// Works byte by byte, so a UTF-8 character becomes several escapes: the bytes C3 A9 give "%C3%A9".
// A '%' in a file name is encoded too, as "%25"; otherwise the browser would decode it as the
// start of an escape.
std::string relativeUrl(const std::string& path) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string url;
  for (const char c : path) {
    // Where char is signed, bytes from 0x80 up are negative, and the shift below would index HEX
    // out of range.
    const unsigned char byte = static_cast<unsigned char>(c);
    // '/' stays as it is to keep separating folders. '#', '?' and ':' are encoded, since in a URL
    // they could start a fragment, a query or end a scheme name.
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                       byte == '~' || byte == '/';
    if (plain) {
      url += c;
    } else {
      url += '%';
      url += HEX[byte >> 4];
      url += HEX[byte & 15];
    }
  }
  return url;
}

// The three pointers of run must be set, and results must hold an entry for each sample, since
// both are indexed together.
std::string buildReport(const ReportRun& run) {
  const std::vector<SampleEntry>& samples = *run.samples;
  const std::vector<SampleResult>& results = *run.results;
  const std::vector<WalkFailure>& walkFailures = *run.walkFailures;
  const int total = static_cast<int>(samples.size());

  // Indexed by outcome and sized by SAMPLE_FAILED, so no outcome may have a greater value; one
  // added behind it would need a larger array.
  int counts[SAMPLE_FAILED + 1] = {};
  double inputSeconds = 0.0;
  std::map<std::string, int> reasons;                // failure reason -> samples
  std::map<std::string, std::pair<int, int>> kinds;  // finding kind -> findings, samples
  for (int i = 0; i < total; ++i) {
    const SampleResult& result = results[i];
    ++counts[result.outcome];
    inputSeconds += result.seconds;
    if (result.outcome == SAMPLE_FAILED) {
      ++reasons[result.reason];
    }
    // Counted per sample first, so that a sample with three findings of one kind adds 3 to the
    // findings of that kind but 1 to its samples.
    std::map<std::string, int> mine;
    for (const Finding& finding : result.findings) {
      ++mine[finding.code];
    }
    for (const auto& [code, n] : mine) {
      kinds[code].first += n;
      kinds[code].second += 1;
    }
  }
  // Paths that could not be walked share the reason counts with failed samples, so the reason rows
  // add up to the "failed" figure of the summary.
  for (const WalkFailure& failure : walkFailures) {
    ++reasons[failure.reason];
  }
  int findings = 0;
  for (const auto& kind : kinds) {
    findings += kind.second.first;
  }

  std::string html;
  // An estimate that saves repeated regrowth; a longer page still fits, as the string grows on
  // demand.
  html.reserve(static_cast<size_t>(total) * 260 + 16384);
  html +=
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width\">\n<title>morvane-frq report</title>\n";
  html += PAGE_STYLE;
  // A colour class per finding kind, as the plots draw them.
  html += "<style>";
  // Classes are numbered in the map's order, by code. kinds was filled from the same results as
  // the rows, so each code looked up in kindClass later is present; a missing one would silently
  // get class 0.
  int kindIndex = 0;
  std::map<std::string, int> kindClass;
  for (const auto& kind : kinds) {
    kindClass[kind.first] = kindIndex;
    appendFormatted(html, ".k%d{background:%s}", kindIndex++, findingColour(kind.first.c_str()).c_str());
  }
  html += "</style>\n</head><body>\n<h1>morvane-frq report</h1>\n";

  const std::string shared = sharedFolder(samples);
  html += "<table class=\"summary\" id=\"summary\">\n";
  // Cells and rows are left without end tags, which HTML permits: the next td or tr closes them.
  // The ids give each figure a fixed place in the page.
  appendFormatted(html, "<tr><td>samples<td id=\"count-samples\">%d", total);
  if (!shared.empty()) {
    html += " under " + escapedMarkup(shared);
  }
  html += "\n";
  appendFormatted(html, "<tr><td>analysed<td id=\"count-analysed\">%d\n", counts[SAMPLE_ANALYSED]);
  appendFormatted(html, "<tr><td>stored from text lists<td id=\"count-from-text\">%d\n",
                  counts[SAMPLE_FROM_TEXT]);
  appendFormatted(html, "<tr><td>skipped as current<td id=\"count-current\">%d\n", counts[SAMPLE_CURRENT]);
  // Two failed samples and one folder that could not be read show as 3 here.
  appendFormatted(html, "<tr><td>failed<td id=\"count-failed\">%d\n",
                  counts[SAMPLE_FAILED] + static_cast<int>(walkFailures.size()));
  for (const auto& [reason, n] : reasons) {
    appendFormatted(html, "<tr class=\"reason\"><td><td>%d ", n);
    html += escapedMarkup(reason) + "\n";
  }
  for (const WalkFailure& failure : walkFailures) {
    html += "<tr class=\"walk-failure\"><td><td>" + escapedMarkup(failure.path) + ": " +
            escapedMarkup(failure.reason) + "\n";
  }
  if (counts[SAMPLE_NOT_STARTED] > 0) {
    appendFormatted(html, "<tr><td>not started<td id=\"count-not-started\">%d (the run was stopped)\n",
                    counts[SAMPLE_NOT_STARTED]);
  }
  appendFormatted(html, "<tr><td>findings<td id=\"count-findings\">%d\n", findings);
  for (const auto& [code, n] : kinds) {
    appendFormatted(html, "<tr class=\"kind\"><td><td><i class=\"k%d\"></i>", kindClass[code]);
    html += escapedMarkup(code);
    appendFormatted(html, ": %d in %d sample%s\n", n.first, n.second, n.second == 1 ? "" : "s");
  }
  html += "<tr><td>total input<td id=\"input\">" + durationText(inputSeconds);
  appendFormatted(html, ", handled in %.2f s\n</table>\n", run.wallSeconds);
  html +=
      "<p>Failed samples and samples with findings come first. Click a column heading to sort by it; click a "
      "name to open its plot.</p>\n";

  // The rows: failed and flagged first, then by path (the samples come sorted by path).
  std::vector<int> order(samples.size());
  // Indices are sorted instead of the samples, which are const and must stay in step with results.
  std::iota(order.begin(), order.end(), 0);
  // The sort must be stable: samples of equal rank keep the path order in which they came.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    // Rank 0 is failed, 1 has findings, 2 is the rest. A failed sample with findings stays at 0,
    // and one that was not started ranks by its findings like the others.
    const int rankA = results[a].outcome == SAMPLE_FAILED ? 0 : results[a].findings.empty() ? 2 : 1;
    const int rankB = results[b].outcome == SAMPLE_FAILED ? 0 : results[b].findings.empty() ? 2 : 1;
    return rankA < rankB;
  });
  // The script finds a column by its position, so the headings must keep the order of the cells
  // written below; the style sheet likewise right-aligns columns 2 to 5 by number.
  html +=
      "<table id=\"samples\"><thead><tr><th data-key=\"name\">sample<th data-key=\"duration\" "
      "data-type=\"n\">"
      "duration [s]<th data-key=\"average\" data-type=\"n\">average [Hz]<th data-key=\"voiced\" "
      "data-type=\"n\">voiced [%]<th data-key=\"findings\" data-type=\"n\">findings<th data-key=\"kinds\">"
      "kinds</thead>\n<tbody>\n";
  for (const int i : order) {
    const SampleEntry& sample = samples[i];
    const SampleResult& result = results[i];
    // shared is a prefix of each path, so this cut stays in range. With "bank/" shared,
    // "bank/A3/ka.wav" becomes folder "A3/" and name "ka.wav".
    const std::string relative = sample.path.substr(shared.size());
    const size_t slash = relative.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : relative.substr(0, slash + 1);
    const std::string name = relative.substr(folder.size());
    html += result.outcome == SAMPLE_FAILED ? "<tr class=\"fail\">"
            : isFound(result)               ? "<tr class=\"found\">"
                                            : "<tr>";
    html += "<td>";
    const std::string shown = "<span class=\"d\">" + escapedMarkup(folder) + "</span>" + escapedMarkup(name);
    // Only a sample whose plot was written gets a link, so the page has no links to plots that
    // were not made.
    if (result.plotted) {
      html += "<a href=\"" + escapedMarkup(relativeUrl(sample.plotPath)) + "\">" + shown + "</a>";
    } else {
      html += shown;
    }
    // A failed sample without a duration has no figures to show. The three empty cells keep the
    // later columns in place; a sample that failed with its duration known still gets its figures.
    if (result.outcome == SAMPLE_FAILED && result.seconds == 0.0) {
      html += "<td><td><td>";
    } else if (result.outcome == SAMPLE_NOT_STARTED) {
      html += "<td><td><td>";
    } else {
      appendFormatted(html, "<td>%.3f", result.seconds);
      // An average that counts as unvoiced has no note, so the cell shows "-".
      if (result.averageHz > UNVOICED_HZ) {
        appendFormatted(html, "<td>%.1f %s", result.averageHz, noteName(result.averageHz).c_str());
      } else {
        html += "<td>-";
      }
      appendFormatted(html, "<td>%.0f", result.voicedShare * 100.0);
    }
    appendFormatted(html, "<td>%d<td>", static_cast<int>(result.findings.size()));
    if (result.outcome == SAMPLE_FAILED) {
      html += "failed: " + escapedMarkup(result.reason);
    } else if (result.outcome == SAMPLE_NOT_STARTED) {
      html += "not started";
    }
    // A vector keeps the kinds in the order in which the findings were added, where a map would
    // sort them by code.
    std::vector<std::pair<std::string, int>> mine;
    for (const Finding& finding : result.findings) {
      auto known =
          std::find_if(mine.begin(), mine.end(), [&](const auto& k) { return k.first == finding.code; });
      if (known == mine.end()) {
        mine.emplace_back(finding.code, 1);
      } else {
        ++known->second;
      }
    }
    for (const auto& [code, n] : mine) {
      appendFormatted(html, "<i class=\"k%d\"></i>", kindClass[code]);
      html += escapedMarkup(code);
      // A kind found once shows just its name; a number follows from two on.
      if (n > 1) {
        appendFormatted(html, " %d", n);
      }
    }
    html += "\n";
  }
  html += "</tbody></table>\n";
  // The script looks up the table as soon as it runs, so it has to follow the table in the page.
  html += PAGE_SCRIPT;
  html += "</body></html>\n";
  return html;
}
