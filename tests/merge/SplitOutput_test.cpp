/*
 * Checks by table and direct call how text becomes a file name, and how a name pattern is filled
 * from one record. The cleaning tests compare whole results, so each case pins down what is
 * replaced, dropped or cut. The pattern test shares one set of rows and rule results, and picks
 * the record by a zero-based index.
 */
#include "merge/SplitOutput.h"

#include <gtest/gtest.h>

#include <string>

TEST(SafeFileName, NoPathsHiddenFilesOptionsOrOverlongNames) {
  struct Case {
    // Both fields are std::string because one name holds a NUL byte, where a C string would end.
    std::string name, safe;
  } cases[] = {
      {"Müller, Jürgen", "Müller, Jürgen"},
      {"../x", "_x"},
      {"..", ""},
      {".hidden", "hidden"},
      {"-rf", "rf"},
      {" - .x", "x"},
      {"a/b/c", "a_b_c"},
      {std::string("a\0b", 3), "a_b"},
      {"tab\there\n", "tab_here_"},
      {"bad \xFF utf8 \xC3", "bad _ utf8 _"},
      {"trailing   ", "trailing"},
      {std::string(300, 'x'), std::string(kMaxPartNameBytes, 'x')},
      // Cut at a character boundary: 199 bytes of "x", then a 2-byte "ü".
      {std::string(199, 'x') + "\xC3\xBC" + "tail", std::string(199, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(safeFileName(c.name), c.safe);
  }
}

TEST(SafeFileName, InvisibleFormatCharactersAreDropped) {
  // Invisible characters vanish without a trace, while C1 controls become "_". The dot behind
  // U+200E must still count as leading, or ".profile" would stay hidden.
  struct Case {
    const char* what;
    std::string name, safe;
  } cases[] = {
      // U+202E RIGHT-TO-LEFT OVERRIDE shows "Invoice-gpj.exe" as "Invoice-exe.jpg".
      {"right-to-left override", "Invoice-\u202Egpj.exe", "Invoice-gpj.exe"},
      {"bidi embeddings and pop", "\u202A\u202B\u202Cname\u202D", "name"},
      {"bidi isolates", "\u2066a\u2067b\u2068c\u2069", "abc"},
      {"marks", "\u200Eleft\u200Fright\u061C", "leftright"},
      {"zero width", "a\u200Bb\u200Cc\u200Dd\u2060e", "abcde"},
      {"byte-order mark", "\uFEFFBOM", "BOM"},
      {"soft hyphen", "Bar\u00ADbara", "Barbara"},
      {"tags", "flag\U000E0067\U000E0062\U000E007F", "flag"},
      {"the hidden dot behind a mark", "\u200E.profile", "profile"},
      {"C1 controls", "a\u0085b\u009Bc", "a_b_c"},
      // Kept: visible letters, marks and symbols of every script.
      {"visible", "Ærø 東京 \u05E9\u05DC\u05D5\u05DD e\u0301 \U0001F600",
       "Ærø 東京 \u05E9\u05DC\u05D5\u05DD e\u0301 \U0001F600"},
      {"only invisible", "\u202E\u200B", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(safeFileName(c.name), c.safe);
  }
}

TEST(FileNameFromPattern, FillsColumnsRulesAndTheRecordNumber) {
  ActionData ad;
  ad.rows.push_back(RowMapping::withEntries({{"Name", "Ann"}, {"City", "Köln"}}));
  ad.rows.push_back(RowMapping::withEntries({{"Name", "Ben"}}));
  auto rules = std::make_shared<RuleResults>();
  (*rules)["Greeting"] = {{"Hi"}, {"Hello"}};
  ad.rules = rules;
  EXPECT_EQ(fileNameFromPattern("<<Name>>_<<City>>", ad, 0), "Ann_Köln");
  // Ben's row has no City, so that part is empty and the underscore stays.
  EXPECT_EQ(fileNameFromPattern("<<Name>>_<<City>>", ad, 1), "Ben_");
  // Index 1 prints as record 2 and picks "Hello", the second rule value; the unknown name becomes
  // nothing.
  EXPECT_EQ(fileNameFromPattern("<<#>> <<Greeting>> <<Nope>>", ad, 1), "2 Hello ");
  EXPECT_EQ(fileNameFromPattern("plain << open", ad, 0), "plain << open");
}
