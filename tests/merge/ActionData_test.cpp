/*
 * Plays scripted clicks and typing into the run dialog and checks what reaches ActionData and the
 * settings stored in the document. A test queues its input on script first; run() then fills ad
 * from the document, the data and the stored settings and opens the dialog, which works through
 * the queue until button 1 accepts or button 2 cancels. Accepting stores the settings in the
 * document, so a later run in the same test opens with them. Most expected numbers come from the
 * fixture: ten records on four numbered boxes need three copies.
 */
#include "merge/ActionData.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/MyTabData.h"
#include "host/Adapter.h"
#include "meta/Metadata.h"
#include "support/Localization.h"
#include "ui/UiTest.h"
#include "xt/XT.h"

namespace {

// The run dialog over a scratch document whose boxes carry the frame
// numbers 1 to 4, and a data source of ten records.
class RunDialogTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // Starts from an empty host, so that no earlier document can be the current one.
    xt::resetHost();
    makeDocument(1, false);
    tab.setPath(std::string("/data/tickets.csv"));
    tab.setKeys({"Ticket", "Photo"});
    std::vector<RowMapping> rows;
    for (int i = 1; i <= 10; ++i)
      rows.push_back(RowMapping::withEntries({{"Ticket", std::to_string(i)}}));
    tab.setRows(std::move(rows));
  }
  void TearDown() override {
    xt::resetHost();
    UiTest::TearDown();
  }

  // Points doc at the new project's document, so a test that calls this again works on the latest
  // one. The boxes share one place on spread 1, since only their frame numbers matter here.
  void makeDocument(std::int16_t pages, bool facing, std::vector<int> frameNumbers = {1, 2, 3, 4}) {
    xt::DocumentSetup setup;
    setup.pageCount = pages;
    setup.facingPages = facing;
    xt::newProject(setup);
    doc = xt::xtGetCurDocRef();
    for (int f : frameNumbers) {
      xt::BoxSpecRef spec = xt::newBoxSpec(doc, xt::kContentText, 5);
      xt::setBoxSpecBounds(spec, {0, 0, xt::toFixed(50), xt::toFixed(50)});
      boxid box = xt::createBox(spec, 1);
      xt::disposeBoxSpec(spec);
      setFrameNumberForFrame(box, f);
    }
  }

  // setupActionData + getActionData with the script played.
  bool run() {
    setupActionData(ad, doc, tab);
    return getActionData(ad);
  }

  DocRef doc = -1;
  MyTabData tab;
  ActionData ad;
};

}  // namespace

TEST_F(RunDialogTest, OpensWithTheStepOfTheSlotsAndTheCopiesTheRecordsNeed) {
  script.click(1);
  ASSERT_TRUE(run());
  EXPECT_EQ(ad.maxFrameNumber, 4);
  EXPECT_EQ(ad.startNr, 1);
  // The step follows the four numbered boxes, and ten records in steps of 4 round up to 3 copies.
  EXPECT_EQ(ad.offset, 4);
  EXPECT_EQ(ad.copiesTotal, 3);
  EXPECT_TRUE(ad.deleteStaticPDF);
  EXPECT_TRUE(ad.pdfStyleName.empty());
  EXPECT_TRUE(messages().empty());
}

TEST_F(RunDialogTest, RangesStepsAndCutAndStack) {
  // Copies are the records in the range divided by the step, rounded up: 3-8 holds 6 records,
  // which at step 2 makes 3 copies, and 2-9 holds 8, which at step 4 makes 2. Spaces around the
  // numbers are accepted, and a range may start at 0.
  struct Case {
    std::string range;
    std::string step;  // empty: as opened
    bool cut;
    int startNr, offset, copies;
  } cases[] = {
      {"1-10", "", false, 1, 4, 3},
      {"1-10", "", true, 1, 1, 3},  // the step shows 1, copies divide
                                    // by the slots
      {"5", "", false, 5, 4, 1},
      {"3-8", "2", false, 3, 2, 3},
      {" 2 - 9", "4", false, 2, 4, 2},
      {"0-3", "", false, 0, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range + " step " + c.step + (c.cut ? " cut" : ""));
    script.setText(5, c.range);
    script.check(15, c.cut);  // the stored flag of the case before opens checked
    // An empty step leaves the field as it opened instead of clearing it.
    if (!c.step.empty()) script.setText(6, c.step);
    script.click(1);
    ASSERT_TRUE(run());
    EXPECT_EQ(ad.startNr, c.startNr);
    EXPECT_EQ(ad.offset, c.offset);
    EXPECT_EQ(ad.copiesTotal, c.copies);
    EXPECT_EQ(ad.cutAndStaple, c.cut);
  }
}

