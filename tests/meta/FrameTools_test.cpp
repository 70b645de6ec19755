// The frame tools as the palette runs them: dialogs answered by a scripted
// person, real boxes in the stand-in host.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostFixture.h"
#include "meta/CopyFrames.h"
#include "meta/FrameNumbers.h"
#include "meta/Metadata.h"
#include "meta/NumberSequence.h"
#include "meta/OMRFrame.h"
#include "support/Units.h"

namespace {

using FrameToolsTest = DialogFixture;

std::vector<int> frameNumbers(const std::vector<boxid>& boxes) {
  std::vector<int> out;
  for (boxid b : boxes) out.push_back(frameNumberForFrame(b));
  return out;
}

// ---------------------------------------------------------------------------
// Frame number button

TEST_F(FrameToolsTest, NumberingSkipsBoxesThatCannotCarryANumber) {
  // The second box has no content and no OMR number. It is passed over without using up a step, so
  // the numbers run 10, 15, 20 and not 10, 20, 25.
  const std::vector<boxid> boxes{addBox(1, xt::kContentText), addBox(1, xt::kContentNone, 120),
                                 addBox(1, xt::kContentPicture, 240),
                                 addBox(1, xt::kContentText, 360)};
  const std::uint64_t redraws = xt::redrawCount(doc_);
  // The answers are queued before the call, because the dialog runs inside it. Item 3 is the
  // start, item 4 the step, and button 1 confirms.
  script.setText(3, "10").setText(4, "5").click(1);
  EXPECT_TRUE(doFrameNumberBtn(boxes));
  EXPECT_EQ(frameNumbers(boxes), (std::vector<int>{10, 0, 15, 20}));
  EXPECT_EQ(xt::slugCodes(xt::slugsForBox(boxes[1])), std::vector<xt::OSType>{});
  EXPECT_GT(xt::redrawCount(doc_), redraws);
  // One undo step takes all three numbers back.
  ASSERT_TRUE(xt::undoLast(doc_));
  EXPECT_EQ(frameNumbers(boxes), (std::vector<int>{0, 0, 0, 0}));
}

TEST_F(FrameToolsTest, NumberingStartsAndSteps) {
  struct Case {
    const char* start;
    const char* step;
    std::vector<int> numbers;
  };
  // Zero and negative steps are allowed and may lead below 1. At the upper end the number sticks
  // at 2147483647, the largest 32-bit value, and does not wrap to a negative one.
  const Case cases[] = {
      {nullptr, nullptr, {1, 2, 3}},  // the dialog opens with 1 and 1
      {"7", "0", {7, 7, 7}},
      {"3", "-2", {3, 1, -1}},
      {"2147483646", "1", {2147483646, 2147483647, 2147483647}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start ? c.start : "defaults");
    newDocument();
    // The OMR mark must be set first: it is what lets a box without content take a number.
    boxid omr = addBox(1, xt::kContentNone, 240);
    setOmrNumberForFrame(omr, 1);
    const std::vector<boxid> boxes{addBox(1), addBox(1, xt::kContentPicture, 120), omr};
    if (c.start) script.setText(3, c.start).setText(4, c.step);
    script.click(1);
    EXPECT_TRUE(doFrameNumberBtn(boxes));
    EXPECT_EQ(frameNumbers(boxes), c.numbers);
  }
}

TEST_F(FrameToolsTest, NumberingWithoutSelectionOrCancelledChangesNothing) {
  boxid box = addBox(1);
  const std::uint64_t changes = xt::docChangeCount(doc_);
  // An empty selection is answered with a message before a dialog opens, so no script is queued
  // for it.
  EXPECT_FALSE(doFrameNumberBtn({}));
  EXPECT_EQ(messages(), std::vector<std::string>{stringForKey("noSelectedFrames")});
  script.setText(3, "4").pressEscape();
  EXPECT_FALSE(doFrameNumberBtn({box}));
  // Button 2 cancels just as Escape does, and the typed 4 is dropped.
  script.setText(3, "4").click(2);
  EXPECT_FALSE(doFrameNumberBtn({box}));
  EXPECT_EQ(xt::docChangeCount(doc_), changes);
}

// ---------------------------------------------------------------------------
// Number sequences

TEST_F(FrameToolsTest, NumberSequenceText) {
  struct Case {
    std::int32_t first, last, step;
    std::uint32_t digits;
    const char* header;
    const char* text;
  };
  // The direction follows from first and last, and the sign of the step is ignored: 10 to 1 by 3
  // and by -3 give the same lines. Digits is a minimum width that includes the minus sign, so -5
  // becomes "-005" at width 4 and 100 stays whole at width 2. The last number appears only if a
  // step lands on it.
  const Case cases[] = {
      {1, 10, 3, 4, "", "0001\n0004\n0007\n0010\n"},
      {10, 1, 3, 4, "", "0010\n0007\n0004\n0001\n"},
      {10, 1, -3, 4, "", "0010\n0007\n0004\n0001\n"},
      {1, 10, -3, 4, "", "0001\n0004\n0007\n0010\n"},
      {5, 5, 1, 4, "", "0005\n"},
      {1, 2, 5, 4, "", "0001\n"},  // the first number is always written
      {1, 3, 1, 4, "Ticket", "Ticket\n0001\n0002\n0003\n"},
      {-5, 5, 5, 4, "", "-005\n0000\n0005\n"},
      {8, 12, 2, 0, "No", "No\n8\n10\n12\n"},
      {98, 102, 2, 2, "", "98\n100\n102\n"},
      // Counting past the ends of the 32-bit range stops instead of wrapping.
      {2147483646, 2147483647, 5, 1, "", "2147483646\n"},
      {-2147483647, -2147483647 - 1, 1, 1, "", "-2147483647\n-2147483648\n"},
      {3, 9, 0, 1, "", "3\n"},  // refused by the dialog; written once here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    NumberSequenceData data;
    data.first = c.first;
    data.last = c.last;
    data.step = c.step;
    data.digits = c.digits;
    data.header = c.header;
    EXPECT_EQ(numberSequenceText(data), c.text);
  }
}

TEST_F(FrameToolsTest, NumberSequenceGoesOntoTheClipboardAndRefusesStepZero) {
  appkit::Pasteboard& pasteboard = appkit::Pasteboard::general();
  pasteboard.setString("before");
  script.setText(4, "10").setText(5, "0").click(1);  // refused: the dialog stays open
  // The dialog is still the same one, so the 10 typed before the refusal remains and only the step
  // is corrected, giving 1, 4, 7, 10.
  script.setText(5, "3").setText(7, "Ticket").click(1);
  EXPECT_TRUE(doNumberSequenceBtn());
  EXPECT_EQ(messages(), std::vector<std::string>{stringForKey("sequenceStepZeroErr")});
  EXPECT_EQ(pasteboard.string(), "Ticket\n0001\n0004\n0007\n0010\n");

  // The defaults: 1 to 1000 by 1 with 4 digits.
  script.click(1);
  EXPECT_TRUE(doNumberSequenceBtn());
  const std::string text = pasteboard.string().value_or("");
  EXPECT_EQ(text.substr(0, 10), "0001\n0002\n");
  // Each line is four digits and a newline, 5 bytes, and 1000 itself still fits the four digits.
  EXPECT_EQ(text.size(), 1000u * 5);

  // Cancelled, or a step of 0 that is never corrected: the clipboard stays.
  pasteboard.setString("kept");
  script.setText(3, "5").pressEscape();
  EXPECT_FALSE(doNumberSequenceBtn());
  script.setText(5, "0").click(1);
  EXPECT_FALSE(doNumberSequenceBtn());
  EXPECT_EQ(pasteboard.string(), "kept");
}

TEST_F(FrameToolsTest, NumberSequenceHeaderOfMoreThan254BytesIsNotTaken) {
  NumberSequenceData data;
  // A header that is too long is dropped whole and not cut to 254 bytes, and the dialog still
  // succeeds.
  script.setText(4, "1").setText(7, std::string(255, 'h')).click(1);
  ASSERT_TRUE(getNumberSequenceData(data));
  EXPECT_EQ(data.header, "");
  // A negative number of digits is read as 0, which means no padding.
  script.setText(4, "1").setText(7, std::string(254, 'h')).setText(6, "-3").click(1);
  ASSERT_TRUE(getNumberSequenceData(data));
  EXPECT_EQ(data.header.size(), 254u);
  EXPECT_EQ(data.digits, 0u);
}

// ---------------------------------------------------------------------------
// OMR boxes

TEST_F(FrameToolsTest, OmrBoxGeometryToTheFixedUnit) {
  boxid box = doCreateOMRFrame();
  ASSERT_NE(box, nullptr);
  // 8.503937 and 25.51181 points, added in single precision: the top is
  // 1671942 (the double sum would truncate to 1671941).
  const fixedrect expected{1671942, 557314, 1671942 + 0x3FB852, 557314 + 0x1CE9D3};
  EXPECT_EQ(boundsForFrame(box), expected);
  EXPECT_EQ(xt::boxContentKind(box), xt::kContentNone);
  EXPECT_EQ(spreadNumForBox(box), 1);
  // In a document without numbers the new box receives 1 both as frame number and as OMR number.
  EXPECT_EQ(frameNumberForFrame(box), 1);
  EXPECT_EQ(omrNumberForFrame(box), 1);
  EXPECT_TRUE(isMyFrame(box));
  // 0x1CE9D3 / 65536 is 28.9134 points, which is 10.2 mm; 0x3FB852 / 65536 is 63.72 points, or
  // 22.479 mm.
  EXPECT_NEAR(xt::fromFixed(expected.right - expected.left) * 25.4 / 72, 10.2, 1e-4);
  EXPECT_NEAR(xt::fromFixed(expected.bottom - expected.top) * 25.4 / 72, 22.479, 1e-4);
}

TEST_F(FrameToolsTest, OmrBoxOnAPageBesideAnother) {
  xt::resetHost();
  xt::DocumentSetup setup;
  setup.facingPages = true;
  setup.pageCount = 2;
  xt::newProject(setup);
  doc_ = xt::xtGetCurDocRef();
  // This pins the right page's left edge in spread coordinates, on which the box position below
  // rests.
  ASSERT_EQ(xt::pageRectInSpread(doc_, 2).left, 39011981);
  boxid box = createOMRFrame(2);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(xt::pageOfBox(box), 2);
  // Single precision rounds 39569295.7 up.
  EXPECT_EQ(boundsForFrame(box).left, 39569296);
  EXPECT_EQ(boundsForFrame(box).top, 1671942);
  // Pages are counted from 1, so in a document of two pages both 3 and 0 are refused.
  EXPECT_EQ(createOMRFrame(3), nullptr);
  EXPECT_EQ(createOMRFrame(0), nullptr);
}

TEST_F(FrameToolsTest, OmrBoxWithoutAFrontDocumentBeeps) {
  xt::closeProject(project_);
  ASSERT_EQ(frontDocRef(), kNoDocRef);
  const int beeps = app().beepCount();
  EXPECT_EQ(doCreateOMRFrame(), nullptr);
  EXPECT_EQ(app().beepCount(), beeps + 1);
}

// ---------------------------------------------------------------------------
// Copying frames

struct Placed {
  // Positions are in points. Comparing doubles exactly is fine here, because the whole points used
  // in these tests are exact in 16.16 fixed point.
  double left, top;
  int number;
  bool operator==(const Placed&) const = default;
};
// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the same
// namespace as Placed.
void PrintTo(const Placed& p, std::ostream* os) {
  *os << "(" << p.left << ", " << p.top << ": " << p.number << ")";
}

std::vector<Placed> placedBoxes(DocRef doc, std::int16_t spread) {
  std::vector<Placed> out;
  for (boxid b : xt::boxesOfSpread(doc, spread)) {
    const fixedrect r = boundsForFrame(b);
    out.push_back({xt::fromFixed(r.left), xt::fromFixed(r.top), frameNumberForFrame(b)});
  }
  return out;
}

TEST_F(FrameToolsTest, CopyFramesMakesANumberedGrid) {
  boxid box = addBox(1, xt::kContentText, 10, 20, 100, 50);
  setFrameNumberForFrame(box, 1);
  // The command needs a current box besides the list it is given; without one it refuses.
  xt::xtSetCurBox(box);
  const std::int32_t undo = xt::undoDepth(doc_);
  // Items 3 and 5 are the extra copies across and down, not the size of the grid. 2 and 1 make
  // three columns and two rows with the original included, so five boxes are added. The steps of
  // 100 and 50 points are the box's own width and height, and numbering runs row by row.
  script.setText(3, "2").setText(5, "1").click(1);  // distances: the box's size
  EXPECT_TRUE(doCopyFrames({box}));
  EXPECT_EQ(placedBoxes(doc_, 1),
            (std::vector<Placed>{
                {10, 20, 1}, {110, 20, 2}, {210, 20, 3}, {10, 70, 4}, {110, 70, 5}, {210, 70, 6}}));
  EXPECT_EQ(xt::undoDepth(doc_), undo + 1);
  ASSERT_TRUE(xt::undoLast(doc_));
  EXPECT_EQ(placedBoxes(doc_, 1), (std::vector<Placed>{{10, 20, 1}}));
}

TEST_F(FrameToolsTest, CopyFramesNumbering) {
  struct Case {
    int frameNumber;
    const char* across;
    const char* down;
    const char* increment;  // none: the default, the document's distinct numbers
    std::vector<Placed> copies;
  };
  // Copy k gets F + k * d: with number 2 and increment 3 the copies get 5 and 8. A box with number
  // 0 yields copies with 0. Negative counts are accepted as a confirmed dialog that makes no
  // copies.
  const Case cases[] = {
      {0, "1", "0", "0", {{110, 20, 0}}},
      {2, "0", "2", "3", {{10, 70, 5}, {10, 120, 8}}},
      {-2, "1", "0", "2", {{110, 20, 0}}},                   // F + d is 0: every copy 0
      {4, "2", "0", nullptr, {{110, 20, 5}, {210, 20, 6}}},  // one distinct number
      {4, "-1", "-1", nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frameNumber);
    newDocument();
    boxid box = addBox(1, xt::kContentPicture, 10, 20, 100, 50);
    setFrameNumberForFrame(box, c.frameNumber);
    xt::xtSetCurBox(box);
    script.setText(3, c.across).setText(5, c.down);
    if (c.increment) script.setText(7, c.increment);
    script.click(1);
    EXPECT_TRUE(doCopyFrames({box}));
    std::vector<Placed> placed = placedBoxes(doc_, 1);
    // The original comes first in the spread's list; the rest are the copies.
    placed.erase(placed.begin());
    EXPECT_EQ(placed, c.copies);
  }
}

TEST_F(FrameToolsTest, CopyFramesCopiesEachSelectedBoxAndItsOmrNumber) {
  boxid a = addBox(1, xt::kContentText, 10, 20, 100, 50);
  boxid omr = addBox(1, xt::kContentNone, 10, 100, 30, 60);
  setFrameNumberForFrame(a, 1);
  // The OMR number is written through the general setter, so the box has its mark before it gets a
  // frame number.
  setIntegerForNode(omr, kOmrKey, 2);
  setFrameNumberForFrame(omr, 2);
  xt::selectBoxes({a, omr});
  // The increment is left at its default. The document has two distinct numbers, so 1 becomes 3
  // and 2 becomes 4, which keeps the copied set free of duplicates. The distance 200 puts both
  // copies at 10 + 200 = 210.
  script.setText(3, "1").setText(4, "200").click(1);
  EXPECT_TRUE(doCopyFrames({a, omr}));
  const std::vector<boxid> all = xt::boxesOfSpread(doc_, 1);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(xt::fromFixed(boundsForFrame(all[2]).left), 210);
  EXPECT_EQ(frameNumberForFrame(all[2]), 3);
  EXPECT_EQ(omrNumberForFrame(all[2]), 0);
  EXPECT_EQ(xt::fromFixed(boundsForFrame(all[3]).left), 210);
  EXPECT_EQ(frameNumberForFrame(all[3]), 4);
  // The copy's OMR number moves along with its frame number and does not stay at the original's 2.
  EXPECT_EQ(omrNumberForFrame(all[3]), 4);
}

TEST_F(FrameToolsTest, CopyFramesDistancesInTheUsersUnitWithThreeDecimals) {
  CopyFramesData data;
  data.hDistance = 100;
  data.vDistance = 28.913376f;
  // Untouched fields read back what they show: 35.278 mm and 28.913 pt.
  script.click(1);
  ASSERT_TRUE(getCopyFramesData(data, kUnitMillimetre));
  // Confirming without typing still rounds: 100 points are shown as 35.278 mm and read back from
  // that text, so the result is about 100.0006 and not exactly 100.
  EXPECT_FLOAT_EQ(data.hDistance, floatWithString("35.278", kUnitMillimetre));
  EXPECT_FLOAT_EQ(data.vDistance, floatWithString("10.200", kUnitMillimetre));
  // The previous call wrote its rounded value back into the data, so the distance is set anew.
  data.vDistance = 28.913376f;
  script.click(1);
  ASSERT_TRUE(getCopyFramesData(data, kUnitPoint));
  EXPECT_FLOAT_EQ(data.vDistance, 28.913f);
  // Typed values are read in the unit, or in the unit they name.
  script.setText(4, "10").setText(6, "12pt").click(1);
  ASSERT_TRUE(getCopyFramesData(data, kUnitMillimetre));
  EXPECT_FLOAT_EQ(data.hDistance, 10 / 0.35277778f);
  // The unit typed with the number wins over the dialog's unit: "12pt" stays 12 although the
  // dialog works in millimetres.
  EXPECT_FLOAT_EQ(data.vDistance, 12);
}

TEST_F(FrameToolsTest, CopyFramesWithoutCurrentBoxOrCancelledChangesNothing) {
  boxid box = addBox(1);
  // The box is still passed as the selection, so the refusal is due to the missing current box.
  xt::xtSetCurBox(nullptr);
  EXPECT_FALSE(doCopyFrames({box}));
  EXPECT_EQ(messages(), std::vector<std::string>{stringForKey("noSelectedFrames")});
  xt::xtSetCurBox(box);
  script.setText(3, "3").pressEscape();
  EXPECT_FALSE(doCopyFrames({box}));
  EXPECT_EQ(xt::boxesOfSpread(doc_, 1).size(), 1u);
}

TEST_F(FrameToolsTest, CopiesOutsideTheFixedRangeAreSkipped) {
  boxid box = addBox(1, xt::kContentText, 10, 20, 100, 50);
  setFrameNumberForFrame(box, 1);
  xt::xtSetCurBox(box);
  // 20000 pt to the right: the second copy lies beyond 32767 pt.
  script.setText(3, "2").setText(4, "20000").setText(7, "1").click(1);
  EXPECT_TRUE(doCopyFrames({box}));
  const std::vector<Placed> placed = placedBoxes(doc_, 1);
  ASSERT_GE(placed.size(), 1u);
  // A position that wrapped around would show up as 40010 - 65536 = -25526, which the lower bound
  // catches.
  for (const Placed& p : placed) {
    EXPECT_GE(p.left, 0);
    EXPECT_LT(p.left, 32768);
  }
}

}  // namespace
