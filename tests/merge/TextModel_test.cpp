// The placeholder text model on detached stories of a scratch document.

#include <gmock/gmock.h>

#include "MergeFixture.h"

namespace {

using TextModel = MergeTest;

// Rows that stop after two strings run with removal of empty lines on; the third field is spelled
// out where a case needs them kept.
struct FillCase {
  const char* story;  // "\r" is a paragraph return
  const char* expected;
  bool rmvEmptyLines = true;
};

// Company is present but empty, unlike a key such as Nobody that the record lacks. Both fill in as
// nothing, and the cases below use both.
std::vector<RowMapping> smith() {
  return {RowMapping::withEntries(
      {{"Title", "Dr."}, {"Name", "Smith"}, {"City", "Berlin"}, {"Company", ""}})};
}

TEST_F(TextModel, FillsOneRecordLikeTheTableSays) {
  // Characters after the key, as in "<<City, >>", print along with a value and vanish with an
  // empty one: "Berlin, Smith" but plain "Smith" for Company. "<<;>>" and "<<.>>" also take the
  // spaces before them, so "<<City>> <<Company>><<;>>" gives "Berlin;", while a typed ";" leaves
  // its spaces alone. With removal on, a paragraph whose placeholders yield nothing goes, even if
  // it ends in "<<;>>", and so do returns at the end of the story, with or without a placeholder.
  // Leading returns stay, and so does a marker pair split by a return.
  const FillCase cases[] = {
      {"Dear <<Title>> <<Name>>,", "Dear Dr. Smith,"},
      {"<<Company>>\r<<Name>>", "Smith"},
      {"<<Name>>\r<<Company>>", "Smith"},
      {"<<Company>>\r<<Name>>", "\rSmith", false},
      {"Firm: <<Company>>", "Firm: "},
      {"<<Title >><<Name>>", "Dr. Smith"},
      {"<<Company >><<Name>>", "Smith"},
      {"<<City, >><<Name>>", "Berlin, Smith"},
      {"<<Company, >><<Name>>", "Smith"},
      {"<<City>> <<Company>><<;>>", "Berlin;"},
      {"<<City>>   <<Company>><<.>>", "Berlin."},
      {"<<Name>> <<Company>><<;>>\r<<City>>", "Smith;\rBerlin"},
      {"<<Company>><<;>>\r<<Name>>", "Smith"},
      {"<<Company>><<;>>\r<<Name>>", ";\rSmith", false},
      {"<<>>", ""},
      {"<<Name without a closing marker", "<<Name without a closing marker"},
      {"<<Name\r>>", "<<Name\r>>"},
      {"<<Name>> and <<City", "Smith and <<City"},
      {"<<<Name>>>", ">"},  // the key is "<Name"
      {"Smith\r\r", "Smith"},
      {"<<Name>>\r\r", "Smith"},
      {"\r\r<<Name>>", "\r\rSmith"},
      {"<<Name>><<Name>>\r<<City>>", "SmithSmith\rBerlin"},
      {"<<Nobody>>", ""},
      {"  <<Company>>;", "  ;"},
      {"", ""},
  };
  auto rows = smith();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.story);
    // Filling rewrites the story in place, so a case needs a fresh one.
    xt::StoryRef story = storyWith(c.story);
    // The result is true even where nothing is replaced, as for the empty story or an unclosed
    // marker.
    EXPECT_TRUE(processTextModel(story, rows, 0, c.rmvEmptyLines));
    EXPECT_EQ(textOf(story), c.expected);
  }
}

