// The --check rules at their thresholds, on lists written out entry by entry.
#include "voicebank/list_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr double V = 220.0;        // a voiced entry
constexpr double U = UNVOICED_HZ;  // an unvoiced one

// The findings' codes and frames for entries at 25600 Hz (one entry per 10 ms).
std::string findingsOf(const std::vector<double>& entries, double average = V) {
  FrequencyList list;
  list.count = static_cast<int>(entries.size());
  list.frequencies = entries;
  // The list holds one entry more than count says. Repeating the last value keeps that extra entry
  // from looking like a change of pitch.
  list.frequencies.push_back(entries.empty() ? U : entries.back());
  list.average = average;
  std::vector<Finding> findings;
  checkList(list, 25600, findings);
  std::string text;
  for (const Finding& finding : findings) {
    text += std::string(finding.code) + "@" + std::to_string(finding.frame) + " ";
  }
  return text;
}

std::vector<double> repeated(double f, int count) {
  return std::vector<double>(count, f);
}

// Puts the parts one after another, so a finding's frame is the sum of the lengths before it: in 8
// + 3 + 2 + 3 + 4 entries the short run starts at 11.
std::vector<double> joined(std::initializer_list<std::vector<double>> parts) {
  std::vector<double> all;
  for (const std::vector<double>& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

TEST(ListCheck, EachRuleAtItsThreshold) {
  // 1200 cents are an octave, so exp2(cents / 1200) is the frequency ratio. The upper value lies
  // 0.01 cent over the threshold so that rounding on the way back to cents can't drop it below.
  const double justUnderJump = V * std::exp2((CHECK_JUMP_CENTS - 1.0) / 1200.0);
  const double atJump = V * std::exp2((CHECK_JUMP_CENTS + 0.01) / 1200.0);
  struct Case {
    const char* what;
    std::vector<double> entries;
    double average;
    const char* expected;
  };
  // Every list has 20 entries, so 5 voiced ones are exactly a quarter and still pass, while 4 are
  // too few. A jump is reported at the first entry after it, going down as well as up. With
  // nothing voiced, the unvoiced average brings no average finding of its own.
  const Case cases[] = {
      {"all voiced", repeated(V, 20), V, ""},
      {"a quarter voiced", joined({repeated(U, 15), repeated(V, 5)}), V, ""},
      {"under a quarter voiced", joined({repeated(U, 16), repeated(V, 4)}), V, "low-voiced@0 "},
      {"nothing voiced", repeated(U, 20), U, "low-voiced@0 "},
      {"average at the top", repeated(V, 20), CHECK_AVERAGE_HIGH_HZ, ""},
      {"average above", repeated(V, 20), CHECK_AVERAGE_HIGH_HZ + 0.01, "average-out-of-range@0 "},
      {"jump just under an octave's threshold", joined({repeated(V, 10), repeated(justUnderJump, 10)}), V,
       ""},
      {"jump up", joined({repeated(V, 10), repeated(atJump, 10)}), V, "octave-jump@10 "},
      {"jump down and back", joined({repeated(V, 10), repeated(V / 2, 5), repeated(V, 5)}), V,
       "octave-jump@10 octave-jump@15 "},
      {"jump across a gap is no jump", joined({repeated(V, 10), {U}, repeated(V * 2, 9)}), V, ""},
      {"three-entry run inside unvoiced",
       joined({repeated(V, 8), repeated(U, 3), repeated(V, 3), repeated(U, 3), repeated(V, 3)}), V, ""},
      {"two-entry run inside unvoiced",
       joined({repeated(V, 8), repeated(U, 3), repeated(V, 2), repeated(U, 3), repeated(V, 4)}), V,
       "short-voiced-run@11 "},
      {"short run at the start or end is no run inside",
       joined({repeated(V, 2), repeated(U, 2), repeated(V, 14), repeated(U, 1), {V}}), V, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(findingsOf(c.entries, c.average), c.expected) << c.what;
  }
}

TEST(ListCheck, ManyFindingsOfOneReasonEndInACount) {
  std::vector<double> entries;
  for (int i = 0; i < 40; ++i) {
    entries.push_back(i % 2 == 0 ? V : V * 2);  // 39 jumps
  }
  FrequencyList list;
  list.count = 40;
  list.frequencies = entries;
  // Entry 39 is V * 2, so this entry past count would make a 40th jump if the check read it as
  // part of the list.
  list.frequencies.push_back(V);
  list.average = V;
  std::vector<Finding> findings;
  checkList(list, 44100, findings);
  // Of the 39 jumps, the first CHECK_MAX_PER_REASON are listed one by one and a last finding
  // counts the rest: 10 listed and 29 more.
  ASSERT_EQ(findings.size(), static_cast<size_t>(CHECK_MAX_PER_REASON + 1));
  EXPECT_EQ(findings.back().detail, "and 29 more of this reason");
  // The first jump is at entry 1, and entries are 256 samples apart, here about 5.8 ms.
  EXPECT_DOUBLE_EQ(findings[0].seconds, 256.0 / 44100.0);
}

}  // namespace
