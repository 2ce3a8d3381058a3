// oto.ini as voicebanks ship it: the line form, its malformed lines, and the two encodings.
#include "voicebank/oto_ini.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "voicebank/cp932_table.h"

namespace {

// "あ" (U+3042) and "か" (U+304B) in code page 932 and in UTF-8.
constexpr char A_CP932[] = "\x82\xa0";
constexpr char KA_CP932[] = "\x82\xa9";
constexpr char A_UTF8[] = "\xe3\x81\x82";
constexpr char KA_UTF8[] = "\xe3\x81\x8b";

// A good line has a file name, "=", an alias and five times. Blank lines and good lines for other
// files are not counted as malformed, and a malformed line doesn't stop the reading of those after
// it.
TEST(OtoIni, LinesOfTheFileAreTakenOtherFilesIgnoredMalformedOnesCounted) {
  struct Case {
    const char* what;
    std::string text;
    int entries;  // of a.wav
    int malformed;
  };
  // ab.wav makes sure that the whole name is compared and not its end. The inf, nan and exponent
  // cases matter because the usual library number parsers accept them, while here only plain
  // decimal numbers count.
  const Case cases[] = {
      {"one line", "a.wav=a,10,20,-30,40,5\n", 1, 0},
      {"CRLF, no final line end, blank lines", "\r\na.wav=a,1,2,3,4,5\r\n  \r\na.wav=b,1,2,3,4,5", 2, 0},
      {"other files", "b.wav=a,1,2,3,4,5\nab.wav=a,1,2,3,4,5\na.wav=x,1,2,3,4,5\n", 1, 0},
      {"name in another case", "A.WAV=a,1,2,3,4,5\n", 1, 0},
      {"empty alias and empty times", "a.wav=,,,,,\n", 1, 0},
      {"no '='", "a.wav,a,1,2,3,4,5\n", 0, 1},
      {"five fields", "a.wav=a,1,2,3,4\n", 0, 1},
      {"seven fields", "a.wav=a,1,2,3,4,5,6\n", 0, 1},
      {"a time that is no number", "a.wav=a,1,2,x,4,5\n", 0, 1},
      {"a number with text after it", "a.wav=a,1,2,3ms,4,5\n", 0, 1},
      {"a time that is not finite", "a.wav=a,1,2,inf,4,5\na.wav=a,1,2,3,nan,5\n", 0, 2},
      {"a time with an exponent", "a.wav=a,1,2,3e2,4,5\n", 0, 1},
      {"a decimal comma makes a seventh field", "a.wav=a,1,2,3,4,5,5\n", 0, 1},
      {"no file name", "=a,1,2,3,4,5\n", 0, 1},
      {"malformed lines between good ones", "a.wav=a,1,2,3,4,5\njunk\na.wav=b,1,2,3,4,5\n=\n", 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OtoIni oto;
    readOtoIni(c.text, oto);
    // Set by reading any text, even when every line in it was malformed.
    EXPECT_TRUE(oto.found);
    EXPECT_EQ(static_cast<int>(otoEntriesOf(oto, "a.wav").size()), c.entries);
    EXPECT_EQ(oto.malformed, c.malformed);
  }
}

TEST(OtoIni, TimesAreReadWithTheirSignsAndFractions) {
  OtoIni oto;
  // Spaces around the alias and the times are dropped and a plus sign is allowed. The fractions
  // are exact in binary, so the values can be compared with EXPECT_EQ.
  readOtoIni("a.wav= ka ,12.5, 80 ,-250.25,+60,-10\n", oto);
  const std::vector<OtoEntry>& entries = otoEntriesOf(oto, "a.wav");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].alias, "ka");
  EXPECT_EQ(entries[0].offsetMs, 12.5);
  EXPECT_EQ(entries[0].consonantMs, 80.0);
  EXPECT_EQ(entries[0].cutoffMs, -250.25);
  EXPECT_EQ(entries[0].preutteranceMs, 60.0);
  EXPECT_EQ(entries[0].overlapMs, -10.0);
}