TEST_F(TextModel, HashKeyMovesLaterPlaceholdersToTheNextRecord) {
  std::vector<RowMapping> rows = {row({{"Name", "A"}}), row({{"Name", "B"}})};
  // With removal on, the "<<#>>" paragraph disappears after advancing the record; with it off, the
  // paragraph stays and shows "#". In "<<Name>>, <<Name#>>, <<Name>>" the middle key finds no
  // value and leaves a gap, and the step to B takes effect from the next placeholder on. The "|"
  // in the last case is fixed text, so its paragraph survives although its placeholder is past the
  // last record.
  const FillCase cases[] = {
      {"<<Name>>\r<<#>>\r<<Name>>", "A\rB"},
      {"<<Name>>\r<<#>>\r<<Name>>", "A\r#\rB", false},
      // The "#" placeholder itself still shows the record it was found in.
      {"<<Name>>, <<Name#>>, <<Name>>", "A, , B"},
      // Past the last record placeholders get the empty string; a paragraph
      // of them goes like any other empty paragraph.
      {"<<Name>><<x#>>\r<<Name>><<x#>>\r<<Name>>", "A\rB"},
      {"<<Name>><<x#>>\r<<Name>><<x#>>\r<<Name>>|", "A\rB\r|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.story);
    xt::StoryRef story = storyWith(c.story);
    processTextModel(story, rows, 0, c.rmvEmptyLines);
    EXPECT_EQ(textOf(story), c.expected);
  }
  // Starting from the second record, the "#" runs past the end at once.
  xt::StoryRef story = storyWith("<<Name>>\r<<#>>\r<<Name>>");
  // The first Name shows record 1, "B"; the "#" then moves on to record 2, which does not exist,
  // so the last paragraph comes out empty and is removed.
  processTextModel(story, rows, 1, true);
  EXPECT_EQ(textOf(story), "B");
}

TEST_F(TextModel, RecordOutsideTheRowsLeavesTheStoryUnchanged) {
  auto rows = smith();
  // With a single row, 1 is the first index past the end. The low 32 bits of 1 << 40 are zero, so
  // an index cut to 32 bits would become row 0 and fill the story.
  for (std::int64_t r : {std::int64_t{1}, std::int64_t{-1}, std::int64_t{1} << 40}) {
    SCOPED_TRACE(r);
    // The two returns at the end would be trimmed for a valid record, so their survival shows that
    // the cleanup is skipped as well as the filling.
    xt::StoryRef story = storyWith("<<Name>>\r\r");
    processTextModel(story, rows, r, true);
    EXPECT_EQ(textOf(story), "<<Name>>\r\r");
  }
  // Without rows even record 0 is out of range.
  std::vector<RowMapping> none;
  xt::StoryRef story = storyWith("<<Name>>");
  processTextModel(story, none, 0, true);
  EXPECT_EQ(textOf(story), "<<Name>>");
  // A model without a story does nothing and does not crash.
  EXPECT_TRUE(processTextModel(static_cast<xt::StoryRef>(nullptr), rows, 0, true));
  // A bare nullptr would fit both overloads; the cast picks the one that takes a box.
  EXPECT_TRUE(processTextModel(static_cast<xt::boxid>(nullptr), rows, 0, true));
}

TEST_F(TextModel, ValuesKeepTheirCharactersOutsideTheBasicPlane) {
  std::vector<RowMapping> rows = {
      row({{"Name", "M\xC3\xBCller \xF0\x9F\x98\x80"}, {"\xC3\x84", "x"}})};
  // Story positions count UTF-16 units. The key \xC3\x84 is two bytes in UTF-8 but one unit, and
  // the emoji before the last placeholder is four bytes and two units, so an offset counted in
  // bytes or in code points would replace the wrong range.
  xt::StoryRef story = storyWith("<<Name>>|<<\xC3\x84>>|\xF0\x9F\x98\x80<<Name>>");
  processTextModel(story, rows, 0, true);
  EXPECT_EQ(textOf(story),
            "M\xC3\xBCller \xF0\x9F\x98\x80|x|\xF0\x9F\x98\x80M\xC3\xBCller \xF0\x9F\x98\x80");
}

TEST_F(TextModel, ScanRecordsParagraphsPlaceholdersAndTheirRecords) {
  std::vector<RowMapping> rows = {row({{"a", "1"}}), row({{"a", "2"}}), row({{"a", "3"}})};
  xt::StoryRef story = storyWith("plain\r<<a>> x <<b#>>\r<<a>><<c#>>\r<<a>>");
  MyTextModel model(story);
  // The model's text ends in a return that the string given to storyWith lacks, so the last
  // paragraph is closed like the others.
  EXPECT_EQ(utf8FromUTF16(model.text()), "plain\r<<a>> x <<b#>>\r<<a>><<c#>>\r<<a>>\r");
  // Keeping empty lines leaves the filling as the sole change to the story, which makes the final
  // text easy to compare.
  model.setRmvEmptyLines(false);
  processMyTextModel(model, rows, 0);
  const auto& lines = model.scannedLines();
  // There are four paragraphs but three entries: "plain" has no placeholder and is not recorded.
  ASSERT_EQ(lines.size(), 3u);
  // "plain" and its return take units 0 to 5. The next paragraph is 5 + 3 + 6 = 14 units, and its
  // return makes the length 15. The third starts at 21 and is 12 long, hence 33 for the last.
  EXPECT_EQ(lines[0].pos, 6);
  EXPECT_EQ(lines[0].len, 15);
  EXPECT_EQ(lines[0].phCount, 2u);
  EXPECT_EQ(lines[2].pos, 33);
  const auto& phs = model.scannedPlaceHolders();
  ASSERT_EQ(phs.size(), 5u);
  // pos1 is the first unit of the opening marker and pos2 the first of the closing one: "<<b#>>"
  // begins at 14, and two marker units and two key units later ">>" stands at 18.
  EXPECT_EQ(phs[1].pos1, 14);
  EXPECT_EQ(phs[1].pos2, 18);
  // A placeholder with "#" still carries the record from before the step, so b# has 0 and c# has
  // 1, and the placeholders after them have 1 and 2.
  const std::int64_t expectedRows[] = {0, 0, 1, 1, 2};
  for (std::size_t i = 0; i < phs.size(); ++i) EXPECT_EQ(phs[i].row, expectedRows[i]) << i;
  // The mapping is a pointer into the caller's vector, so the rows must neither go away nor be
  // reallocated while the scan results are in use.
  EXPECT_EQ(phs[4].mapping, &rows[2]);
  // The positions belong to the text as scanned. The filled story has 14 units, so position 14
  // lies past its last one; the key has to be read from the model's text.
  EXPECT_EQ(utf8FromUTF16(std::u16string(phs[1].key(model.text()))), "b#");
  EXPECT_THAT(phs[0].description(), ::testing::StartsWith("pos1: 6, pos2: 9, mapping: "));
  EXPECT_EQ(textOf(story), "plain\r1 x \r2\r3");
}

TEST_F(TextModel, RuleValuesFillKeysTheRecordLacks) {
  std::vector<RowMapping> rows = {row({{"Name", "Smith"}, {"Shadow", "column"}}),
                                  row({{"Name", "Jones"}, {"Shadow", "column"}})};
  auto rules = std::make_shared<RuleResults>();
  (*rules)["Greeting"] = {{"Hello"}, {"Hi"}};
  (*rules)["Shadow"] = {{"rule"}, {"rule"}};
  (*rules)["Odd"] = {{"a", "b", "c"}, {}};
  // The rule results reach the text model through this shared variable and not through an
  // argument, so it must be set before processing starts.
  sRuleResults = rules;
  xt::StoryRef story = storyWith("<<Greeting, >><<Name>>|<<Shadow>>|<<Odd>>");
  // Record 1 takes the second entry of a rule, hence "Hi". Shadow exists both as column and as
  // rule, and the column wins. Odd has an empty list for this record and prints nothing.
  processTextModel(story, rows, 1, true);
  EXPECT_EQ(textOf(story), "Hi, Jones|column|");
}

TEST_F(TextModel, ValueTakesTheFormattingOfTheClosingMarker) {
  xt::CharAttrs bold;
  bold.typeStyle = xt::kStyleBold;
  xt::CharAttrs italic;
  italic.typeStyle = xt::kStyleItalic;
  xt::StoryRef story = xt::newStory(collection);
  // The pieces go in front to back, and each offset is the length inserted so far: 5, then 5 + 6 =
  // 11, then 11 + 2 = 13. The opening marker and key are plain and the closing marker italic,
  // which tells apart the two places a value could take its formatting from.
  xt::insertStoryCharsWithAttrs(story, 0, u"Dear ", bold);
  xt::insertStoryCharsWithAttrs(story, 5, u"<<Name", xt::CharAttrs{});
  xt::insertStoryCharsWithAttrs(story, 11, u">>", italic);
  xt::insertStoryCharsWithAttrs(story, 13, u" end", bold);
  auto rows = smith();
  processTextModel(story, rows, 0, true);
  ASSERT_EQ(textOf(story), "Dear Smith end");
  // "Smith" fills 5 to 9. The units just before and after it must still be bold, so the italic
  // does not spill over.
  EXPECT_EQ(xt::charAttrsAt(story, 4).typeStyle, xt::kStyleBold);
  for (int i = 5; i < 10; ++i)
    EXPECT_EQ(xt::charAttrsAt(story, i).typeStyle, xt::kStyleItalic) << i;
  EXPECT_EQ(xt::charAttrsAt(story, 10).typeStyle, xt::kStyleBold);
}

// An address whose paragraphs are spaced apart: a placeholder paragraph
// removed for its empty value takes its space after with it, wherever it
// stands, and every other paragraph keeps its own.
TEST_F(TextModel, RemovedEmptyParagraphTakesItsParagraphAttributes) {
  // Removing a paragraph means deleting a return, which joins neighbours that have different
  // attributes. The distinct spaces 1, 2 and 3 show whose survive: in "last" the City paragraph
  // must end up with its own 3 and not with the removed paragraph's 2.
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, int>> paragraphs;  // text (return added), space after
    std::vector<std::pair<const char*, int>> expected;    // text as it stays, space after
  } cases[] = {
      {"in the middle",
       {{"<<Title>> <<Name>>", 1}, {"<<Company>>", 2}, {"<<City>>", 3}},
       {{"Dr. Smith\r", 1}, {"Berlin", 3}}},
      {"first",
       {{"<<Company>>", 2}, {"<<Name>>", 1}, {"<<City>>", 3}},
       {{"Smith\r", 1}, {"Berlin", 3}}},
      {"last",
       {{"<<Name>>", 1}, {"<<City>>", 3}, {"<<Company>>", 2}},
       {{"Smith\r", 1}, {"Berlin", 3}}},
      {"before the empty paragraph after the story's last return",
       {{"<<Name>>", 1}, {"<<Company>>", 2}, {"", 2}},
       {{"Smith", 1}}},
      {"every one", {{"<<Company>>", 2}, {"<<Company>>", 3}}, {}},
  };
  auto rows = smith();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xt::StoryRef story = xt::newStory(collection);
    for (std::size_t i = 0; i < c.paragraphs.size(); ++i) {
      const auto& [text, after] = c.paragraphs[i];
      const std::int32_t start = xt::getStoryLen(story);
      std::u16string units = utf16FromUTF8(text);
      // The last text gets no return. An empty last text therefore leaves a story that ends in a
      // return, with an empty paragraph after it.
      if (i + 1 < c.paragraphs.size()) units += u'\r';
      xt::insertStoryChars(story, start, units);
      xt::ParaAttrs attrs;
      attrs.spaceAfter = after * xt::kFixedOne;
      // An empty range is enough, since paragraph attributes apply to the whole paragraph around
      // the position.
      xt::applyParaAttrs(story, start, start, attrs);
    }
    processTextModel(story, rows, 0, true);
    std::vector<std::pair<std::string, int>> got;
    const std::u16string text = xt::storyText(story);
    for (const xt::ParaRun& r : xt::storyParagraphs(story))
      got.emplace_back(utf8FromUTF16(text.substr(std::size_t(r.start), std::size_t(r.count))),
                       r.attrs.spaceAfter / xt::kFixedOne);
    // The expected texts are C strings; converted to std::string they are compared by content and
    // not by address.
    std::vector<std::pair<std::string, int>> expected(c.expected.begin(), c.expected.end());
    EXPECT_EQ(got, expected);
  }
}

