/*
 * Searches a frequency list for suspicious entries and appends a Finding for each, with its place
 * in entries and seconds. checkList judges the list on its own: voiced share, average, jumps
 * between neighbours and very short voiced runs. checkAgainstSecondEstimate compares it entry by
 * entry with another pitch estimate, flags the entries that conflict, joins them into stretches
 * and reports the long ones. Both return without adding anything when an input vector is shorter
 * than the list's count. Neither reads what findings already holds, so they can run in either
 * order on the same vector. Repeated findings of one reason are capped and end in a line that
 * counts the rest.
 */
#include "voicebank/list_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

namespace {

// The comparison is strict, so an entry equal to UNVOICED_HZ is unvoiced, and so is a NaN. Callers
// test this before they take the logarithm of a ratio.
bool isVoiced(double f) {
  return f > UNVOICED_HZ;
}

// Adds one finding of code, or, past CHECK_MAX_PER_REASON of them, counts it in seen for the closing line.
void add(std::vector<Finding>& findings, int& seen, const char* code, int frame, int sampleRate,
         const char* detail) {
  // Counts beyond the cap as well, because closeReason derives the number of omitted findings from
  // it.
  ++seen;
  if (seen > CHECK_MAX_PER_REASON) {
    return;
  }
  Finding finding;
  finding.code = code;
  finding.frame = frame;
  // An entry stands for FRAME_STEP samples. The cast comes first so that neither the product nor
  // the division is done in integers.
  finding.seconds = static_cast<double>(frame) * FRAME_STEP / sampleRate;
  finding.endFrame = frame;
  finding.endSeconds = finding.seconds;
  finding.detail = detail;
  findings.push_back(std::move(finding));
}

// To be called once after the loop that counted seen. With a cap of 10 and 14 seen, for example,
// the line says "and 4 more" and is placed at the last occurrence. Up to the cap it adds nothing.
void closeReason(std::vector<Finding>& findings, int seen, const char* code, int lastFrame, int sampleRate) {
  if (seen > CHECK_MAX_PER_REASON) {
    char detail[96];
    std::snprintf(detail, sizeof detail, "and %d more of this reason", seen - CHECK_MAX_PER_REASON);
    // A fresh counter, since seen is already past the cap and add would drop the closing line.
    int none = 0;
    add(findings, none, code, lastFrame, sampleRate, detail);
  }
}

}  // namespace

