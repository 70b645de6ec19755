// Activation and the keyboard, idle and shutdown callbacks, with the host's
// events coming from a scripted person.

#include <gtest/gtest.h>

#include "PluginFixture.h"
#include "appkit/Application.h"
#include "appkit/Events.h"
#include "host/Switches.h"
#include "meta/Metadata.h"

using namespace xt;
using namespace xt_output_test;

namespace {

// Drives the plug-in through the host's entry points, from activation to key events, idle ticks
// and shutdown, and checks what gets registered, built and released. Tests on the bare fixture
// call activate() themselves, because some must withhold a function group or set the clock first.
// KeyboardHook activates in SetUp, selects two boxes and feeds scripted keys. Host state and the
// counters in calls carry on within a test, so the order of steps matters.
class Activation : public PluginTest {};

TEST_F(Activation, SetsUpEverythingAndRegistersTheCallbacks) {
  ASSERT_EQ(activate(), 0);
  EXPECT_TRUE(xtensionActive(kBrevoraXTensionId));
  EXPECT_TRUE(hasStringTable());
  ASSERT_TRUE(gPrefs);
  EXPECT_EQ(gPrefs->path(), (config_ / "Halvane/Quark/Brevora.plist").string());
  EXPECT_NE(panelController(), nullptr);
  EXPECT_TRUE(gPDFFuncGrpHndl);
  EXPECT_TRUE(gItemStylesBaseFuncH);
  // The ids come from the plug-in and the registrations from the host, so looking one up by the
  // other shows that both agree.
  const CallbackIds& ids = callbackIds();
  struct Expected {
    std::int32_t id;
    CallbackKind kind;
    bool enabled;
  } expected[] = {{ids.idle, CallbackKind::kIdle, true},
                  {ids.jobSetup, CallbackKind::kPDFJobSetup, false},
                  {ids.pageOutput, CallbackKind::kPageOutput, false},
                  {ids.boxDraw, CallbackKind::kBoxDraw, true}};
  for (const auto& e : expected) {
    SCOPED_TRACE(static_cast<int>(e.kind));
    auto reg = callbackRegistration(e.id);
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->kind, e.kind);
    EXPECT_EQ(reg->enabled, e.enabled);
  }
}

TEST_F(Activation, OptionalGroupsMayBeMissing) {
  setFunctionGroupAvailable(FunctionGroup::kPDF, false);
  setFunctionGroupAvailable(FunctionGroup::kItemStyles, false);
  ASSERT_EQ(activate(), 0);
  EXPECT_FALSE(gPDFFuncGrpHndl);
  EXPECT_FALSE(gItemStylesBaseFuncH);
  EXPECT_NE(panelController(), nullptr);
}

TEST_F(Activation, FailsWithItsCodeAndSetsNothingUp) {
  for (FunctionGroup group :
       {FunctionGroup::kCore, FunctionGroup::kDrawing, FunctionGroup::kStrings}) {
    SCOPED_TRACE(static_cast<int>(group));
    // Gives the host its groups back before the next one is withheld; otherwise the second round
    // would fail because of kCore and show nothing about kDrawing.
    resetHost();
    setFunctionGroupAvailable(group, false);
    EXPECT_EQ(activate(), kActivationFailed);
    EXPECT_FALSE(xtensionActive(kBrevoraXTensionId));
    EXPECT_FALSE(gPrefs);
    EXPECT_EQ(panelController(), nullptr);
  }
  resetHost();
  XTSetupRecord old;
  // After the reset no group is missing, so the version is what makes this activation fail.
  old.apiVersion = 0;
  EXPECT_EQ(activate(old), kActivationFailed);
  // The host refuses a plug-in that identified itself already.
  resetHost();
  ASSERT_EQ(XTActivateCallback(), 0);
  EXPECT_EQ(XTActivateCallback(), kActivationFailed);
}

TEST_F(Activation, ShutdownTellsThePaletteAndReleasesIt) {
  ASSERT_EQ(activate(), 0);
  hostShutdown();
  EXPECT_EQ(calls.shutDowns, 1);
  EXPECT_EQ(calls.released, 1);
  EXPECT_EQ(panelController(), nullptr);
  EXPECT_TRUE(callbackEnabled(callbackIds().boxDraw));  // drawing stays to the end
  hostShutdown();
  EXPECT_EQ(calls.shutDowns, 1);
}

