// Delimited text: the tokenizer, record building, separator choice and the
// clipboard pre-pass.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "data/DelimitedParts.h"
#include "data/MyTabData.h"
#include "data/ReferenceReader.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// The table's records as values in the order of its keys; a key missing
// from a row shows as "<none>".
Rows valuesByKeys(const MyTabData& t) {
  Rows out;
  for (const auto& row : t.rows()) {
    std::vector<std::string> line;
    for (const auto& k : t.keys()) line.emplace_back(row.valueForKey(k).value_or("<none>"));
    out.push_back(line);
  }
  return out;
}

MyTabData read(std::string text, char sep) {
  MyTabData t;
  t.setSeparator(std::string(1, sep));
  t.setupWithString(std::move(text));
  return t;
}

std::map<std::string, std::string> asMap(const RowMapping& row) {
  std::map<std::string, std::string> m;
  for (auto& [k, v] : row.entries()) m[k] = v;
  return m;
}

struct Case {
  const char* name;
  std::string text;
  char sep;
  std::vector<std::string> keys;
  Rows rows;
  bool mismatch;
};

TEST(Tokenizer, SplitsLinesAndFieldsByTheRules) {
  const Case cases[] = {
      {"mixed line ends, last line without one",
       "A;B\r\n1;2\r3;4\n5;6",
       ';',
       {"A", "B"},
       {{"1", "2"}, {"3", "4"}, {"5", "6"}},
       false},
      {"trailing empty line is a record of empty fields",
       "A;B\n1;2\n\n",
       ';',
       {"A", "B"},
       {{"1", "2"}, {"", ""}},
       true},
      {"empty line inside the data", "A\n1\n\n2\n", ';', {"A"}, {{"1"}, {""}, {"2"}}, false},
      {"quoted field holding the separator",
       "A,B\n\"a,b\",c\n",
       ',',
       {"A", "B"},
       {{"a,b", "c"}},
       false},
      {"quoted field over a line end keeps a CR",
       "A,B\n\"x\r\ny\",z\n",
       ',',
       {"A", "B"},
       {{"x\ry", "z"}},
       false},
      {"doubled quotes inside a quoted field stay one field",
       "Name,Company,City\nRenate,\"B\xC3\xA4"
       "ckerei \"\"Zum Anker\"\", Inh. M\xC3\xBCller\",Hamburg\n",
       ',',
       {"Name", "Company", "City"},
       {{"Renate",
         "B\xC3\xA4"
         "ckerei \"Zum Anker\", Inh. M\xC3\xBCller",
         "Hamburg"}},
       false},
      {"field ending in a doubled quote and the closing quote",
       "A;B\n\"say \"\"hi\"\"\";x\n",
       ';',
       {"A", "B"},
       {{"say \"hi\"", "x"}},
       false},
      {"doubled quote in a plain field",
       "A;B\nab\"\"c;d\n",
       ';',
       {"A", "B"},
       {{"ab\"c", "d"}},
       false},
      {"closing quote followed by text: the search runs into later lines",
       "A,B\n\"ab\"x,c\nd\",e\n",
       ',',
       {"A", "B"},
       {{"ab\"x,c\rd", "e"}},
       false},
      {"no closing quote anywhere: a plain field keeping its quotes",
       "A,B\n\"ab\"x,c\n",
       ',',
       {"A", "B"},
       {{"\"ab\"x", "c"}},
       false},
      {"lone quote before the separator, at the start and later",
       "\",B\n\",x\nx,\"\n",
       ',',
       {"\"", "B"},
       {{"\"", "x"}, {"x", "\""}},
       false},
      {"empty quoted field", "A;B\n\"\";1\n", ';', {"A", "B"}, {{"", "1"}}, false},
      {"text before a NUL is read with its partial line",
       std::string("A;B\n1;2\n3;4\0tail\n", 17),
       ';',
       {"A", "B"},
       {{"1", "2"}, {"3", "4"}},
       false},
      {"header trimmed of spaces, values not",
       " Name ;City\n Bob ;Paris\n",
       ';',
       {"Name", "City"},
       {{" Bob ", "Paris"}},
       false},
      {"short lines padded, long lines cut",
       "A;B;C\n1\n1;2;3;4\n",
       ';',
       {"A", "B", "C"},
       {{"1", "", ""}, {"1", "2", "3"}},
       true},
      {"no separator: one column", "Name\nBob, Jr.\n", '\t', {"Name"}, {{"Bob, Jr."}}, false},
      {"empty text", "", '\t', {}, {}, false},
      {"CR LF inside a header name is removed",
       "\"Na\r\nme\";B\n1;2\n",
       ';',
       {"Name", "B"},
       {{"1", "2"}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MyTabData t = read(c.text, c.sep);
    EXPECT_EQ(t.keys(), c.keys);
    EXPECT_EQ(valuesByKeys(t), c.rows);
    EXPECT_EQ(t.numColsMismatch(), c.mismatch);
  }
}

TEST(Tokenizer, RepeatedAndEmptyColumnNames) {
  MyTabData t = read("Name;Name;City;;X\nA;B;C;D;E\n", ';');
  EXPECT_EQ(t.keys(), (std::vector<std::string>{"Name", "Name", "City", "X"}));
  ASSERT_EQ(t.numberOfRows(), 1);
  // One entry per distinct name; the later column wins; no entry for "".
  EXPECT_EQ(t.rows()[0].entries(), (std::vector<std::pair<std::string, std::string>>{
                                       {"Name", "B"}, {"City", "C"}, {"X", "E"}}));
  EXPECT_FALSE(t.rows()[0].containsKey(""));
}

TEST(Tokenizer, LaterNameWinsWhateverTheColumnOrder) {
  MyTabData t = read("A;B;A\n1;2;3\n", ';');
  EXPECT_EQ(asMap(t.rows()[0]), (std::map<std::string, std::string>{{"A", "3"}, {"B", "2"}}));
}

TEST(Tokenizer, FieldThatIsNotUTF8IsEmpty) {
  MyTabData t = read("A;B\n\xFF\xFE;ok\n", ';');
  EXPECT_EQ(valuesByKeys(t), (Rows{{"", "ok"}}));
}

TEST(Tokenizer, BuildsAgainWithAppendedRows) {
  // The builders append; the caller empties rows. Rows of an earlier call
  // stay valid when a later call adds its own.
  MyTabData t;
  t.setSeparator(";");
  t.setupWithString("A\n1\n");
  t.setupWithString("A\n2\n");
  EXPECT_EQ(valuesByKeys(t), (Rows{{"1"}, {"2"}}));
}

TEST(Tokenizer, AgreesWithTheReferenceOnRandomText) {
  const std::string pieces[] = {
      "a",  "b ", "\xC3\xA9", "\"",   "\"\"", ";",    ",",
      "\t", "\r", "\n",       "\r\n", " ",    "\xFF", std::string(1, '\0')};
  std::mt19937 rng(12345);
  for (int iter = 0; iter < 20000; ++iter) {
    std::string text;
    int len = static_cast<int>(rng() % 30);
    for (int i = 0; i < len; ++i) {
      std::size_t k = rng() % std::size(pieces);
      if (k == std::size(pieces) - 1 && rng() % 4) continue;  // NUL now and then
      text += pieces[k];
    }
    char sep = ";,\t"[rng() % 3];
    SCOPED_TRACE(testing::PrintToString(text) + " sep " + testing::PrintToString(sep));
    reference::Table want = reference::table(reference::lines(text, sep));
    MyTabData got = read(text, sep);
    ASSERT_EQ(got.keys(), want.keys);
    ASSERT_EQ(got.numColsMismatch(), want.numColsMismatch);
    ASSERT_EQ(got.rows().size(), want.rows.size());
    for (std::size_t r = 0; r < want.rows.size(); ++r)
      ASSERT_EQ(asMap(got.rows()[r]), want.rows[r]);
  }
}

TEST(Tokenizer, ManyUnclosedQuotesAgreeWithTheReference) {
  // Every field opens a quote that never closes; later fields hold quote
  // runs that do close. Exercises the shortcut after a failed search.
  std::string text = "A;B;C\n";
  for (int i = 0; i < 200; ++i) text += "\"x\"y;\"\";\"\"\"\"\n";
  reference::Table want = reference::table(reference::lines(text, ';'));
  MyTabData got = read(text, ';');
  ASSERT_EQ(got.rows().size(), want.rows.size());
  for (std::size_t r = 0; r < want.rows.size(); ++r) EXPECT_EQ(asMap(got.rows()[r]), want.rows[r]);
}

// Read in parts, a text gives the table of the one-pass read, or is
// refused and read in one pass; never another table. Texts of many lines
// built from the pieces where the rules are unusual: quoted fields over
// line ends, doubled quotes, quotes closing before other bytes, unclosed
// quotes, CR, LF and CR LF mixed, a NUL now and then, bytes that are not
// UTF-8.
TEST(Parts, ReadTheSameTableAsOnePassOrRefuse) {
  const std::string pieces[] = {"a",
                                "b c",
                                "\xC3\xA9",
                                "\"",
                                "\"\"",
                                "\"x\"",
                                ";",
                                ",",
                                "\t",
                                "\r",
                                "\n",
                                "\r\n",
                                " ",
                                "\"q;\r\n\"",
                                "\"\"\"",
                                "\xFF",
                                std::string(1, '\0')};
  std::mt19937 rng(2024);
  int inParts = 0;
  const int kTexts = 3000;
  for (int iter = 0; iter < kTexts; ++iter) {
    char sep = ";,\t"[rng() % 3];
    // Mostly well-formed records with some odd pieces, so that both the
    // proven and the refused cuts occur.
    std::string text = "A;B;C\r\n";
    const int lines = 20 + static_cast<int>(rng() % 60);
    const int oddness = static_cast<int>(rng() % 4);
    for (int l = 0; l < lines; ++l) {
      const int fields = 1 + static_cast<int>(rng() % 4);
      for (int f = 0; f < fields; ++f) {
        if (f) text += sep;
        if (static_cast<int>(rng() % 8) < oddness) {
          std::size_t k = rng() % std::size(pieces);
          if (k == std::size(pieces) - 1 && rng() % 8) continue;  // NUL seldom
          text += pieces[k];
        } else if (rng() % 3 == 0) {
          text += "\"v" + std::to_string(l) + (rng() % 2 ? "\r\n" : std::string(1, sep)) + "w\"";
        } else {
          text += "v" + std::to_string(f);
        }
      }
      text += rng() % 3 == 0 ? "\n" : "\r\n";
    }
    const std::size_t parts = 2 + rng() % 8;
    SCOPED_TRACE(testing::PrintToString(text) + " sep " + testing::PrintToString(sep) + " parts " +
                 std::to_string(parts));
    MyTabData one = read(text, sep);
    MyTabData got;
    got.setSeparator(std::string(1, sep));
    if (!setupWithStringInParts(got, text, parts, 1 + rng() % 4)) {
      ASSERT_TRUE(got.rows().empty());
      ASSERT_TRUE(got.keys().empty());
      continue;
    }
    ++inParts;
    ASSERT_EQ(got.keys(), one.keys());
    ASSERT_EQ(got.numColsMismatch(), one.numColsMismatch());
    ASSERT_EQ(valuesByKeys(got), valuesByKeys(one));
    ASSERT_EQ(got.rows().size(), one.rows().size());
    for (std::size_t r = 0; r < one.rows().size(); ++r)
      ASSERT_EQ(got.rows()[r].entries(), one.rows()[r].entries());
  }
  // Found by fuzzing: with CR as the separator a text ending in CR leaves
  // its last line unended, in the last part.
  for (std::size_t parts = 2; parts <= 8; ++parts) {
    const std::string text = "h\n,a\n,b\n,c\n\r";
    MyTabData one = read(text, '\r');
    MyTabData got;
    got.setSeparator("\r");
    if (setupWithStringInParts(got, text, parts, 2)) {
      ++inParts;
      EXPECT_EQ(valuesByKeys(got), valuesByKeys(one)) << parts;
    }
  }
  // Both outcomes were met: the proof accepts ordinary cuts.
  EXPECT_GT(inParts, kTexts / 4);
  EXPECT_LT(inParts, kTexts);
}

// A file large enough to be read on several cores gives the table of the
// same text read in one pass, for UTF-8 and for a code page that is decoded.
TEST(Parts, LargeFileReadsAsItsTextInOnePass) {
  for (const char* umlaut : {"\xC3\xBC", "\xFC"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(umlaut)));
    std::string text = "Id,Name,Note\r\n";
    for (int i = 0; text.size() < (std::size_t{40} << 20); ++i) {
      text += std::to_string(i) + ",M" + umlaut + "ller,";
      text += i % 3 ? "plain" : "\"two\r\nlines, \"\"quoted\"\"\"";
      text += i % 5 ? "\r\n" : "\n";
    }
    // A name of this process's own: the shared temporary folder may hold
    // the file of another run of the tests at the same time.
    const std::string path = testing::TempDir() + "/large-" + std::to_string(::getpid()) + ".csv";
    {
      FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_TRUE(f);
      ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
      std::fclose(f);
    }
    MyTabData file;
    file.setupWithFile(path, std::nullopt);
    std::string decoded;
    ASSERT_TRUE(stringWithContentsOfFile(path, decoded));
    MyTabData one = read(decoded, ',');
    ASSERT_EQ(file.keys(), one.keys());
    ASSERT_EQ(file.rows().size(), one.rows().size());
    EXPECT_EQ(file.numColsMismatch(), one.numColsMismatch());
    EXPECT_EQ(valuesByKeys(file), valuesByKeys(one));
    std::remove(path.c_str());
  }
}

TEST(Separator, FirstTabCommaOrSemicolonBeforeTheFirstLineEnd) {
  const std::pair<std::string, char> cases[] = {
      {"Name, first\tCity", ','},         // the first of the three decides
      {"Name\nx;y", ';'},                 // the walk does not stop at LF
      {"Name\r;x", '\t'},                 // it stops at CR
      {std::string("Na\x01me;x"), '\t'},  // and at a character below 9
      {"Name", '\t'},
      {"", '\t'},
  };
  for (const auto& [text, sep] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(separatorForText(text), sep);
  }
}

TEST(Lines, BuildRecordsLikeText) {
  MyTabData t;
  t.setupWithLines1({{" A ", "B\r\n", ""}, {"1", "2", "x"}, {"3"}});
  EXPECT_EQ(t.keys(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(valuesByKeys(t), (Rows{{"1", "2"}, {"3", ""}}));
  EXPECT_TRUE(t.numColsMismatch());
}

TEST(WorkbookRows, TakenAsTheyAre) {
  MyTabData t;
  t.setNumColsMismatch(false);
  t.setupWithStrings({{" Na\nme ", "", "City", "Name"}, {"a", "b", "c", "d"}, {"e"}, {}});
  // Line breaks go, spaces stay; empty names leave keys.
  EXPECT_EQ(t.keys(), (std::vector<std::string>{" Name ", "City", "Name"}));
  ASSERT_EQ(t.numberOfRows(), 3);
  EXPECT_EQ(asMap(t.rows()[0]),
            (std::map<std::string, std::string>{{" Name ", "a"}, {"City", "c"}, {"Name", "d"}}));
  // A short row lacks the later columns: not padded.
  EXPECT_EQ(asMap(t.rows()[1]), (std::map<std::string, std::string>{{" Name ", "e"}}));
  EXPECT_TRUE(t.rows()[2].empty());
  EXPECT_FALSE(t.numColsMismatch());
}

TEST(WorkbookRows, ShortRowTakesTheLastPresentColumnOfARepeatedName) {
  MyTabData t;
  t.setupWithStrings({{"A", "B", "A"}, {"1", "2"}, {"1", "2", "3"}});
  EXPECT_EQ(asMap(t.rows()[0]), (std::map<std::string, std::string>{{"A", "1"}, {"B", "2"}}));
  EXPECT_EQ(asMap(t.rows()[1]), (std::map<std::string, std::string>{{"A", "3"}, {"B", "2"}}));
}

TEST(WorkbookRows, NoRowsLeaveTheTableAlone) {
  MyTabData t;
  t.setKeys({"kept"});
  t.setupWithStrings({});
  EXPECT_EQ(t.keys(), (std::vector<std::string>{"kept"}));
  EXPECT_EQ(t.numberOfRows(), 0);
}

TEST(ClipboardText, QuotesFieldsHoldingQuotes) {
  const struct {
    std::optional<std::string> in;
    std::optional<std::string> out;
  } cases[] = {
      {"A\tB\r\n1\t2\n", "A\tB\r1\t2"},
      {"A\tB\n\n1\t2\n\n", "A\tB\r1\t2"},                  // empty lines dropped
      {"A\tB\n5\" disk\tx\n", "A\tB\r\"5\"\" disk\"\tx"},  // quoted, quote doubled
      {"A\tB\n1\t2\t3\n", std::nullopt},                   // field count differs
      {"A \"q\"\tB", "A \"q\"\tB"},                        // first line unchanged
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.value_or("<none>"));
    EXPECT_EQ(stringWithQuotedStrings(c.in), c.out);
  }
}

TEST(ClipboardText, ResultReadsBackAsTheCopiedCells) {
  auto text = stringWithQuotedStrings(std::string("Size\tNote\n5\"\tsay \"hi\"\n"));
  ASSERT_TRUE(text);
  MyTabData t = read(*text, '\t');
  EXPECT_EQ(valuesByKeys(t), (Rows{{"5\"", "say \"hi\""}}));
}

}  // namespace
