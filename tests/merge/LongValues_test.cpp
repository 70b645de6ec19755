// Values longer than the room a layout's text has: the text model leaves
// them out and says which, and valuesTooLongToMerge finds them beforehand.

#include "merge/LongValues.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MergeFixture.h"

namespace {

using LongValues = MergeTest;

TEST_F(LongValues, TheModelLeavesOutWhatPassesTheHostsTextLimitAndSaysWhich) {
  xt::StoryRef story = storyWith("<<Name>>: <<Note>>\r<<Name>>");
  // As long as a layout's whole text may be: with the rest of the story it
  // cannot fit.
  const std::size_t limit = static_cast<std::size_t>(xt::kMaxStoryChars);
  const std::vector<RowMapping> rows = {row({{"Name", "Ann"}, {"Note", std::string(limit, 'x')}})};
  EXPECT_EQ(textRoomForDoc(doc), xt::kMaxStoryChars - 27);
  const auto found = valuesTooLongToMerge(rows, {"Name", "Note"}, textRoomForDoc(doc));
  MyTextModel model(story);
  processMyTextModel(model, rows, 0);
  const std::string text = textOf(story);
  EXPECT_EQ(text.size(), 9u);
  EXPECT_EQ(text.substr(0, 9), "Ann: \rAnn");
  ASSERT_EQ(model.leftOut().size(), 1u);
  EXPECT_EQ(model.leftOut()[0].row, 0);
  EXPECT_EQ(model.leftOut()[0].key, "Note");
  EXPECT_EQ(model.leftOut()[0].units, xt::kMaxStoryChars);

  // Found beforehand: the same value, against the room the layout leaves.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].record, 0);
  EXPECT_EQ(found[0].column, "Note");
  EXPECT_EQ(found[0].units, xt::kMaxStoryChars);
  EXPECT_EQ(textRoomForDoc(-1), 0);
}

TEST_F(LongValues, AreCountedInUTF16UnitsPerRecordAndColumn) {
  const std::vector<RowMapping> rows = {
      row({{"A", "abcde"}, {"B", "abcdef"}}),
      row({{"A", "ééééé"}, {"B", ""}}),                             // 10 bytes, 5 units: fits
      row({{"A", "😀😀😀"}, {"B", "short"}}),                          // 12 bytes, 6 units
      row({{"B", "abcdefgh"}, {"A", "\xff\xff\xff\xff\xff\xff"}}),  // one unit a bad byte
  };
  const auto found = valuesTooLongToMerge(rows, {"A", "B"}, 5);
  struct Expected {
    std::int64_t record;
    const char* column;
    std::int64_t units;
  } expected[] = {{0, "B", 6}, {2, "A", 6}, {3, "A", 6}, {3, "B", 8}};
  ASSERT_EQ(found.size(), std::size(expected));
  for (std::size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(found[i].record, expected[i].record);
    EXPECT_EQ(found[i].column, expected[i].column);
    EXPECT_EQ(found[i].units, expected[i].units);
  }
}

}  // namespace