class KeyboardHook : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    ASSERT_EQ(activate(), 0);
    a = makeBox(kContentText, 10, 10, 100, 60);
    b = makeBox(kContentPicture, 10, 100, 100, 160);
    ASSERT_EQ(selectBoxes({a, b}), kNoErr);
    appkit::Application::shared().setEventSource(&person);
  }
  // person is a member of the fixture, so the application must let go of its address before the
  // fixture is destroyed.
  void TearDown() override {
    appkit::Application::shared().setEventSource(nullptr);
    appkit::Application::shared().setModifierFlags(0);
    PluginTest::TearDown();
  }
  std::vector<bool> press(const std::string& script) {
    std::string error;
    EXPECT_TRUE(person.addScript(script, &error)) << error;
    return hostHandleKeyEvents();
  }
  boxid a = nullptr, b = nullptr;
  appkit::ScriptedEventSource person;
};

TEST_F(KeyboardHook, DigitNumbersTheSelectedBoxesAndIsConsumed) {
  const std::uint64_t redraws = redrawCount(doc);
  EXPECT_EQ(press("key 5"), std::vector<bool>{true});
  EXPECT_EQ(frameNumberForFrame(a), 5);
  EXPECT_EQ(frameNumberForFrame(b), 5);
  EXPECT_GT(redrawCount(doc), redraws);
  EXPECT_EQ(press("key 0"), std::vector<bool>{true});  // 0 is a frame number too
  // An untouched box reads 0 as well, so it is the change from 5 that shows the key worked.
  EXPECT_EQ(frameNumberForFrame(a), 0);
}

TEST_F(KeyboardHook, OtherKeysAndModifiedDigitsPassThrough) {
  EXPECT_EQ(press("key 5"), std::vector<bool>{true});
  // Six steps give four entries: shift and release just change the modifier state, so key 8
  // arrives with shift held. The 5 set before would be overwritten if one of the digits got
  // through.
  EXPECT_EQ(press("key a; key 7 command; key 7 shift; shift; key 8; release"),
            (std::vector<bool>{false, false, false, false}));
  EXPECT_EQ(frameNumberForFrame(a), 5);
  EXPECT_EQ(frameNumberForFrame(b), 5);
}

TEST_F(KeyboardHook, StandsAsideWhenTheHostCannotTakeIt) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
  } cases[] = {
      {"busy host", [] { setHostBusy(true); }},
      {"document without focus", [] { setFrontDocFocus(false); }},
      {"nothing selected", [] { selectBoxes({}); }},
      {"no palette controller", [] { releasePanelController(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts right what earlier rounds upset, so that c.arrange() leaves a single condition unmet in
    // its round.
    setHostBusy(false);
    setFrontDocFocus(true);
    selectBoxes({a, b});
    if (!panelController()) createPanelController();
    c.arrange();
    EXPECT_EQ(press("key 4"), std::vector<bool>{false});
    EXPECT_EQ(frameNumberForFrame(a), 0);
  }
}

TEST_F(Activation, IdleCallbackAtMostEveryHalfSecondWhileVisible) {
  double now = 1000;
  setHostClock([&] { return now; });
  ASSERT_EQ(activate(), 0);
  calls.visible = true;
  hostIdle();
  EXPECT_EQ(calls.timerProcs, 1);
  now = 1000.3;
  hostIdle();
  EXPECT_EQ(calls.timerProcs, 1);
  // This is 0.6 s after the run at 1000 but 0.3 s after the attempt at 1000.3: a skipped attempt
  // must not restart the interval.
  now = 1000.6;
  hostIdle();
  EXPECT_EQ(calls.timerProcs, 2);
  calls.visible = false;
  now = 1002;
  hostIdle();
  EXPECT_EQ(calls.timerProcs, 2);
  EXPECT_EQ(lastIdleTime(), 1002);  // the time counts even for a hidden palette
  idleCallbackOff();                // as a run does
  calls.visible = true;
  // Eight seconds on and visible again, so the switched-off callback is what holds the run back.
  now = 1010;
  hostIdle();
  EXPECT_EQ(calls.timerProcs, 2);
}

}  // namespace