TEST_F(TextModel, HashColumnAppliesACharacterStyleSheetToTheValue) {
  xt::CharAttrs boldAttrs;
  boldAttrs.typeStyle = xt::kStyleBold;
  boldAttrs.size = 18 * xt::kFixedOne;
  // The sheet has to exist before the run, because the "#Name" column refers to it by name.
  std::int32_t boldId = addSheet("Bold", boldAttrs);
  std::vector<RowMapping> rows = {row({{"Name", "Smith"}, {"#Name", "Bold"}, {"City", "Rome"}}),
                                  row({{"Name", "Jones"}, {"#Name", "Nope"}, {"City", "Oslo"}}),
                                  row({{"Name", "Brown"}, {"#Name", ""}, {"City", "Bern"}})};
  xt::StoryRef story = storyWith("<<Name, >><<City>>");
  processTextModel(story, rows, 0, true);
  ASSERT_EQ(textOf(story), "Smith, Rome");
  // The range covers seven units, "Smith" and the ", " from inside the placeholder, so the suffix
  // is styled with the value. Unit 7 is the "R" of Rome, which has no sheet.
  for (int i = 0; i < 7; ++i) {
    xt::CharAttrs a = xt::charAttrsAt(story, i);
    EXPECT_EQ(a.styleSheetId, boldId) << i;
    EXPECT_EQ(a.typeStyle, xt::kStyleBold) << i;
    EXPECT_EQ(a.size, 18 * xt::kFixedOne) << i;
  }
  EXPECT_EQ(xt::charAttrsAt(story, 7).styleSheetId, -1);
  // An unknown sheet name and an empty one keep the placeholder's formatting.
  for (std::int64_t r : {1, 2}) {
    xt::StoryRef other = storyWith("<<Name>>");
    processTextModel(other, rows, r, true);
    EXPECT_EQ(xt::charAttrsAt(other, 0), xt::CharAttrs{}) << r;
  }
}

