// Coordinates the host computes stay inside what 16.16 holds: reported
// values are clamped, stored ones are refused with kErrLimit.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "xt/XT.h"

using namespace xt;

namespace {

TEST(FixedRange, ToFixedTruncatesAndClamps) {
  struct Case {
    double points;
    Fixed expected;
  };
  const Case cases[] = {
      {1.5, 0x18000},
      {-1.5, -0x18000},
      {1.0 / 131072, 0},  // below one unit: truncated toward zero
      {32767.5, 32767 * kFixedOne + 0x8000},
      {-32768.0, kFixedMin},
      {33585.0, kFixedMax},  // a line below a box at the range's end
      {-40000.0, kFixedMin},
      {1e300, kFixedMax},
      {NAN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.points);
    EXPECT_EQ(toFixed(c.points), c.expected);
  }
}

class FixedRangeHost : public ::testing::Test {
 protected:
  void TearDown() override { resetHost(); }

  DocRef open(const DocumentSetup& setup) {
    resetHost();
    newProject(setup);
    return xtGetCurDocRef();
  }
  boxid makeBox(DocRef doc, std::int16_t kind, double top, double left, double bottom,
                double right) {
    BoxSpecRef spec = newBoxSpec(doc, kind, 5);
    setBoxSpecBounds(spec, {toFixed(top), toFixed(left), toFixed(bottom), toFixed(right)});
    boxid b = createBox(spec, 1);
    disposeBoxSpec(spec);
    return b;
  }
};

TEST_F(FixedRangeHost, DuplicationOutsideTheRangeIsRefused) {
  struct Case {
    const char* what;
    fixedrect bounds;  // of the original
    Fixed left, top;   // where the copy goes
    HostErr expected;
  };
  const Case cases[] = {
      {"fits", {0, 0, 100 * kFixedOne, 100 * kFixedOne}, 32000 * kFixedOne, 0, kNoErr},
      {"right edge past the end",
       {0, 0, 100 * kFixedOne, 100 * kFixedOne},
       32700 * kFixedOne,
       0,
       kErrLimit},
      {"bottom edge past the end",
       {0, 0, 100 * kFixedOne, 100 * kFixedOne},
       0,
       32700 * kFixedOne,
       kErrLimit},
      // The offset itself (0 - kFixedMin) does not fit 32 bits.
      {"box as wide as the range", {0, kFixedMin, 100 * kFixedOne, kFixedMax}, 0, 0, kErrLimit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DocRef doc = open({});
    BoxSpecRef spec = newBoxSpec(doc, kContentNone, 5);
    setBoxSpecBounds(spec, c.bounds);
    boxid b = createBox(spec, 1);
    disposeBoxSpec(spec);
    ASSERT_TRUE(b);
    EXPECT_EQ(duplicateBox(b, doc, 1, c.left, c.top), c.expected);
    EXPECT_EQ(boxesOfSpread(doc, 1).size(), c.expected == kNoErr ? 2u : 1u);
    for (boxid box : boxesOfSpread(doc, 1)) EXPECT_LE(boxBounds(box).left, boxBounds(box).right);
  }
}

TEST_F(FixedRangeHost, PageCopyThatWouldLeaveTheRangeCopiesNothing) {
  // Facing pages: the copy of page 1 becomes page 2 of the same spread, one
  // page width to the right, where a box reaching to 32000 pt cannot go.
  DocumentSetup facing;
  facing.facingPages = true;
  facing.pageWidth = toFixed(16000);
  DocRef doc = open(facing);
  ASSERT_TRUE(makeBox(doc, kContentNone, 0, 0, 100, 32000));
  EXPECT_EQ(appendPageCopies(doc, {1}, 1), kErrLimit);
  EXPECT_EQ(pageCount(doc), 1);
  EXPECT_EQ(boxesOfSpread(doc, 1).size(), 1u);

  // Single pages: the copy lands on a spread of its own at the same place.
  DocumentSetup single = facing;
  single.facingPages = false;
  doc = open(single);
  ASSERT_TRUE(makeBox(doc, kContentNone, 0, 0, 100, 32000));
  EXPECT_EQ(appendPageCopies(doc, {1}, 1), kNoErr);
  EXPECT_EQ(pageCount(doc), 2);
  EXPECT_EQ(boxBounds(boxesOfSpread(doc, 2).at(0)).right, toFixed(32000));
}

TEST_F(FixedRangeHost, PagesLargerThanAProjectMayHoldAreClamped) {
  DocumentSetup big;
  big.pageWidth = toFixed(30000);
  big.pageHeight = toFixed(20000);
  DocRef doc = open(big);
  EXPECT_EQ(pageWidth(doc), toFixed(kMaxPagePoints));
  EXPECT_EQ(pageHeight(doc), toFixed(kMaxPagePoints));
}

TEST_F(FixedRangeHost, LineRecordsBelowTheRangeAreClamped) {
  // A short box at the bottom of the range: the lines that do not fit are
  // reported below it, past what 16.16 holds.
  DocRef doc = open({});
  boxid b = makeBox(doc, kContentText, 32700, 0, 32740, 200);
  ASSERT_TRUE(b);
  std::u16string text;
  for (int i = 0; i < 200; ++i) text += u"word ";
  ASSERT_EQ(insertStoryChars(storyOfBox(b), 0, text), kNoErr);
  auto lines = boxLineRecords(b);
  ASSERT_TRUE(lines);
  ASSERT_GT(lines->size(), 2 * kLineRecordSize);
  Fixed previous = kFixedMin;
  for (std::size_t at = 0; at < lines->size(); at += kLineRecordSize) {
    const LineInfo line = decodeLineRecord(lines->data() + at);
    EXPECT_GE(line.baseline, previous);
    previous = line.baseline;
  }
  EXPECT_EQ(previous, kFixedMax);
}

}  // namespace
