/*
 * Checks the conversions between UTF-8, UTF-16 and CESU-8 in base, strict and lossy, mostly
 * through tables of named cases. Each table row carries the input with its expected result, and
 * the loop below it sends that input through several functions, so that they are also held to
 * agree with each other. A separate sweep over the scalar values joins the append functions, the
 * converters and the stepwise decoder in one round trip. The strict functions report failure,
 * while the lossy ones put U+FFFD in place of what they cannot decode.
 */
#include "base/Utf.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using base::kInvalidCodePoint;

// U+FFFD in UTF-8.
const std::string kR = "\xEF\xBF\xBD";

// A malformed sequence costs one U+FFFD for each of its bytes, not one for the whole: the
// truncated "ok\xE2\x82" is invalid from index 2 and ends in two marks. The reported index is
// where the bad sequence starts, not the byte at which the decoder noticed it.
TEST(Utf8, StrictDecodingRefusesWhatIsNotShortestFormScalarValues) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t firstInvalid;  // npos when valid
    std::u16string lossy;      // what the lossy decoder makes of it
  };
  const auto npos = std::string::npos;
  const Case cases[] = {
      {"ascii", "a/b", npos, u"a/b"},
      {"two bytes", "\xC3\xA4", npos, u"\u00E4"},
      {"three bytes", "\xE2\x82\xAC", npos, u"\u20AC"},
      {"four bytes", "\xF0\x9F\x98\x80", npos, u"\U0001F600"},
      {"largest", "\xF4\x8F\xBF\xBF", npos, u"\U0010FFFF"},
      {"edges of the surrogates", "\xED\x9F\xBF\xEE\x80\x80", npos, u"\uD7FF\uE000"},
      {"overlong slash",
       "a\xC0\xAF"
       "b",
       1, u"a\uFFFD\uFFFDb"},
      {"overlong NUL", "\xC0\x80", 0, u"\uFFFD\uFFFD"},
      {"overlong C1", "\xC1\xBF", 0, u"\uFFFD\uFFFD"},
      {"overlong three", "x\xE0\x80\x80", 1, u"x\uFFFD\uFFFD\uFFFD"},
      {"overlong three, top", "\xE0\x9F\xBF", 0, u"\uFFFD\uFFFD\uFFFD"},
      {"overlong four", "\xF0\x8F\xBF\xBF", 0, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"high surrogate", "\xED\xA0\x80", 0, u"\uFFFD\uFFFD\uFFFD"},
      {"low surrogate", "\xED\xBF\xBF", 0, u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"F5 lead", "\xF5\x80\x80\x80", 0, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"FF", "ab\xFF", 2, u"ab\uFFFD"},
      {"lone continuation", "\x80z", 0, u"\uFFFDz"},
      {"truncated at the end", "ok\xE2\x82", 2, u"ok\uFFFD\uFFFD"},
      {"truncated before ASCII", "\xF0\x9F\x98z", 0, u"\uFFFD\uFFFD\uFFFDz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool valid = c.firstInvalid == npos;
    EXPECT_EQ(base::isValidUTF8(c.bytes), valid);
    EXPECT_EQ(base::firstInvalidUTF8(c.bytes), c.firstInvalid);
    EXPECT_EQ(base::utf16FromUTF8(c.bytes).has_value(), valid);
    EXPECT_EQ(base::utf16FromUTF8Lossy(c.bytes), c.lossy);
    // The lossy UTF-8 form is valid and agrees with the UTF-16 one.
    const std::string clean = base::utf8Lossy(c.bytes);
    EXPECT_TRUE(base::isValidUTF8(clean));
    EXPECT_EQ(base::utf16FromUTF8(clean), c.lossy);
    if (valid) {
      EXPECT_EQ(clean, c.bytes);
    }
    // The same error deep inside a buffer long enough for the block check.
    const std::string longer = std::string(100, 'x') + c.bytes + std::string(50, 'y');
    // The prefix shifts the expected index by 100, so an error at 1 must be found at 101. The 50
    // bytes behind it mean that a sequence truncated at the end is now cut short by a letter
    // instead.
    EXPECT_EQ(base::firstInvalidUTF8(longer), valid ? npos : 100 + c.firstInvalid);
  }
}