void checkList(const FrequencyList& list, int sampleRate, std::vector<Finding>& findings) {
  const int count = list.count;
  // count and sampleRate are divisors below, and the loops index frequencies up to count without
  // further tests.
  if (count <= 0 || sampleRate <= 0 || static_cast<int>(list.frequencies.size()) < count) {
    return;
  }
  const std::vector<double>& f = list.frequencies;
  char detail[160];
  int voiced = 0;
  int firstVoiced = -1;
  for (int i = 0; i < count; ++i) {
    if (isVoiced(f[i])) {
      ++voiced;
      firstVoiced = firstVoiced < 0 ? i : firstVoiced;
    }
  }
  // A throwaway counter: the share and the average are reported at most once per list, so the cap
  // does not matter to them.
  int none = 0;
  const double share = static_cast<double>(voiced) / count;
  if (share < CHECK_MIN_VOICED_SHARE) {
    std::snprintf(detail, sizeof detail, "%d of %d entries voiced (%.0f%%, under %.0f%%)", voiced, count,
                  share * 100.0, CHECK_MIN_VOICED_SHARE * 100.0);
    // Placed at entry 0, since the share concerns the whole list.
    add(findings, none, CHECK_LOW_VOICED, 0, sampleRate, detail);
  }
  // Without a voiced entry firstVoiced is still -1 and could not serve as a position. The average
  // tested is the one stored in the list, not one computed from the entries.
  if (voiced > 0 && (list.average < CHECK_AVERAGE_LOW_HZ || list.average > CHECK_AVERAGE_HIGH_HZ)) {
    std::snprintf(detail, sizeof detail, "average %.2f Hz outside %.0f ... %.0f Hz", list.average,
                  CHECK_AVERAGE_LOW_HZ, CHECK_AVERAGE_HIGH_HZ);
    none = 0;
    add(findings, none, CHECK_AVERAGE_RANGE, firstVoiced, sampleRate, detail);
  }

  int jumps = 0;
  int lastJump = 0;
  for (int i = 1; i < count; ++i) {
    // Both neighbours must be voiced, so a change of pitch across an unvoiced gap is not a jump.
    if (isVoiced(f[i - 1]) && isVoiced(f[i])) {
      // 220 Hz to 440 Hz gives +1200 cents and the way back -1200; the absolute value below
      // catches both. The finding is placed at the later entry of the pair.
      const double cents = 1200.0 * std::log2(f[i] / f[i - 1]);
      if (std::fabs(cents) >= CHECK_JUMP_CENTS) {
        std::snprintf(detail, sizeof detail, "%.1f Hz to %.1f Hz (%+.0f cents)", f[i - 1], f[i], cents);
        add(findings, jumps, CHECK_OCTAVE_JUMP, i, sampleRate, detail);
        lastJump = i;
      }
    }
  }
  closeReason(findings, jumps, CHECK_OCTAVE_JUMP, lastJump, sampleRate);

  int runs = 0;
  int lastRun = 0;
  // The loop header has no step: an unvoiced entry moves i by one, a voiced run moves it to the
  // run's end.
  for (int i = 0; i < count;) {
    if (!isVoiced(f[i])) {
      ++i;
      continue;
    }
    int end = i;
    while (end < count && isVoiced(f[end])) {
      ++end;
    }
    // A run that touches the start or end of the list is not reported, however short. With
    // unvoiced entries at 0 and 3 and voiced ones at 1 and 2, i is 1 and end is 3, which makes an
    // enclosed run of 2.
    const bool enclosed = i > 0 && end < count;  // unvoiced entries on both sides
    if (enclosed && end - i < CHECK_MIN_VOICED_RUN) {
      std::snprintf(detail, sizeof detail, "%d voiced entries between unvoiced ones (under %d)", end - i,
                    CHECK_MIN_VOICED_RUN);
      add(findings, runs, CHECK_SHORT_RUN, i, sampleRate, detail);
      lastRun = i;
    }
    i = end;
  }
  closeReason(findings, runs, CHECK_SHORT_RUN, lastRun, sampleRate);
}

namespace {

// Positive when f lies above reference; both have to be above zero for the result to be finite.
double centsBetween(double f, double reference) {
  return 1200.0 * std::log2(f / reference);
}

// The stretches of entries where fits is true: runs that go on across at most CHECK_STRETCH_GAP_ENTRIES
// entries that do not fit, kept when they span at least minimum entries. Each is {first, last}.
std::vector<std::pair<int, int>> stretchesOf(const std::vector<bool>& fits, int minimum) {
  std::vector<std::pair<int, int>> stretches;
  const int count = static_cast<int>(fits.size());
  int i = 0;
  while (i < count) {
    if (!fits[i]) {
      ++i;
      continue;
    }
    int last = i;
    int j = i + 1;
    // The distance counts from the last entry that fits, so each new fit extends the reach. With a
    // permitted gap of 2, fits at 0 and 3 join (distance 3), while fits at 0 and 4 stay apart.
    while (j < count && j - last <= CHECK_STRETCH_GAP_ENTRIES + 1) {
      if (fits[j]) {
        last = j;
      }
      ++j;
    }
    // The length includes the gaps that were bridged, but a stretch begins and ends on an entry
    // that fits.
    if (last - i + 1 >= minimum) {
      stretches.emplace_back(i, last);
    }
    // last is at least i, so the loop moves on; the entries looked at after last did not fit and
    // are skipped quickly.
    i = last + 1;
  }
  return stretches;
}

// Takes a copy because nth_element reorders it. An even count gives the upper of the two middle
// values: 1, 2, 3, 4 yields 3.
double median(std::vector<double> values) {
  if (values.empty()) {
    return 0.0;
  }
  const size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + middle, values.end());
  return values[middle];
}

