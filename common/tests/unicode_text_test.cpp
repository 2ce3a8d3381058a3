// UTF-8 <-> UTF-16 of paths and arguments: every Windows name round-trips, broken UTF-8 is replaced byte by
// byte, never dropped or merged into a neighbouring character.
#include "common/unicode_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Conversion {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

// Well-formed text in both forms: each row converts one way into the other and back.
const Conversion WELL_FORMED[] = {
    {"empty", "", u""},
    {"ascii path", "C:\\voice\\a.wav", u"C:\\voice\\a.wav"},
    {"two-byte letters", "Zo\xc3\xab", u"Zo\u00eb"},
    {"cyrillic", "\xd0\x94\xd0\xbe\xd0\xba", u"\u0414\u043e\u043a"},
    {"kana", "\xe3\x81\x9f\xe3\x82\x8d\xe3\x81\x86", u"\u305f\u308d\u3046"},
    {"han", "\xe5\xbc\xa0\xe4\xbc\x9f", u"\u5f20\u4f1f"},
    {"last of the basic plane", "\xef\xbf\xbf", u"\uffff"},
    {"outside the basic plane",
     "a\xf0\x9d\x84\x9e"
     "b",
     u"a\U0001d11eb"},
    {"highest code point", "\xf4\x8f\xbf\xbf", u"\U0010ffff"},
    {"space and dot", "my voice/\xe3\x81\x82.wav", u"my voice/\u3042.wav"},
};

TEST(UnicodeText, WellFormedTextConvertsBothWays) {
  for (const Conversion& row : WELL_FORMED) {
    EXPECT_EQ(utf16FromUtf8(row.utf8.c_str()), row.utf16) << row.name;
    EXPECT_EQ(utf8FromUtf16(row.utf16.data(), row.utf16.size()), row.utf8) << row.name;
  }
}

// Windows names may hold unpaired surrogates; they must come back as the same code units.
TEST(UnicodeText, UnpairedSurrogatesRoundTrip) {
  const std::u16string names[] = {
      {char16_t(0xd800), u'x', u'.', u'w', u'a', u'v'},
      {u'x', char16_t(0xdfff)},
      {char16_t(0xdc00), char16_t(0xd800)},  // low before high: two unpaired surrogates
      {u'a', char16_t(0xdbff)},              // high at the end
  };
  for (const std::u16string& name : names) {
    const std::string utf8 = utf8FromUtf16(name.data(), name.size());
    EXPECT_EQ(utf16FromUtf8(utf8.c_str()), name);
  }
  EXPECT_EQ(utf8FromUtf16(u"\xd800", 1), "\xed\xa0\x80");
}

// The length given counts, not a terminating zero: an embedded zero is a code unit like any other.
TEST(UnicodeText, LengthIsCodeUnits) {
  const char16_t text[] = {u'a', u'\u00eb', u'b'};
  EXPECT_EQ(utf8FromUtf16(text, 2), "a\xc3\xab");
  EXPECT_EQ(utf8FromUtf16(nullptr, 0), "");
  EXPECT_EQ(utf16FromUtf8(nullptr), u"");
}

struct Broken {
  const char* name;
  const char* utf8;
  std::u16string utf16;
};

const Broken BROKEN[] = {
    {"stray continuation",
     "a\x80"
     "b",
     u"a\ufffdb"},
    {"truncated two-byte at end", "a\xc3", u"a\ufffd"},
    {"truncated three-byte before ascii",
     "\xe3\x81"
     "b",
     u"\ufffd\ufffdb"},
    {"overlong slash", "\xc0\xaf", u"\ufffd\ufffd"},
    {"overlong three-byte", "\xe0\x80\xaf", u"\ufffd\ufffd\ufffd"},
    {"above U+10FFFF", "\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},
    {"invalid lead byte",
     "\xff"
     "a",
     u"\ufffda"},
    {"lead byte followed by lead byte", "\xc3\xc3\xab", u"\ufffd\u00eb"},
};

TEST(UnicodeText, BrokenUtf8IsReplacedBytewise) {
  for (const Broken& row : BROKEN) {
    EXPECT_EQ(utf16FromUtf8(row.utf8), row.utf16) << row.name;
  }
}

}  // namespace
