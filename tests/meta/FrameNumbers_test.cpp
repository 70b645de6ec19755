/*
 * Checks how numbers stored on boxes are written, cleared and summed up for a whole document.
 * Setters attach a number to a box, and the statistics then gather those numbers from the spreads,
 * from inside groups and from boxes anchored in text. An OMR number also decides whether a box
 * without content counts as a frame at all. Clearing a number that was never stored must leave the
 * document's change count as it was, because the setters report whether they changed something.
 */
#include "meta/FrameNumbers.h"

#include <gtest/gtest.h>

#include <vector>

#include "HostFixture.h"
#include "meta/Metadata.h"

namespace {

using FrameNumbersTest = HostFixture;

TEST_F(FrameNumbersTest, StatisticsOfTheDocumentsFrameNumbers) {
  struct Case {
    std::vector<int> numbers;  // one box each, alternating between the two spreads
    int max;
    int unique;
  };
  // The expected maximum is not the largest number. In these cases it equals the length of the
  // gapless run from the smallest positive number: 1, 8, 7, 3 stops after 1 and gives 1, and 2, 3,
  // 4 gives 3. Zero and negative numbers count in neither result, so 0, -1, 4, 5 gives 2 and 2.
  const Case cases[] = {
      {{}, 0, 0},           {{1, 2, 3}, 3, 3}, {{2, 2, 3}, 2, 2},     {{1, 8, 7, 3}, 1, 4},
      {{1, 2, 3, 5}, 3, 4}, {{2, 3, 4}, 3, 3}, {{0, -1, 4, 5}, 2, 2}, {{3, 1, 2, 2, 4}, 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.numbers));
    newDocument();
    std::int16_t spread = 1;
    for (int n : c.numbers) {
      boxid box = addBox(spread);
      if (n != 0) setFrameNumberForFrame(box, n);
      // Alternating spreads make both statistics depend on a walk through the whole document.
      spread = spread == 1 ? 2 : 1;
    }
    EXPECT_EQ(maxFrameNumberForDoc(doc_), c.max);
    EXPECT_EQ(uniqueFrameNumbersForDoc(doc_), c.unique);
  }
}

TEST_F(FrameNumbersTest, StatisticsCountGroupMembersAndAnchoredBoxes) {
  boxid a = addBox(1);
  boxid b = addBox(1, xt::kContentPicture, 200);
  setFrameNumberForFrame(a, 1);
  setFrameNumberForFrame(b, 2);
  ASSERT_NE(xt::groupBoxes({a, b}), nullptr);
  boxid text = addBox(2);
  boxid anchored = xt::anchorNewBox(storyForFrame(text), 0, xt::kContentPicture, xt::toFixed(20),
                                    xt::toFixed(20));
  ASSERT_NE(anchored, nullptr);
  setFrameNumberForFrame(anchored, 3);
  EXPECT_EQ(maxFrameNumberForDoc(doc_), 3);
  EXPECT_EQ(uniqueFrameNumbersForDoc(doc_), 3);
  // An invalid document reference gives 0 and no failure.
  EXPECT_EQ(maxFrameNumberForDoc(-1), 0);
}

TEST_F(FrameNumbersTest, MyFramesAreTextPictureAndOmrBoxes) {
  EXPECT_TRUE(isMyFrame(addBox(1, xt::kContentText)));
  EXPECT_TRUE(isMyFrame(addBox(1, xt::kContentPicture)));
  boxid empty = addBox(1, xt::kContentNone);
  EXPECT_FALSE(isMyFrame(empty));
  // The OMR number alone turns the contentless box into a frame.
  setOmrNumberForFrame(empty, 1);
  EXPECT_TRUE(isMyFrame(empty));
  EXPECT_FALSE(isMyFrame(nullptr));
}

}  // namespace

namespace {

TEST_F(FrameNumbersTest, ZeroOnABoxWithoutTheKeyWritesNothing) {
  boxid box = addBox(1);
  boxid omr = addBox(1, xt::kContentNone, 200);
  setOmrNumberForFrame(omr, 4);
  const std::uint64_t before = xt::docChangeCount(doc_);
  EXPECT_FALSE(setFrameNumberForFrame(box, 0));
  EXPECT_FALSE(setFrameNumberForFrame2(box, 0));
  EXPECT_FALSE(setIntegerForNode(box, kFrameNum2Key, 0));
  EXPECT_FALSE(setOmrNumberForFrame(box, 0));
  EXPECT_EQ(xt::docChangeCount(doc_), before);
  // Either no slug list or an empty one is accepted; what matters is that no key was written.
  EXPECT_FALSE(xt::slugsForBox(box) && !xt::slugCodes(xt::slugsForBox(box)).empty());

  // A stored number is a real change, and on an OMR box 0 clears the mark too.
  setFrameNumberForFrame(box, 3);
  EXPECT_TRUE(setFrameNumberForFrame(box, 0));
  EXPECT_EQ(frameNumberForFrame(box), 0);
  EXPECT_TRUE(setFrameNumberForFrame2(omr, 0));
  EXPECT_EQ(omrNumberForFrame(omr), 0);
}

}  // namespace
