/*
 * Pins down how the text helpers compare strings, take them apart, validate them and decode them,
 * with expected results written out as literal bytes. Most tests walk a table of cases, and
 * SCOPED_TRACE names the failing row. Decoding is tested from the bottom up: first the validity
 * check, then the guess between two code pages, then decoding from memory, and last whole files
 * written to a TempDir and read back. The closing test compares the validity check with a plain
 * decoder on pseudo-random input. The tests share no state, so their order does not matter.
 */
#include "support/Strings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "TempDir.h"

// A missing string equals another missing one but differs from an empty one, so callers can tell
// "no value" from "empty value".
TEST(StringsAreEqual, MissingAndCaseRules) {
  EXPECT_TRUE(stringsAreEqual(std::nullopt, std::nullopt));
  EXPECT_FALSE(stringsAreEqual("A", std::nullopt));
  EXPECT_FALSE(stringsAreEqual(std::nullopt, ""));
  EXPECT_FALSE(stringsAreEqual("A", "a"));
  EXPECT_TRUE(stringsAreEqual("", ""));
  // Given a list, the comparison holds as soon as one entry matches; a missing string does not
  // match a list of present ones.
  EXPECT_TRUE(stringsAreEqual(std::string("ab"), {"x", "ab"}));
  EXPECT_FALSE(stringsAreEqual(std::nullopt, {"x"}));
  EXPECT_TRUE(stringsAreEqual("b", std::vector<std::string>{"a", "b"}));
}

TEST(StringStartsEndsWith, CaseSensitiveAndMissing) {
  EXPECT_TRUE(stringStartsWith("image12", "image"));
  EXPECT_FALSE(stringStartsWith("Image12", "image"));
  EXPECT_FALSE(stringStartsWith("im", "image"));
  // The empty prefix does not rescue a missing text: absence on either side answers false.
  EXPECT_FALSE(stringStartsWith(std::nullopt, ""));
  EXPECT_FALSE(stringStartsWith("a", std::nullopt));
  EXPECT_TRUE(stringEndsWith("Name, ", ", "));
  EXPECT_FALSE(stringEndsWith("x", "xx"));
}

TEST(StringByRemovingLineBreaks, RemovesEveryCRAndLF) {
  EXPECT_EQ(stringByRemovingLineBreaks("a\r\nb\rc\nd"), "abcd");
}

// The unit is a UTF-16 code unit, not a character. U+1F600 is stored as the pair D83D DE00, so
// text that starts and ends with it gives the high half first and the low half last. Empty text
// gives 0, and a byte that cannot be decoded counts as U+FFFD.
TEST(FirstLastCharacter, CountUTF16Units) {
  struct Case {
    const char* text;
    char16_t first, last;
  } cases[] = {
      {"", 0, 0},
      {"abc", u'a', u'c'},
      {"Äpfel…", 0x00C4, 0x2026},
      {"\xF0\x9F\x98\x80x\xF0\x9F\x98\x80", 0xD83D, 0xDE00},  // 😀x😀: surrogate halves
      {"a\xE4", u'a', 0xFFFD},                                // invalid trailing byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(firstCharacter(c.text), c.first);
    EXPECT_EQ(lastCharacter(c.text), c.last);
  }
}

// Only the last dot of the last component starts an extension, so "x.tar.gz" loses just ".gz" and
// the dot in the folder "b.d" is ignored. A leading dot belongs to the name, a trailing slash is
// skipped, and the root stays "/".
TEST(LastPathComponent, WithAndWithoutExtension) {
  EXPECT_EQ(lastPathComponent("/a/b/Letter.qxp", true), "Letter.qxp");
  EXPECT_EQ(lastPathComponent("/a/b/Letter.qxp", false), "Letter");
  EXPECT_EQ(lastPathComponent("/a/b.d/file", false), "file");
  EXPECT_EQ(lastPathComponent("/a/dir/", true), "dir");
  EXPECT_EQ(lastPathComponent(".hidden", false), ".hidden");
  EXPECT_EQ(lastPathComponent("/", true), "/");
  EXPECT_EQ(lastPathComponent("x.tar.gz", false), "x.tar");
}