// readOtoIni is given bytes and no encoding, so it has to tell the two apart by itself. The code
// page 932 case starts with 0x82, which can't begin a UTF-8 character. In each case both the file
// name and the alias must come out as UTF-8.
TEST(OtoIni, AliasesAreReadInCodePage932OrUtf8WithOrWithoutAByteOrderMark) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::string line = std::string("=- ") + A_UTF8 + ",1,2,3,4,5\n";
  const Case cases[] = {
      {"UTF-8", std::string(KA_UTF8) + ".wav" + line},
      {"UTF-8 with a byte-order mark", "\xef\xbb\xbf" + std::string(KA_UTF8) + ".wav" + line},
      {"code page 932", std::string(KA_CP932) + ".wav=- " + A_CP932 + ",1,2,3,4,5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OtoIni oto;
    readOtoIni(c.bytes, oto);
    const std::vector<OtoEntry>& entries = otoEntriesOf(oto, std::string(KA_UTF8) + ".wav");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].alias, std::string("- ") + A_UTF8);
  }
}

TEST(Cp932, SingleBytesAndBrokenPairs) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string utf8;
  };
  // Each byte that can't be read becomes one U+FFFD (EF BF BD). A lead byte without a valid trail
  // uses up only itself: in 82 20 7A the space and the z are still read as themselves.
  const Case cases[] = {
      {"ASCII, backslash kept", "a\\~", "a\\~"},
      {"half-width katakana", "\xb1\xdf", "\xef\xbd\xb1\xef\xbe\x9f"},
      {"a trail byte 0x5C is no backslash", "\x83\x5c", "\xe3\x82\xbd"},  // "ソ"
      {"a lead byte at the end", "a\x82", "a\xef\xbf\xbd"},
      {"a lead byte before a byte that is no trail", "\x82\x20z", "\xef\xbf\xbd z"},
      {"bytes that start nothing", "\x80\xa0\xfd", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(utf8FromCp932(c.bytes), c.utf8);
  }
}

// Every pair of the table against the system's converter.
TEST(Cp932, EveryPairAgreesWithTheSystemsConverter) {
  iconv_t converter = iconv_open("UTF-8", "CP932");
  // Not every system's iconv knows this code page, so the test is skipped there rather than
  // failed.
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    GTEST_SKIP() << "no CP932 converter";
  }
  int compared = 0;
  std::vector<std::string> differing;
  for (int lead = 0x81; lead <= 0xfc; ++lead) {
    // Bytes A0 to DF are never lead bytes; A1 to DF are the single-byte katakana. That leaves 60
    // leads with 188 trails each, 11280 pairs to try.
    if (lead >= 0xa0 && lead < 0xe0) {
      continue;
    }
    for (int trail = 0x40; trail <= 0xfc; ++trail) {
      if (trail == 0x7f) {
        continue;
      }
      char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      char out[16];
      // iconv moves these pointers and counts down what is left, so they are set up anew for each
      // pair. How far outPointer has moved is the length of the result.
      char* inPointer = in;
      char* outPointer = out;
      size_t inLeft = 2;
      size_t outLeft = sizeof out;
      // Puts the converter back into its initial state, so that a pair it refused can't affect the
      // next one.
      iconv(converter, nullptr, nullptr, nullptr, nullptr);
      if (iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft) == static_cast<size_t>(-1)) {
        continue;  // the system has no character there either
      }
      ++compared;
      const std::string expected(out, static_cast<size_t>(outPointer - out));
      if (utf8FromCp932(std::string(in, 2)) != expected) {
        char name[8];
        std::snprintf(name, sizeof name, "%02X%02X", lead, trail);
        differing.push_back(name);
      }
    }
  }
  iconv_close(converter);
  // Refused pairs are passed over, so without this a converter that refused nearly everything
  // would let the test pass with hardly a comparison.
  EXPECT_GT(compared, 7000);
  // The message, and with it differing[0], is evaluated only when the expectation fails, that is
  // when the list has a first entry.
  EXPECT_TRUE(differing.empty()) << differing.size() << " pairs differ, the first " << differing[0];
}

}  // namespace
