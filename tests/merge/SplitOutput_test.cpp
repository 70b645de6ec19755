#include "merge/SplitOutput.h"

#include <gtest/gtest.h>

#include <string>

TEST(SafeFileName, NoPathsHiddenFilesOptionsOrOverlongNames) {
  struct Case {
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

TEST(FileNameFromPattern, FillsColumnsRulesAndTheRecordNumber) {
  ActionData ad;
  ad.rows.push_back(RowMapping::withEntries({{"Name", "Ann"}, {"City", "Köln"}}));
  ad.rows.push_back(RowMapping::withEntries({{"Name", "Ben"}}));
  auto rules = std::make_shared<RuleResults>();
  (*rules)["Greeting"] = {{"Hi"}, {"Hello"}};
  ad.rules = rules;
  EXPECT_EQ(fileNameFromPattern("<<Name>>_<<City>>", ad, 0), "Ann_Köln");
  EXPECT_EQ(fileNameFromPattern("<<Name>>_<<City>>", ad, 1), "Ben_");
  EXPECT_EQ(fileNameFromPattern("<<#>> <<Greeting>> <<Nope>>", ad, 1), "2 Hello ");
  EXPECT_EQ(fileNameFromPattern("plain << open", ad, 0), "plain << open");
}