TEST_F(TextModel, TwoStringRuleValueIsStyledWithItsSheet) {
  xt::CharAttrs italicAttrs;
  italicAttrs.typeStyle = xt::kStyleItalic;
  std::int32_t italicId = addSheet("Emphasis", italicAttrs);
  auto rules = std::make_shared<RuleResults>();
  (*rules)["Status"] = {{"VIP", "Emphasis"}, {"plain", "NoSuchSheet"}};
  sRuleResults = rules;
  std::vector<RowMapping> rows = {row({{"Name", "A"}}), row({{"Name", "B"}})};
  xt::StoryRef story = storyWith("<<Name>>: <<Status>>!");
  processTextModel(story, rows, 0, true);
  ASSERT_EQ(textOf(story), "A: VIP!");
  // In "A: VIP!" the value fills 3 to 5; the units at 2 and 6 are fixed text and must stay without
  // a sheet.
  EXPECT_EQ(xt::charAttrsAt(story, 2).styleSheetId, -1);
  for (int i = 3; i < 6; ++i) EXPECT_EQ(xt::charAttrsAt(story, i).styleSheetId, italicId) << i;
  EXPECT_EQ(xt::charAttrsAt(story, 6).styleSheetId, -1);
  xt::StoryRef second = storyWith("<<Status>>");
  // An unknown sheet name costs the styling but not the text.
  processTextModel(second, rows, 1, true);
  EXPECT_EQ(textOf(second), "plain");
  EXPECT_EQ(xt::charAttrsAt(second, 0).styleSheetId, -1);
}

