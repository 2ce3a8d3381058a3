/*
 * Scans one frequency list for signs of a failed pitch analysis and appends what it finds to the
 * caller's vector. Two whole-list checks, voiced share and average, come first; then one pass
 * compares neighbouring entries and another measures voiced runs. The two passes each keep their
 * own counter, which add uses to cap the listed findings and closeReason then turns into a closing
 * line.
 */
#include "tools/frq/list_check.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace {

bool isVoiced(double f) {
  return f > UNVOICED_HZ;
}

// Adds one finding of code, or, past CHECK_MAX_PER_REASON of them, counts it in seen for the closing line.
void add(std::vector<Finding>& findings, int& seen, const char* code, int frame, int sampleRate,
         const char* detail) {
  ++seen;
  if (seen > CHECK_MAX_PER_REASON) {
    return;
  }
  Finding finding;
  finding.code = code;
  finding.frame = frame;
  // frame is an index into the list, so FRAME_STEP converts it to audio frames; the cast comes
  // first to keep the arithmetic in double.
  finding.seconds = static_cast<double>(frame) * FRAME_STEP / sampleRate;
  finding.endFrame = frame;
  finding.endSeconds = finding.seconds;
  finding.detail = detail;
  findings.push_back(std::move(finding));
}

// With 13 findings seen, 10 are already listed and this adds "and 3 more of this reason" at
// lastFrame. The fresh counter lets that line past the cap in add.
void closeReason(std::vector<Finding>& findings, int seen, const char* code, int lastFrame, int sampleRate) {
  if (seen > CHECK_MAX_PER_REASON) {
    char detail[96];
    std::snprintf(detail, sizeof detail, "and %d more of this reason", seen - CHECK_MAX_PER_REASON);
    int none = 0;
    add(findings, none, code, lastFrame, sampleRate, detail);
  }
}

}  // namespace

void checkList(const FrequencyList& list, int sampleRate, std::vector<Finding>& findings) {
  const int count = list.count;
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
  int none = 0;
  const double share = static_cast<double>(voiced) / count;
  if (share < CHECK_MIN_VOICED_SHARE) {
    std::snprintf(detail, sizeof detail, "%d of %d entries voiced (%.0f%%, under %.0f%%)", voiced, count,
                  share * 100.0, CHECK_MIN_VOICED_SHARE * 100.0);
    add(findings, none, CHECK_LOW_VOICED, 0, sampleRate, detail);
  }
  if (voiced > 0 && (list.average < CHECK_AVERAGE_LOW_HZ || list.average > CHECK_AVERAGE_HIGH_HZ)) {
    std::snprintf(detail, sizeof detail, "average %.2f Hz outside %.0f ... %.0f Hz", list.average,
                  CHECK_AVERAGE_LOW_HZ, CHECK_AVERAGE_HIGH_HZ);
    none = 0;
    add(findings, none, CHECK_AVERAGE_RANGE, firstVoiced, sampleRate, detail);
  }

  int jumps = 0;
  int lastJump = 0;
  for (int i = 1; i < count; ++i) {
    if (isVoiced(f[i - 1]) && isVoiced(f[i])) {
      // Cents are signed, so the magnitude is tested: 220 to 440 Hz gives +1200, the reverse
      // -1200, and both are reported at the later entry.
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
  for (int i = 0; i < count;) {
    if (!isVoiced(f[i])) {
      ++i;
      continue;
    }
    int end = i;
    while (end < count && isVoiced(f[end])) {
      ++end;
    }
    // A run touching either end of the list is exempt, however short.
    const bool enclosed = i > 0 && end < count;  // unvoiced entries on both sides
    if (enclosed && end - i < CHECK_MIN_VOICED_RUN) {
      std::snprintf(detail, sizeof detail, "%d voiced entries between unvoiced ones (under %d)", end - i,
                    CHECK_MIN_VOICED_RUN);
      add(findings, runs, CHECK_SHORT_RUN, i, sampleRate, detail);
      lastRun = i;
    }
    // end is past i here because f[i] was voiced, so the loop always advances.
    i = end;
  }
  closeReason(findings, runs, CHECK_SHORT_RUN, lastRun, sampleRate);
}