// Adds the stretches of one kind, at most CHECK_MAX_STRETCHES of them, then a line with the count of the
// rest; describe writes one stretch's detail.
template <typename Describe>
void addStretches(std::vector<Finding>& findings, const char* code,
                  const std::vector<std::pair<int, int>>& stretches, int sampleRate, Describe describe) {
  const int shown = std::min(static_cast<int>(stretches.size()), CHECK_MAX_STRETCHES);
  for (int s = 0; s < shown; ++s) {
    Finding finding;
    finding.code = code;
    finding.frame = stretches[s].first;
    finding.endFrame = stretches[s].second;
    finding.seconds = static_cast<double>(finding.frame) * FRAME_STEP / sampleRate;
    finding.endSeconds = static_cast<double>(finding.endFrame) * FRAME_STEP / sampleRate;
    finding.detail = describe(stretches[s].first, stretches[s].second);
    findings.push_back(std::move(finding));
  }
  if (static_cast<int>(stretches.size()) > shown) {
    Finding finding;
    finding.code = code;
    // The closing line covers the time from the first stretch left out to the end of the last one;
    // this relies on the stretches being in ascending order, as stretchesOf gives them.
    finding.frame = stretches[shown].first;
    finding.endFrame = stretches.back().second;
    finding.seconds = static_cast<double>(finding.frame) * FRAME_STEP / sampleRate;
    finding.endSeconds = static_cast<double>(finding.endFrame) * FRAME_STEP / sampleRate;
    char detail[96];
    std::snprintf(detail, sizeof detail, "and %d more stretches of this reason",
                  static_cast<int>(stretches.size()) - shown);
    finding.detail = detail;
    findings.push_back(std::move(finding));
  }
}

}  // namespace