TEST(Utf8, ValidityCheck) {
  struct Case {
    // A std::string rather than a C string, so that the row with a NUL keeps all three of its
    // bytes.
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii that is longer than eight bytes", true},
      {"K\xC3\xB6ln", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xE4", false},                 // Latin-1 ä
      {"\xC0\xAF", false},             // overlong
      {"\xE0\x80\xAF", false},         // overlong
      {"\xED\xA0\x80", false},         // surrogate
      {"\xF4\x90\x80\x80", false},     // above U+10FFFF
      {"abcdefgh\xC3", false},         // cut sequence after an ASCII run
      {std::string("a\0b", 3), true},  // NUL is valid UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(isValidUTF8(c.bytes), c.valid);
  }
}

// The earliest byte that is an umlaut in one of the two code pages settles the guess, whatever
// follows it. Text without such a byte, the empty text included, falls back to Mac OS Roman.
TEST(StringEncodingWithData, FirstUmlautByteOfEitherCodePageDecides) {
  struct Case {
    const char* bytes;
    TextEncoding expected;
  } cases[] = {
      {"M\xFCller", TextEncoding::WindowsLatin1},  // ü in Windows-1252
      {"M\x9Fller", TextEncoding::MacRoman},       // ü in Mac OS Roman
      {"\x8A then \xE4", TextEncoding::MacRoman},  // Mac byte first
      {"\xE4 then \x8A", TextEncoding::WindowsLatin1},
      {"caf\xE9", TextEncoding::MacRoman},  // é belongs to neither set
      {"", TextEncoding::MacRoman},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(stringEncodingWithData(c.bytes), c.expected);
  }
}

// The guess applies to the whole text: F6 selects Windows-1252, so the later 80 becomes the euro
// sign, though in Mac OS Roman it would be Ä. Likewise 9A selects Mac OS Roman, which turns A7
// into ß instead of §.
TEST(StringWithData, Utf8FirstThenGuessedCodePage) {
  EXPECT_EQ(stringWithData(""), "");
  EXPECT_EQ(stringWithData("K\xC3\xB6ln"), "Köln");
  EXPECT_EQ(stringWithData("K\xF6ln \x80"), "Köln €");  // Windows-1252
  EXPECT_EQ(stringWithData("M\xFCller\x9D"), "Müller\xC2\x9D");  // a stray unassigned byte
  EXPECT_EQ(stringWithData("K\x9Aln \xA7"), "Köln ß");  // Mac OS Roman
}

TEST(StringWithBytes, DecodesInTheGivenEncoding) {
  EXPECT_EQ(stringWithBytes("\xC4", TextEncoding::WindowsLatin1), "Ä");
  EXPECT_EQ(stringWithBytes("\x80", TextEncoding::MacRoman), "Ä");
  EXPECT_EQ(stringWithBytes("\xA4", TextEncoding::ISOLatin1), "¤");
  // The explicit length keeps the zero high byte; a view made from the bare literal would end
  // after "A" and hold half a unit.
  EXPECT_EQ(stringWithBytes(std::string_view("A\0", 2), TextEncoding::UTF16LE), "A");
  EXPECT_EQ(stringWithBytes("\xE4", TextEncoding::UTF8), std::nullopt);
  // Bytes Windows-1252 leaves unassigned decode as the C1 controls Windows gives them.
  EXPECT_EQ(stringWithBytes("\x81", TextEncoding::WindowsLatin1), "\xC2\x81");
  EXPECT_EQ(stringWithBytes("\x81", TextEncoding::MacRoman), "Å");
  EXPECT_EQ(stringWithBytes(nullptr, 0, TextEncoding::UTF8), "");
}

// Unlike stringWithBytes, which returns nothing for invalid UTF-8, this one always has text to
// return here: null becomes empty and a bad byte becomes U+FFFD.
TEST(StringWithCString, NullEmptyAndInvalid) {
  EXPECT_EQ(stringWithCString(nullptr), "");
  EXPECT_EQ(stringWithCString("Gr\xC3\xBC\xC3\x9F"), "Grüß");
  EXPECT_EQ(stringWithCString("a\xFF"), "a\xEF\xBF\xBD");
}

TEST(Utf16, RoundTripAndBrokenSurrogates) {
  std::string text = "Zoë 😀 €";
  EXPECT_EQ(utf8FromUTF16(utf16FromUTF8(text)), text);
  EXPECT_EQ(utf16FromUTF8("😀").size(), 2u);
  EXPECT_EQ(utf8FromUTF16(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(StringWithContentsOfFile, EncodingsOfRealFiles) {
  TempDir dir;
  struct Case {
    const char* name;
    // Rows with NUL bytes pass their length explicitly. Some literals are split because a hex
    // escape takes every hex digit after it: "\x9F" directly followed by "e" would be read as one
    // escape.
    std::string bytes;
    // No value means that decoding failed, which differs from the empty text an empty file gives.
    // Byte order marks are dropped, while line endings stay as they are.
    std::optional<std::string> text;
  } cases[] = {
      {"utf8.txt", "Name;Ort\r\nJürgen;Köln\r\n", "Name;Ort\r\nJürgen;Köln\r\n"},
      {"bom8.txt",
       "\xEF\xBB\xBFStra\xC3\x9F"
       "e",
       "Straße"},
      {"le.txt",
       std::string("\xFF\xFE"
                   "A\0\xE4\0",
                   6),
       "Aä"},
      {"be.txt", std::string("\xFE\xFF\0A\0\xE4", 6), "Aä"},
      {"cp1252.csv", "M\xFCller;\x80", "Müller;€"},
      {"bom8-cp1252.csv", "\xEF\xBB\xBFName\r\nM\xFCller", "Name\r\nMüller"},  // mark, no UTF-8
      {"mac.csv", "M\x9Fller", "Müller"},
      {"empty.txt", "", ""},
      {"odd-le.txt",
       std::string("\xFF\xFE"
                   "A",
                   3),
       std::nullopt},  // truncated UTF-16
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.write(c.name, c.bytes);
    EXPECT_EQ(stringWithContentsOfFile(path), c.text);
    // Starts non-empty to show that old content is replaced on success and cleared on failure.
    std::string into = "reused";
    EXPECT_EQ(stringWithContentsOfFile(path, into), c.text.has_value());
    EXPECT_EQ(into, c.text.value_or(""));
  }
}

TEST(StringWithContentsOfFile, UnreadablePlacesGiveNothing) {
  TempDir dir;
  EXPECT_EQ(stringWithContentsOfFile(dir.file("missing.txt")), std::nullopt);
  EXPECT_EQ(stringWithContentsOfFile(dir.path()), std::nullopt);  // a folder
  std::string path = dir.write("locked.txt", "secret");
  std::filesystem::permissions(path, std::filesystem::perms::none);
  // Root may read a file whatever its permission bits say, so the check would fail there.
  if (::geteuid() != 0) {
    EXPECT_EQ(stringWithContentsOfFile(path), std::nullopt);
  }
}

// The line takes 38 bytes, so 78,948 copies make 3,000,024 bytes. Its two-byte umlauts fall at
// many different offsets, which would expose a reader that damages characters at buffer edges.
TEST(StringWithContentsOfFile, LargeUtf8FileReadWhole) {
  TempDir dir;
  std::string line = "\"Bäckerei \"\"Zum Anker\"\"\";Köln;12345\n";
  std::string big;
  while (big.size() < 3'000'000) big += line;
  std::string path = dir.write("big.csv", big);
  auto text = stringWithContentsOfFile(path);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, big);
}

namespace {

// An obviously correct validator to compare the fast one with.
bool referenceValid(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // The high bits of the lead byte give the sequence length. A stray continuation byte such as
    // 80, or a lead from F8 up, matches no pattern and gives 0.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // Must come before the loop below, which reads up to len - 1 bytes past i.
    if (len == 0 || i + len > s.size()) return false;
    char32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (int k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 2) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Smallest code point that needs each length, indexed by len; anything lower is overlong. E0
    // 9F BF decodes to 7FF, below the 800 required for three bytes, and is rejected.
    const char32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace

TEST(Utf8, FastCheckAgreesWithTheReferenceAcrossBlockBoundaries) {
  // Pieces that make valid and broken sequences, glued at random offsets so
  // every error lands on every position of a 16-byte block.
  const std::string pieces[] = {"a",
                                "0123456789abcdef",
                                "\xC3\xA4",
                                "\xE2\x82\xAC",
                                "\xF0\x9F\x98\x80",
                                "\xC3",
                                "\x80",
                                "\xE2\x82",
                                "\xED\xA0\x80",
                                "\xC0\xAF",
                                "\xF4\x90\x80\x80",
                                "\xE0\x9F\xBF",
                                "\xF0\x8F\xBF\xBF",
                                "\xFF",
                                "\xF5\x80\x80\x80",
                                "\xEF\xBF\xBF",
                                "\xF4\x8F\xBF\xBF",
                                "\xDF\xBF"};
  unsigned seed = 12345;
  // A linear congruential generator with a fixed seed, so a failing round comes back on the next
  // run. Unsigned overflow wraps by definition, and the shift drops the low bits, which are the
  // least random.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  int invalid = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string s(next() % 80, 'x');
    int n = static_cast<int>(next() % 4);
    for (int k = 0; k < n; ++k) {
      const std::string& piece = pieces[next() % std::size(pieces)];
      // The + 1 allows insertion at the very end. A later piece can also land inside an earlier
      // one and split a valid sequence.
      s.insert(next() % (s.size() + 1), piece);
    }
    bool expected = referenceValid(s);
    invalid += !expected;
    ASSERT_EQ(isValidUTF8(s), expected) << testing::PrintToString(s);
  }
  EXPECT_GT(invalid, 1000);  // the cases did exercise the error paths
}
