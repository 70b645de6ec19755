/*
 * Drives the progress panel through the steps of a run and checks their answers: 0 means go on, 2
 * means stop. With a session open, a step also lets scripted clicks and keys reach the panel,
 * which is how a cancel gets in. beginSession has to come before the steps and endSession after
 * them; outside that span a step answers 2. The fixture supplies the clock, so the tests move time
 * by hand.
 */
#include "UiTest.h"
#include "ui/BVProgressController.h"

namespace {

class ProgressTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    progress = BVProgressController::progressController();
    // The clock reads the member at the time of the call, so assigning to now is enough to move
    // time.
    progress->setClock([this] { return now; });
  }
  std::unique_ptr<BVProgressController> progress;
  double now = 1000;
};

}  // namespace

TEST_F(ProgressTest, LoadsTheLayoutLocalized) {
  ASSERT_NE(progress->window(), nullptr);
  ASSERT_NE(progress->progressBar, nullptr);
  ASSERT_NE(progress->progressLabel, nullptr);
  EXPECT_EQ(progress->title(), "Merging");
  EXPECT_EQ(progress->state(), 0);
  EXPECT_EQ(progress->value(), 0);
  EXPECT_EQ(progress->maxValue(), 0);
  EXPECT_EQ(progress->lastUpdate(), 0);
  EXPECT_EQ(progress->session(), nullptr);
}

TEST_F(ProgressTest, WithoutASessionEveryStepAnswersTwoAndChangesNothing) {
  progress->setLabel("before");
  EXPECT_EQ(progress->runSession("importData"), 2);
  EXPECT_EQ(progress->runSession(), 2);
  EXPECT_EQ(progress->runSessionWithValue(0.5), 2);
  EXPECT_EQ(progress->progressLabel->text(), "before");
  EXPECT_EQ(progress->value(), 0);
  EXPECT_EQ(progress->state(), 0);

  // A layout that cannot be loaded still gives a controller, but one without a window. No session
  // can begin on it, so its steps answer 2 as well.
  auto none = BVProgressController::progressController("NoSuchLayout");
  EXPECT_EQ(none->window(), nullptr);
  EXPECT_EQ(none->beginSession(), nullptr);
  EXPECT_EQ(none->runSessionAndIncrement("addPages"), 2);
  EXPECT_TRUE(script.alerts().empty());  // no message of its own
}

TEST_F(ProgressTest, CancelBetweenStepsStopsTheNextAndEveryLaterStep) {
  ASSERT_NE(progress->beginSession(), nullptr);
  EXPECT_TRUE(progress->window()->isVisible());
  progress->setMaxValue(10);
  EXPECT_EQ(progress->runSession("importData"), 0);
  EXPECT_EQ(progress->progressLabel->text(), "Reading the data");
  EXPECT_EQ(progress->runSession(), 0);
  // The person presses Cancel while the run works between two steps.
  script.click(2).duringSession();
  // The click is queued but not yet handled: the state stays 0 until the next step runs the
  // session.
  EXPECT_EQ(progress->state(), 0);
  EXPECT_EQ(progress->runSession(), 2);
  // A step after the cancel still sets its label, unlike a step without a session, and the percent
  // signs must come through unformatted.
  EXPECT_EQ(progress->runSession("%d-%d"), 2);
  EXPECT_EQ(progress->runSessionWithValue(0.9), 2);
  EXPECT_EQ(progress->progressLabel->text(), "%d-%d");  // no key: shown as it is
  progress->endSession();
  EXPECT_FALSE(progress->window()->isVisible());
  EXPECT_EQ(progress->session(), nullptr);
  progress->endSession();  // the second time nothing happens
  EXPECT_EQ(progress->runSession(), 2);
}

TEST_F(ProgressTest, EscapeCancelsAtTheScheduledPass) {
  progress->beginSession();
  // The number counts passes, not steps. The step with a label and an increment uses two, so
  // Escape takes effect in the step after it.
  script.pressEscape().duringSession(3);
  EXPECT_EQ(progress->runSessionAndIncrement("addPages"), 0);  // passes 1 and 2
  EXPECT_EQ(progress->runSession(), 2);                        // pass 3
  progress->endSession();
}

TEST_F(ProgressTest, BarRedrawsAreThrottledOnTheClock) {
  progress->beginSession();
  progress->setMaxValue(100);
  appkit::ProgressIndicator* bar = progress->progressBar;
  int base = bar->redrawCount();
  // The last update is still 0 and the clock says 1000, so the bar is due at once and shows 1 of
  // 100.
  progress->increment();  // the first update: redrawn
  EXPECT_EQ(bar->redrawCount(), base + 1);
  EXPECT_DOUBLE_EQ(bar->doubleValue(), 0.01);
  EXPECT_EQ(progress->lastUpdate(), 1000);
  // Ten increments within 0.1 s: the value counts, the bar waits.
  for (int i = 0; i < 10; ++i) {
    now += 0.01;
    // A step without a label adds one to the value: 1 from before and 10 here make 11.
    EXPECT_EQ(progress->runSession(), 0);
  }
  EXPECT_EQ(progress->value(), 11);
  EXPECT_EQ(bar->redrawCount(), base + 1);
  // 0.125 s after the last redraw is still too soon, though the value goes to 12. At 0.25 s the
  // bar is drawn again and catches up with the value, 13 of 100.
  now = 1000.125;
  progress->increment();
  EXPECT_EQ(bar->redrawCount(), base + 1);
  now = 1000.25;
  progress->increment();
  EXPECT_EQ(bar->redrawCount(), base + 2);
  EXPECT_DOUBLE_EQ(bar->doubleValue(), 0.13);
  EXPECT_EQ(progress->lastUpdate(), 1000.25);
  // Setting the bar directly is not throttled.
  progress->runSessionWithValue(0.5);
  EXPECT_EQ(bar->redrawCount(), base + 3);
  progress->endSession();
}

TEST_F(ProgressTest, ZeroMaxValueShowsAnEmptyBar) {
  progress->increment();
  // With a maximum of 0 there is no fraction to compute; the bar stays at 0 while the value still
  // counts.
  EXPECT_EQ(progress->progressBar->doubleValue(), 0);
  EXPECT_EQ(progress->value(), 1);
}