void checkAgainstSecondEstimate(const FrequencyList& list, const SecondEstimate& second, int sampleRate,
                                std::vector<Finding>& findings) {
  const int count = list.count;
  // Entry i of the second estimate must describe the same moment as entry i of the list; of that,
  // only the lengths are tested here.
  if (count <= 0 || sampleRate <= 0 || static_cast<int>(list.frequencies.size()) < count ||
      static_cast<int>(second.hz.size()) < count || static_cast<int>(second.voicing.size()) < count ||
      static_cast<int>(second.dip.size()) < count || static_cast<int>(second.levelDb.size()) < count) {
    return;
  }
  const std::vector<double>& f = list.frequencies;
  // The longer of the two limits applies, and the time is rounded up to whole entries. For
  // example, 0.05 s at 44100 Hz with 256 samples per entry is 8.6 entries, so 9.
  const int minimum =
      std::max(CHECK_MIN_STRETCH_ENTRIES,
               static_cast<int>(std::ceil(CHECK_MIN_STRETCH_SECONDS * sampleRate / FRAME_STEP)));
  // Entries before i that the list calls voiced and that the second estimate finds periodic, so that the
  // edge test below is one subtraction.
  std::vector<int> listVoicedBefore(count + 1, 0);
  std::vector<int> periodicBefore(count + 1, 0);
  for (int i = 0; i < count; ++i) {
    // Voiced flags 0, 1, 1 give the sums 0, 0, 1, 2; the extra element at the end lets a range
    // reach the last entry.
    listVoicedBefore[i + 1] = listVoicedBefore[i] + (isVoiced(f[i]) ? 1 : 0);
    periodicBefore[i + 1] = periodicBefore[i] + (second.voicing[i] == SECOND_PERIODIC ? 1 : 0);
  }
  const int edge = CHECK_EDGE_FRAMES / FRAME_STEP;
  auto anyNear = [&](const std::vector<int>& before, int i) {
    // Covers the entries from i - edge to i + edge, clamped to the list. With edge 2 and i 5 it
    // subtracts before[3] from before[8], which counts entries 3 to 7.
    return before[std::min(count, i + edge + 1)] - before[std::max(0, i - edge)] > 0;
  };
  std::vector<bool> disagree(count);
  std::vector<bool> missed(count);
  std::vector<bool> spurious(count);
  for (int i = 0; i < count; ++i) {
    const bool listVoiced = isVoiced(f[i]);
    const int voicing = second.voicing[i];
    // The three flags exclude each other, since they differ in what the list or the second
    // estimate says. Here both find a pitch but lie too far apart, in either direction.
    disagree[i] = listVoiced && voicing == SECOND_PERIODIC &&
                  std::fabs(centsBetween(f[i], second.hz[i])) >= CHECK_DISAGREE_CENTS;
    // Needs a sound close enough to the loudest level, and no voiced list entry nearby. Without
    // the latter, small differences about where a voiced part begins or ends would be flagged.
    missed[i] = !listVoiced && voicing == SECOND_PERIODIC &&
                second.levelDb[i] >= second.loudestDb - CHECK_LOUD_BELOW_LOUDEST_DB &&
                !anyNear(listVoicedBefore, i);
    // The mirror case: the list has a pitch, but the second estimate finds nothing periodic here
    // or close by. The two voicing values are named, so any further value flags nothing.
    spurious[i] = listVoiced && (voicing == SECOND_SILENT || voicing == SECOND_APERIODIC) &&
                  !anyNear(periodicBefore, i);
  }
  // The ranges of the entries of a stretch that fit it.
  auto range = [](const std::vector<double>& values, const std::vector<bool>& fits, int first, int last,
                  double& low, double& high) {
    // Start values that any real reading replaces. A stretch begins on an entry that fits, so at
    // least one is read; bridged entries are left out.
    low = 1e300;
    high = -1e300;
    for (int i = first; i <= last; ++i) {
      if (fits[i]) {
        low = std::min(low, values[i]);
        high = std::max(high, values[i]);
      }
    }
  };
  // One buffer serves all three descriptions, as each returns a std::string copy before the next
  // is written.
  char detail[200];
  addStretches(findings, CHECK_OCTAVE_DISAGREEMENT, stretchesOf(disagree, minimum), sampleRate,
               [&](int first, int last) {
                 double listLow = 0.0;
                 double listHigh = 0.0;
                 double secondLow = 0.0;
                 double secondHigh = 0.0;
                 range(f, disagree, first, last, listLow, listHigh);
                 range(second.hz, disagree, first, last, secondLow, secondHigh);
                 std::vector<double> cents;
                 for (int i = first; i <= last; ++i) {
                   if (disagree[i]) {
                     // Signed, so a list an octave too high shows about +1200. The median keeps a
                     // few stray entries from shifting the figure.
                     cents.push_back(centsBetween(f[i], second.hz[i]));
                   }
                 }
                 std::snprintf(detail, sizeof detail,
                               "list %.1f ... %.1f Hz, second estimate %.1f ... %.1f Hz (%+.0f cents)",
                               listLow, listHigh, secondLow, secondHigh, median(cents));
                 return std::string(detail);
               });
  addStretches(
      findings, CHECK_MISSED_VOICE, stretchesOf(missed, minimum), sampleRate, [&](int first, int last) {
        double low = 0.0;
        double high = 0.0;
        double dipLow = 0.0;
        double dipHigh = 0.0;
        double levelLow = 0.0;
        double levelHigh = 0.0;
        range(second.hz, missed, first, last, low, high);
        range(second.dip, missed, first, last, dipLow, dipHigh);
        range(second.levelDb, missed, first, last, levelLow, levelHigh);
        // The highest level is the smallest distance below the loudest, hence the swapped order:
        // levels of -30 to -18 dB under a loudest of -10 print as 8 ... 20.
        std::snprintf(detail, sizeof detail,
                      "list unvoiced, second estimate %.1f ... %.1f Hz (dip %.2f ... %.2f, "
                      "%.0f ... %.0f dB below the loudest)",
                      low, high, dipLow, dipHigh, second.loudestDb - levelHigh, second.loudestDb - levelLow);
        return std::string(detail);
      });
  addStretches(findings, CHECK_NO_VOICE, stretchesOf(spurious, minimum), sampleRate,
               [&](int first, int last) {
                 double low = 0.0;
                 double high = 0.0;
                 range(f, spurious, first, last, low, high);
                 int silent = 0;
                 int entries = 0;
                 double dipLow = 0.0;
                 double dipHigh = 0.0;
                 double levelLow = 0.0;
                 double levelHigh = 0.0;
                 range(second.dip, spurious, first, last, dipLow, dipHigh);
                 range(second.levelDb, spurious, first, last, levelLow, levelHigh);
                 for (int i = first; i <= last; ++i) {
                   // The condition takes in the whole && expression, so bridged entries count
                   // neither as silent nor towards the total.
                   silent += spurious[i] && second.voicing[i] == SECOND_SILENT ? 1 : 0;
                   entries += spurious[i] ? 1 : 0;
                 }
                 // "silent" needs more than half of the flagged entries; 3 of 6 still reads
                 // "aperiodic".
                 std::snprintf(
                     detail, sizeof detail,
                     "list %.1f ... %.1f Hz, second estimate %s (%d of %d entries silent, dip %.2f ... %.2f, "
                     "%.0f ... %.0f dB below the loudest)",
                     low, high, 2 * silent > entries ? "silent" : "aperiodic", silent, entries, dipLow,
                     dipHigh, second.loudestDb - levelHigh, second.loudestDb - levelLow);
                 return std::string(detail);
               });
}