TEST_F(RunDialogTest, PopUpsReadTheirSelectedIndex) {
  struct Case {
    long overset, missing, style;
    std::string styleName;
  } cases[] = {
      {1, 0, 0, ""},
      {0, 1, 1, ""},
      {1, 1, 2, "Default"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    // The actions take the chosen index as their value. For the style, items 0 and 1 both mean
    // none and item 2 is Default.
    script.chooseItem(9, c.overset).chooseItem(10, c.missing).chooseItem(11, c.style);
    script.chooseItem(17, 2).click(1);
    ASSERT_TRUE(run());
    EXPECT_EQ(ad.oversetAction, c.overset);
    EXPECT_EQ(ad.missingImgAction, c.missing);
    EXPECT_EQ(ad.pdfStyleName, c.styleName);
    // The background column is offered for a PDF run only.
    EXPECT_EQ(ad.background, c.styleName.empty() ? "" : "Ticket");
  }
  // The stored actions open the dialog again on their items.
  script.click(1);
  ASSERT_TRUE(run());
  EXPECT_EQ(ad.oversetAction, 1);
  EXPECT_EQ(ad.missingImgAction, 1);
  EXPECT_EQ(ad.pdfStyleName, "Default");
  EXPECT_EQ(ad.background, "Ticket");
}

TEST_F(RunDialogTest, StaticMergeOnlyForAPdfRunOfTheVariableData) {
  // Without a PDF style the static merge box is disabled: checking it is refused.
  script.check(12).check(13).click(1);
  ASSERT_TRUE(run());
  EXPECT_TRUE(ad.varDataOnly);
  EXPECT_FALSE(ad.mergeData);
  // The first run stored the choice of variable data only, so box 12 needs no second check. The
  // style has to be chosen before box 13, because it enables that box.
  script.chooseTitle(11, "Default").check(13).check(14).check(16).click(1);
  ASSERT_TRUE(run());
  EXPECT_TRUE(ad.mergeData);
  EXPECT_TRUE(ad.rmvEmptyLines);
  EXPECT_TRUE(ad.openPDF);
}

TEST_F(RunDialogTest, AStoredStyleThatIsGoneOpensOnNoStyle) {
  // Stores a style name that the dialog does not offer.
  XmlElement node = nodeForDoc(doc);
  setStringForKey(node, kPdfStyleKey, "Gone");
  setNodeForDoc(doc, node);
  script.click(1);
  ASSERT_TRUE(run());
  EXPECT_EQ(ad.pdfStyleName, "");
  // Accepting also clears the stale name in the document.
  EXPECT_EQ(stringForDoc(doc, kPdfStyleKey), "");
}

TEST_F(RunDialogTest, ShiftOnOkKeepsTheStaticPdf) {
  script.holdShift().click(1);
  ASSERT_TRUE(run());
  // Deleting is the default, and holding Shift while accepting turns it off.
  EXPECT_FALSE(ad.deleteStaticPDF);
}

TEST_F(RunDialogTest, AMergedDocumentHasAtMostTwoThousandPages) {
  makeDocument(4, false);
  // 2004 records at 4 a copy: 501 copies of 4 pages; then 500 copies pass.
  script.setText(5, "1-2004").click(1).setText(5, "1-2000").click(1);
  ASSERT_TRUE(run());
  EXPECT_EQ(messages(), std::vector<std::string>{stringForKey("tooManyPages")});
  EXPECT_EQ(ad.copiesTotal, 500);
  // A PDF run has no such limit.
  script.setText(5, "1-2004").chooseTitle(11, "Default").click(1);
  ASSERT_TRUE(run());
  EXPECT_EQ(ad.copiesTotal, 501);
}

TEST_F(RunDialogTest, FacingPagesNeedAPdfStyle) {
  makeDocument(2, true);
  // The first OK is refused because no style is chosen, and the dialog stays open for the second
  // try.
  script.click(1).chooseTitle(11, "Default").click(1);
  ASSERT_TRUE(run());
  EXPECT_EQ(messages(), std::vector<std::string>{stringForKey("doubleSidedErr")});
  EXPECT_EQ(ad.pdfStyleName, "Default");
}

TEST_F(RunDialogTest, AStepBelowOneNeverReachesTheCopies) {
  script.setText(6, "0").setText(6, "-1").click(1);
  ASSERT_TRUE(run());
  // The step keeps its opening value after both refusals, so the copies are still worked out with
  // 4.
  EXPECT_EQ(ad.offset, 4);
  EXPECT_EQ(ad.copiesTotal, 3);
  EXPECT_EQ(script.notes().size(), 2u);  // both typings refused by the field
}

TEST_F(RunDialogTest, ARangeEndingBeforeItStartsIsRefused) {
  script.setText(5, "8-3").click(1).setText(5, "3-8").click(1);
  ASSERT_TRUE(run());
  EXPECT_EQ(messages(), std::vector<std::string>{stringForKey("runRangeErr")});
  EXPECT_EQ(ad.startNr, 3);
  // Records 3 to 8 are six, which at step 4 round up to 2 copies.
  EXPECT_EQ(ad.copiesTotal, 2);
}

TEST_F(RunDialogTest, OkWritesTheSettingsOnlyWhenOneChanged) {
  script.click(1);
  ASSERT_TRUE(run());
  // The first OK stores the settings even though nothing was touched, which gives the second run
  // something equal to compare with.
  EXPECT_EQ(integerForDoc(doc, kOffsetKey, 0), 4);
  const std::string stored = xmlStringForNode(nodeForDoc(doc));
  const auto changes = xt::docChangeCount(doc);
  script.click(1);
  ASSERT_TRUE(run());
  EXPECT_EQ(xt::docChangeCount(doc), changes);
  // Cancel writes nothing either; a changed flag is written.
  script.check(14).click(2);
  EXPECT_FALSE(run());
  EXPECT_EQ(xt::docChangeCount(doc), changes);
  script.check(14).click(1);
  ASSERT_TRUE(run());
  EXPECT_GT(xt::docChangeCount(doc), changes);
  EXPECT_EQ(integerForDoc(doc, kRmvEmptyLinesKey, 0), 1);
  EXPECT_NE(xmlStringForNode(nodeForDoc(doc)), stored);
}

TEST_F(RunDialogTest, ADocumentWithoutNumberedBoxesAsksFirst) {
  makeDocument(1, false, {});
  // Answer 2 declines, so run() fails without a click being queued for the dialog.
  script.answerAlert(2);
  EXPECT_FALSE(run());
  EXPECT_EQ(messages(), std::vector<std::string>{stringForKey("invalidDoc")});
  EXPECT_TRUE(ad.msg.empty());
  script.answerAlert(1).click(1);
  ASSERT_TRUE(run());
  // With no numbered box the step falls back to 1, so each of the ten records takes its own copy.
  EXPECT_EQ(ad.offset, 1);
  EXPECT_EQ(ad.copiesTotal, 10);
}

TEST_F(RunDialogTest, SetupReadsTheDocumentTheDataAndTheStoredSettings) {
  XmlElement node = nodeForDoc(doc);
  setIntegerForKey(node, kOffsetKey, 7);
  setIntegerForKey(node, kCutAndStapleKey, 1);
  setIntegerForKey(node, kMissingImgActionKey, 1);
  setStringForKey(node, kBackgroundKey, "Photo");
  setNodeForDoc(doc, node);
  tab.setSheet(std::string("Sheet2"));
  // Only the setup is called, so these values come from before any dialog input.
  setupActionData(ad, doc, tab);
  // The stored step wins over the 4 that the numbered boxes would suggest.
  EXPECT_EQ(ad.offset, 7);
  EXPECT_TRUE(ad.cutAndStaple);
  EXPECT_EQ(ad.missingImgAction, 1);
  EXPECT_EQ(ad.background, "Photo");
  // This setting was not stored, so it reads as off.
  EXPECT_FALSE(ad.varDataOnly);
  EXPECT_EQ(ad.dataPath, "/data/tickets.csv");
  EXPECT_EQ(ad.sheet, "Sheet2");
  EXPECT_EQ(ad.numberOfRows, 10);
  EXPECT_EQ(ad.rows.size(), 10u);
  EXPECT_EQ(ad.numberOfPages, 1);
  EXPECT_EQ(ad.uniqueFrameNumbers, 4);
  EXPECT_EQ(ad.docPath, "");  // never saved
}