// A high surrogate pairs only with the unit right after it. In two highs then a low, the first
// high becomes U+FFFD and the second still joins the low to give U+1F600.
TEST(Utf16, UnpairedSurrogatesAreInvalid) {
  struct Case {
    const char* name;
    std::u16string units;
    std::string lossy;
    bool valid;
  };
  const Case cases[] = {
      {"pair", u"a\U0001F600", "a\xF0\x9F\x98\x80", true},
      {"BMP", u"\u00E4\uFFFF", "\xC3\xA4\xEF\xBF\xBF", true},
      {"high at the end", std::u16string(u"a") + char16_t(0xD83D), "a" + kR, false},
      {"high before a letter", std::u16string(1, char16_t(0xD83D)) + u"b", kR + "b", false},
      {"lone low", std::u16string(1, char16_t(0xDE00)) + u"b", kR + "b", false},
      {"reversed pair", std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, kR + kR, false},
      {"two highs then a low", std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)},
       kR + "\xF0\x9F\x98\x80", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base::utf8FromUTF16Lossy(c.units), c.lossy);
    EXPECT_EQ(base::utf8FromUTF16(c.units).has_value(), c.valid);
    // Only valid units can come back: a replaced surrogate is U+FFFD in the text, and the original
    // unit is lost.
    if (c.valid) {
      EXPECT_EQ(base::utf16FromUTF8(c.lossy), c.units);
    }
  }
}

TEST(Utf, EveryScalarValueRoundTrips) {
  std::string utf8;
  std::u16string utf16;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (!base::isScalarValue(c)) continue;
    base::appendUTF8(utf8, c);
    base::appendUTF16(utf16, c);
  }
  EXPECT_TRUE(base::isValidUTF8(utf8));
  EXPECT_EQ(base::utf16FromUTF8(utf8), utf16);
  EXPECT_EQ(base::utf8FromUTF16(utf16), utf8);
  // One step at a time gives the code points back in order.
  std::size_t i = 0;
  char32_t expected = 0;
  while (i < utf8.size()) {
    // The surrogates were never appended, so the code point after U+D7FF is U+E000.
    if (expected == 0xD800) expected = 0xE000;
    // The call moves i past the character it read. Should it fail to move, the next round would
    // decode the same value against a larger expected one, and the assertion would end the loop.
    ASSERT_EQ(base::decodeUTF8(utf8, i), expected);
    ++expected;
  }
  // One past U+10FFFF, which shows that the text did not end early.
  EXPECT_EQ(expected, 0x110000u);
  // What is not a scalar value is appended as U+FFFD.
  std::string bad;
  base::appendUTF8(bad, 0xD800);
  base::appendUTF8(bad, 0x110000);
  EXPECT_EQ(bad, kR + kR);
  std::size_t at = 0;
  EXPECT_EQ(base::decodeUTF8("\xC0\xAF", at), kInvalidCodePoint);
  // An error consumes a single byte, which is why the lossy decoders make two marks of these two
  // bytes.
  EXPECT_EQ(at, 1u);
}

// A surrogate encoded whole in three bytes counts as one unit here: alone it gives one U+FFFD,
// where utf8Lossy gives three. Other malformed bytes, a truncated surrogate included, still give
// one mark each.
TEST(Cesu8, EncodedSurrogatePairsBecomeOneCharacter) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  const Case cases[] = {
      {"pair", "a\xED\xA0\xBD\xED\xB8\x80z", "a\xF0\x9F\x98\x80z"},
      {"already UTF-8", "\xF0\x9F\x98\x80\xC3\xA4", "\xF0\x9F\x98\x80\xC3\xA4"},
      {"lone high", "\xED\xA0\xBDz", kR + "z"},
      {"lone low", "\xED\xB8\x80", kR},
      {"high, high, low", "\xED\xA0\xBD\xED\xA0\xBD\xED\xB8\x80", kR + "\xF0\x9F\x98\x80"},
      {"overlong", "\xC0\xAF", kR + kR},
      {"truncated surrogate", "\xED\xA0", kR + kR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base::utf8FromCESU8Lossy(c.in), c.out);
  }
}

}  // namespace
