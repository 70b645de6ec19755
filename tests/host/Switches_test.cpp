#include "host/Switches.h"

#include <gtest/gtest.h>

#include "HostFixture.h"
#include "meta/Metadata.h"
#include "support/Localization.h"

namespace {

class SwitchesTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // The counter is captured by address, so these callbacks may fire only while the fixture
    // lives. The comma expression counts first and then returns 0 as the result.
    auto count = [](int* n) { return [n](xt::CallbackParams&) -> HostErr { return ++*n, 0; }; };
    CallbackIds ids;
    // The last argument is the starting state: idle and box drawing begin enabled, the two export
    // callbacks disabled.
    ids.idle = xt::registerCallback(xt::CallbackKind::kIdle, count(&idleCalls_), true);
    ids.jobSetup = xt::registerCallback(xt::CallbackKind::kPDFJobSetup, count(&setupCalls_), false);
    ids.pageOutput = xt::registerCallback(xt::CallbackKind::kPageOutput, count(&pageCalls_), false);
    ids.boxDraw = xt::registerCallback(xt::CallbackKind::kBoxDraw, count(&drawCalls_), true);
    setCallbackIds(ids);
  }
  void TearDown() override {
    setCallbackIds({});
    // Stopping the handler can redraw the front document, so it comes before the host is reset.
    stopDrawHandler();
    HostTest::TearDown();
  }

  int idleCalls_ = 0, setupCalls_ = 0, pageCalls_ = 0, drawCalls_ = 0;
};

}  // namespace

TEST_F(SwitchesTest, ExportCallbacksOnlyWhileActivated) {
  const CallbackIds& ids = callbackIds();
  EXPECT_FALSE(xt::callbackEnabled(ids.jobSetup));
  EXPECT_FALSE(xt::callbackEnabled(ids.pageOutput));

  // Passing false enables job setup alone; page output needs true.
  activatePDFExportCallbacks(false);
  EXPECT_TRUE(xt::callbackEnabled(ids.jobSetup));
  EXPECT_FALSE(xt::callbackEnabled(ids.pageOutput));

  activatePDFExportCallbacks(true);
  EXPECT_TRUE(xt::callbackEnabled(ids.pageOutput));
  xt::CallbackParams params;
  xt::callCallbacks(xt::CallbackKind::kPageOutput, params);
  EXPECT_EQ(pageCalls_, 1);

  deactivatePDFExportCallbacks();
  EXPECT_FALSE(xt::callbackEnabled(ids.jobSetup));
  EXPECT_FALSE(xt::callbackEnabled(ids.pageOutput));
  xt::callCallbacks(xt::CallbackKind::kPageOutput, params);
  EXPECT_EQ(pageCalls_, 1);
}

TEST_F(SwitchesTest, IdleSwitchStopsTheHostsCalls) {
  xt::hostIdle();
  EXPECT_EQ(idleCalls_, 1);
  idleCallbackOff();
  xt::hostIdle();
  EXPECT_EQ(idleCalls_, 1);
  idleCallbackOn();
  xt::hostIdle();
  EXPECT_EQ(idleCalls_, 2);
}

TEST_F(SwitchesTest, SwitchesWithoutIdsDoNothing) {
  // With blank ids the switches have nothing to act on, so the idle callback stays enabled and
  // still counts 1.
  setCallbackIds({});
  idleCallbackOff();
  activatePDFExportCallbacks(true);
  xt::hostIdle();
  EXPECT_EQ(idleCalls_, 1);
  EXPECT_EQ(setupCalls_, 0);
}

TEST_F(SwitchesTest, LabelSwitchRedrawsTheFrontDocument) {
  EXPECT_FALSE(drawHandlerActive());
  const auto redraws = xt::redrawCount(doc_);
  startDrawHandler();
  EXPECT_TRUE(drawHandlerActive());
  EXPECT_EQ(xt::redrawCount(doc_), redraws + 1);
  stopDrawHandler();
  EXPECT_FALSE(drawHandlerActive());
  EXPECT_EQ(xt::redrawCount(doc_), redraws + 2);
}

TEST_F(HostTest, CommandSequenceIsOneUndoStep) {
  boxid a = addBox(1, xt::kContentText, 10, 10);
  boxid b = addBox(1, xt::kContentText, 10, 100);
  const fixedrect boundsA = boundsForFrame(a), boundsB = boundsForFrame(b);
  {
    MyCommandSequence sequence("move");
    EXPECT_TRUE(sequence.began());
    fixedrect moved = boundsA;
    moved.left += xt::toFixed(50);
    moved.right += xt::toFixed(50);
    xt::setBoxBounds(a, moved);
    xt::setBoxSuppressPrint(b, true);
    {
      MyCommandSequence inner("number");  // nested: still the same step
      setFrameNumberForFrame(b, 4);
    }
    // Closing the inner sequence must leave the outer one open.
    EXPECT_TRUE(xt::inCommandSequence());
  }
  EXPECT_FALSE(xt::inCommandSequence());
  EXPECT_EQ(frameNumberForFrame(b), 4);
  ASSERT_TRUE(xt::undoLast(doc_));
  EXPECT_EQ(boundsForFrame(a), boundsA);
  EXPECT_EQ(boundsForFrame(b), boundsB);
  EXPECT_TRUE(getPrintingForFrame(b));
  EXPECT_EQ(frameNumberForFrame(b), 0);
  // Nothing is left to undo: the changes to both boxes made one step, and creating the boxes made
  // none.
  EXPECT_FALSE(xt::undoLast(doc_));
}

TEST(About, ShowsTheAboutMessageWithItsInformativeText) {
  setStringTable({{"about", "%s %s"}, {"copyright", "(c) %d Halvane"}});
  std::vector<Alert> shown;
  MessageSink previous = setMessageSink([&](const Alert& alert) {
    shown.push_back(alert);
    return kAlertDefault;
  });
  AboutRecord record;
  doAbout(&record);
  doAbout();
  // The sink holds a reference to the local vector, so the previous one must be back before the
  // test returns.
  setMessageSink(previous);
  setMsg2Text(std::nullopt);
  clearStringTable();

  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].message, "Brevora 7.29");
  EXPECT_EQ(shown[0].informative, "(c) 2019 Halvane");
  EXPECT_TRUE(record.handled);
}