TEST_F(TextModel, TextOperationsRespectTheStoryBounds) {
  xt::StoryRef story = storyWith("ab   c");
  MyTextModel model(story);
  // The story has 6 units, so deleting 2 from position 5 would reach 7. The call is refused as a
  // whole and not shortened to the one unit that is left.
  model.deleteTextAt(5, 2);  // past the end: nothing
  model.deleteTextAt(1, 0);
  EXPECT_EQ(textOf(story), "ab   c");
  // The given position is the first one examined: the spaces at 4, 3 and 2 go, and the "b" at 1
  // ends the loop.
  model.rmvSpacesBackwards(4);
  EXPECT_EQ(textOf(story), "abc");
  model.rmvSpacesBackwards(0);
  EXPECT_EQ(model.lastChar(), u'c');
  // The added return makes the story 4 units long, and the insertion point moves behind it.
  model.addCR();
  EXPECT_EQ(model.lastChar(), u'\r');
  std::int32_t start = 0, end = 0;
  xt::storySelection(story, start, end);
  EXPECT_EQ(start, 4);
  EXPECT_EQ(end, 4);
  model.deleteLastChar();
  // Two units go in but the result is 1, so it must not be read as a count of inserted units.
  EXPECT_EQ(model.insertTextAt(1, u"XY", "", false), 1);
  EXPECT_EQ(model.insertTextAt(0, u"", "", true), 0);
  EXPECT_EQ(textOf(story), "aXYbc");
  // The character at 0 is never examined: spaces from 1 on go, the first stays.
  xt::StoryRef spaces = storyWith("    ");
  MyTextModel other(spaces);
  other.rmvSpacesBackwards(3);
  EXPECT_EQ(textOf(spaces), " ");
  xt::StoryRef empty = storyWith("");
  MyTextModel third(empty);
  // An empty story reports 0 as its last character, and deleting that character must do nothing.
  EXPECT_EQ(third.lastChar(), 0);
  third.deleteLastChar();
}

TEST_F(TextModel, LongRunOfSpacesBeforeALineEndCharacterGoes) {
  // The run is longer than 255, so a count held in one byte would fall short; the spaces must go
  // whatever their number.
  std::string text = "<<City>>" + std::string(300, ' ') + "<<Company>><<.>>";
  xt::StoryRef story = storyWith(text);
  auto rows = smith();
  processTextModel(story, rows, 0, true);
  EXPECT_EQ(textOf(story), "Berlin.");
}

}  // namespace
