/*
 * Runs the program's dialogs from start to end with scripted input instead of a user. Each test
 * queues steps on script first, because doModalDialog returns only when the dialog has ended, and
 * then checks the returned code and what the handlers recorded. A set-up procedure fills the
 * controls and installs handlers before the steps are played. Both are plain functions or lambdas
 * without captures, so their state travels through the void* data pointer, which must point to the
 * type they cast it to. Controls are addressed by tag, with 1 for OK and 2 for Cancel.
 */
#include <cstdlib>

#include "UiTest.h"
#include "support/Units.h"
#include "ui/BVDlgController.h"
#include "ui/Desktop.h"

using appkit::View;
using appkit::Window;

namespace {

// What the tests' set-up procedures and handlers see and do.
struct DialogRun {
  int okCalls = 0;
  int quitOnCall = 1;  // the OK handler accepts on this call
  bool shift = false;
  std::string range;
  // Starts at a value that no popup reports, so a handler that never ran shows up in the check.
  long overset = -1;
  bool cut = false;
  float distance = 0;
  std::string distanceText;
};

// Copies the state of the dialog into the DialogRun behind data on each call, so the record holds
// what the last click saw. The dialog stays open until quitModalDialog is called, which happens on
// call number quitOnCall. The return value of 0 does not close it.
std::uint8_t okHandler(View* control, Window* window, void* data) {
  auto* run = static_cast<DialogRun*>(data);
  ++run->okCalls;
  run->shift = isShiftKeyPressed();
  run->range = getControlText(getControl(window, 5)).value_or("");
  run->overset = getControlValue(getControl(window, 9));
  run->cut = getControlValue(getControl(window, 15)) == 1;
  if (run->okCalls == run->quitOnCall) quitModalDialog(window, 1);
  return 0;
}

void setupRunDialog(Window* window, void* data) {
  setControlText(getControl(window, 5), "1-10");
  setControlHandler(getControl(window, 1), okHandler, data);
}

void setupWithoutHandler(Window* window, void*) { setControlText(getControl(window, 5), "1-10"); }

}  // namespace

using DialogTest = UiTest;

TEST_F(DialogTest, OkWithoutAHandlerClosesWithOne) {
  // With no handler on tag 1 the click itself ends the dialog with code 1. The pending count of 0
  // below shows that both steps were played.
  script.setText(5, "3-8").click(1);
  EXPECT_EQ(BVDlgController::doModalDialog("ActionData", setupWithoutHandler, nullptr), 1);
  EXPECT_EQ(script.pending(), 0u);
  // Return presses the default button, which is OK.
  script.pressReturn();
  EXPECT_EQ(BVDlgController::doModalDialog("ActionData", nullptr, nullptr), 1);
}

TEST_F(DialogTest, OkWithAHandlerClosesOnlyWhenTheHandlerQuits) {
  DialogRun run;
  run.quitOnCall = 2;
  // The first click is refused because quitOnCall is 2, and Shift is held for the second one
  // alone. As each call overwrites the record, shift is true only if the key was seen at the
  // second click.
  script.setText(5, "5").chooseItem(9, 1).check(15).click(1).holdShift().click(1);
  EXPECT_EQ(BVDlgController::doModalDialog("ActionData", setupRunDialog, &run), 1);
  EXPECT_EQ(run.okCalls, 2);
  EXPECT_EQ(run.range, "5");
  EXPECT_EQ(run.overset, 2);  // the second item, counted from 1
  EXPECT_TRUE(run.cut);
  EXPECT_TRUE(run.shift);
}

TEST_F(DialogTest, EscapeAndCancelReturnTwoWithoutCallingTheOkHandler) {
  // Escape and a click on tag 2 must be indistinguishable to the caller: code 2 and no call of
  // okHandler, although it is installed.
  for (int how = 0; how < 2; ++how) {
    SCOPED_TRACE(how);
    DialogRun run;
    script.setText(5, "1-3");
    if (how == 0)
      script.pressEscape();
    else
      script.click(2);
    EXPECT_EQ(BVDlgController::doModalDialog("ActionData", setupRunDialog, &run), 2);
    EXPECT_EQ(run.okCalls, 0);
  }
}

TEST_F(DialogTest, AHandlerCanEndWithItsOwnCode) {
  // The code given to quitModalDialog comes back unchanged from doModalDialog, so a handler on a
  // control other than OK can end the dialog with a result of its own.
  auto proc = [](Window* w, void*) {
    setControlHandler(
        getControl(w, 4),
        [](View*, Window* win, void*) -> std::uint8_t {
          quitModalDialog(win, 7);
          return 0;
        },
        nullptr);
  };
  // Clicking the step field sends its action to the dialog controller.
  script.click(4);
  EXPECT_EQ(BVDlgController::doModalDialog("FrameNumber", proc, nullptr), 7);
}

TEST_F(DialogTest, MissingLayoutAndLayoutWithoutPanelReturnTwoWithAMessage) {
  EXPECT_EQ(BVDlgController::doModalDialog("NoSuchDialog", nullptr, nullptr), 2);
  ASSERT_EQ(script.alerts().size(), 1u);
  EXPECT_EQ(script.alerts()[0].message, "The dialog layout “NoSuchDialog” could not be loaded.");

  std::string fixtures = std::string(BREVORA_TEST_DIR) + "/fixtures";
  const char* old = std::getenv("BREVORA_RESOURCES");
  // Copied at once, because the pointer from getenv may no longer be valid after setenv.
  std::string saved = old ? old : "";
  setenv("BREVORA_RESOURCES", fixtures.c_str(), 1);
  // The bundle is dropped after each change of the variable, so that the next load looks in the
  // new directory and not in one remembered from before.
  gBundle.reset();
  script.click(1);
  long result = BVDlgController::doModalDialog("NoPanel", nullptr, nullptr);
  // Restored before the checks, since a failing ASSERT leaves the test at once and would hand the
  // fixture directory on to later tests.
  setenv("BREVORA_RESOURCES", saved.c_str(), 1);
  gBundle.reset();
  EXPECT_EQ(result, 2);
  ASSERT_EQ(script.alerts().size(), 2u);
  EXPECT_EQ(script.alerts()[1].message, "MyDlgController: _panel = NULL!");
  // The click queued for a dialog that could not open is still waiting, which shows that no modal
  // loop took it.
  EXPECT_EQ(script.pending(), 1u);  // the dialog never ran
}

TEST_F(DialogTest, PopupValuesZeroAndOneBothSelectTheFirstItem) {
  struct Seen {
    long afterZero = -1, afterOne = -1, afterTwo = -1, afterBeyond = -1;
  } seen;
  auto proc = [](Window* w, void* data) {
    auto* s = static_cast<Seen*>(data);
    View* popup = getControl(w, 9);
    // Value 2 is set before both 0 and 1, so that the selection really has to move back. Otherwise
    // a call that did nothing would pass as well.
    setControlValue(popup, 2);
    setControlValue(popup, 0);
    s->afterZero = getControlValue(popup);
    setControlValue(popup, 2);
    s->afterTwo = getControlValue(popup);
    setControlValue(popup, 1);
    s->afterOne = getControlValue(popup);
    setControlValue(popup, 9);  // beyond the items: unchanged
    // Still 1 from the step before, as 9 is neither clamped to the last item nor clears the
    // selection.
    s->afterBeyond = getControlValue(popup);
  };
  script.pressEscape();
  BVDlgController::doModalDialog("ActionData", proc, &seen);
  EXPECT_EQ(seen.afterZero, 1);
  EXPECT_EQ(seen.afterTwo, 2);
  EXPECT_EQ(seen.afterOne, 1);
  EXPECT_EQ(seen.afterBeyond, 1);
}

TEST_F(DialogTest, RunDialogBringsTheTwoLeadingItemsOfPopups11And17) {
  struct Seen {
    std::vector<std::string> styles, backgrounds;
  } seen;
  auto proc = [](Window* w, void* data) {
    auto* s = static_cast<Seen*>(data);
    // The titles are copied out during set-up because the dialog and its views belong to
    // doModalDialog and can't be examined after it returns.
    s->styles = dynamic_cast<appkit::PopUpButton*>(getControl(w, 11))->itemTitles();
    s->backgrounds = dynamic_cast<appkit::PopUpButton*>(getControl(w, 17))->itemTitles();
  };
  script.pressEscape();
  BVDlgController::doModalDialog("ActionData", proc, &seen);
  // Localized already when the set-up procedure runs.
  EXPECT_EQ(seen.styles, (std::vector<std::string>{"Merged document", "No PDF (merged document)"}));
  EXPECT_EQ(seen.backgrounds, (std::vector<std::string>{"Without background", "No background"}));
}

TEST_F(DialogTest, UnitFieldsInMillimetres) {
  struct Seen {
    std::string shown;
    float across = 0, down = 0;
    std::int64_t unit = -1;
  } seen;
  auto proc = [](Window* w, void* data) {
    auto* s = static_cast<Seen*>(data);
    // 72 points times 0.35277778 are shown as "25.4". The unit is also kept in the controller's
    // record for the tag, which is how getControlFloat can later turn the text back into points
    // without being told the unit.
    setControlFloat(getControl(w, 4), 72.0f, kUnitMillimetre, 0, 1000);
    setControlFloat(getControl(w, 6), 72.0f, kUnitMillimetre, 0, 1000);
    s->shown = *getControlText(getControl(w, 4));
    s->unit = controlPropertiesForControl(getControl(w, 4)).unit;
    setControlHandler(
        getControl(w, 1),
        [](View*, Window* win, void* d) -> std::uint8_t {
          auto* seen = static_cast<Seen*>(d);
          seen->across = getControlFloat(getControl(win, 4));
          seen->down = getControlFloat(getControl(win, 6));
          quitModalDialog(win, 1);
          return 0;
        },
        data);
  };
  // "10" takes the field's unit and gives 10 / 0.35277778 = 28.3465 points.
  script.setText(4, "10").setText(6, "12pt").click(1);
  EXPECT_EQ(BVDlgController::doModalDialog("CopyFrames", proc, &seen), 1);
  EXPECT_EQ(seen.shown, "25.4");
  EXPECT_EQ(seen.unit, kUnitMillimetre);
  EXPECT_NEAR(seen.across, 28.3465, 1e-3);  // 10 mm in points
  EXPECT_NEAR(seen.down, 12, 1e-5);         // "pt" in the text wins over the unit
}

TEST_F(DialogTest, PopupAndCheckboxHandlersRunAndDisabledControlsTakeNothing) {
  // The run dialog's pattern: tags 11 and 12 drive whether 13 and 17 are
  // enabled, tag 15 rewrites the step in 6.
  struct Seen {
    int outputCalls = 0;
    bool enabled13 = false, enabled17 = false;
    long state13 = -1;
    std::string step;
  } seen;
  // ControlProc is a plain function pointer type, and being static constexpr it can be used inside
  // the set-up lambda without a capture, which would stop that lambda from converting to a
  // function pointer.
  static constexpr ControlProc output = [](View*, Window* w, void* d) -> std::uint8_t {
    ++static_cast<Seen*>(d)->outputCalls;
    // Both controls are switched off first and then back on as the popup and the checkbox allow,
    // so the result depends on the current values and not on the state before the call.
    enableControl(w, 13, false);
    enableControl(w, 17, false);
    if (getControlValue(getControl(w, 11)) > 2) {
      enableControl(w, 17, true);
      if (getControlValue(getControl(w, 12)) == 1) enableControl(w, 13, true);
    }
    return 0;
  };
  auto proc = [](Window* w, void* data) {
    // Adds a third item, because 17 is enabled for values above 2. Choosing index 2 gives value 3.
    dynamic_cast<appkit::PopUpButton*>(getControl(w, 11))->addItemWithTitle("Default");
    setControlValue(getControl(w, 6), 4);
    setControlHandler(getControl(w, 11), output, data);
    setControlHandler(getControl(w, 12), output, data);
    setControlHandler(
        getControl(w, 15),
        [](View* control, Window* win, void*) -> std::uint8_t {
          // Checked sets the step to 1 and unchecked puts 4 back, the same start value as in the
          // set-up.
          setControlValue(getControl(win, 6), getControlValue(control) == 1 ? 1 : 4);
          return 0;
        },
        nullptr);
    setControlHandler(
        getControl(w, 1),
        [](View*, Window* win, void* d) -> std::uint8_t {
          auto* s = static_cast<Seen*>(d);
          auto* c13 = dynamic_cast<appkit::Control*>(getControl(win, 13));
          auto* c17 = dynamic_cast<appkit::Control*>(getControl(win, 17));
          s->enabled13 = c13->isEnabled();
          s->enabled17 = c17->isEnabled();
          s->state13 = getControlValue(c13);
          s->step = *getControlText(getControl(win, 6));
          quitModalDialog(win, 1);
          return 0;
        },
        data);
    // Called directly to bring 13 and 17 into line with the start values, since setting controls
    // from code does not run their handlers here. This is the first of the three counted calls;
    // the item chosen in 11 and the check of 12 make the other two.
    output(nullptr, w, data);
  };
  script
      .check(13)                   // still disabled: refused
      .checkWhenEnabled(13, true)  // a person who looks first leaves it, without a note
      .chooseItem(11, 2)
      .check(13)  // 17 is enabled now, 13 not yet
      .check(12)
      .check(13)
      .check(15)
      .click(1);
  EXPECT_EQ(BVDlgController::doModalDialog("ActionData", proc, &seen), 1);
  EXPECT_EQ(seen.outputCalls, 3);
  EXPECT_TRUE(seen.enabled13);
  EXPECT_TRUE(seen.enabled17);
  EXPECT_EQ(seen.state13, 1);
  EXPECT_EQ(seen.step, "1");
  int refused = 0;
  for (const auto& note : script.notes())
    if (note.find("disabled") != std::string::npos) ++refused;
  // The first and the second check(13) are refused, and the third works because 12 is checked by
  // then. checkWhenEnabled leaves no note, so it must not raise this count.
  EXPECT_EQ(refused, 2);
}

TEST_F(DialogTest, TheRunDialogsStepTakesWholeNumbersFromOne) {
  // A step of 0 must never reach the division of the OK check.
  std::string step;
  auto proc = [](Window* w, void* data) {
    setControlValue(getControl(w, 6), 4);
    setControlHandler(
        getControl(w, 1),
        [](View*, Window* win, void* d) -> std::uint8_t {
          *static_cast<std::string*>(d) = *getControlText(getControl(win, 6));
          quitModalDialog(win, 1);
          return 0;
        },
        data);
  };
  // Each of the three entries is refused with a note and leaves the 4 from the set-up in place, so
  // OK still reads a valid step.
  script.setText(6, "0").setText(6, "-2").setText(6, "two").click(1);
  EXPECT_EQ(BVDlgController::doModalDialog("ActionData", proc, &step), 1);
  EXPECT_EQ(step, "4");
  ASSERT_EQ(script.notes().size(), 3u);
  EXPECT_NE(script.notes()[0].find("a whole number from 1"), std::string::npos);
  script.setText(6, "3").click(1);
  EXPECT_EQ(BVDlgController::doModalDialog("ActionData", proc, &step), 1);
  EXPECT_EQ(step, "3");
}

TEST(ControlProperties, OutsideADialogControllerTheRecordIsZeroAndUnitIgnored) {
  Window w;
  auto* field = w.contentView()->add(std::make_unique<appkit::TextField>());
  field->setTag(4);
  // The text is converted to millimetres, 72 points to "25.4", but with no dialog controller there
  // is nowhere to record the unit. The upper limit of 10 does not cut the value down either.
  setControlFloat(field, 72.0f, kUnitMillimetre, 0, 10);
  EXPECT_EQ(field->text(), "25.4");
  ControlProperties p = controlPropertiesForControl(field);
  EXPECT_EQ(p.marker, 0);
  EXPECT_EQ(p.unit, 0);
  // Read back without the unit: plain numbers.
  EXPECT_FLOAT_EQ(getControlFloat(field), 25.4f);

  BVDlgController c;
  // In a controller the record of an item is marked from the start, before anything is stored in
  // it, which sets it apart from the zeroed record returned above.
  EXPECT_EQ(c.controlPropertiesForItem(4).marker, 1);
  EXPECT_EQ(c.controlPropertiesForItem(4).controlProc, nullptr);
}

TEST_F(DialogTest, RuleLayoutWithItsOwnController) {
  // The rule editor runs its layout with its own controller: outlets, three
  // actions, and the fields' editing delegate.
  class Editor : public appkit::LayoutOwner, public appkit::TextFieldDelegate {
   public:
    // Registration comes before loadNib, which fills the pointers by the names used in the layout.
    // The addresses and the captured this are kept, so the editor must stay where it is while the
    // layout is in use.
    Editor() {
      registerOutlet("panel", &panel);
      registerOutlet("nameField", &name);
      registerOutlet("contentOfField", &column);
      registerOutlet("replacementsField", &body);
      registerAction("doOkBtn:",
                     [](appkit::Object*) { appkit::Application::shared().stopModalWithCode(1); });
      registerAction("doCancelBtn:",
                     [](appkit::Object*) { appkit::Application::shared().abortModal(); });
      registerAction("doTestBtn:", [this](appkit::Object*) { ++tests; });
    }
    // Returning true tells the field that the command is dealt with, so Return does not go on to
    // the default button and Tab does not move the focus. Other commands get false and keep their
    // usual effect.
    bool doCommandBySelector(appkit::TextField& f, std::string_view sel) override {
      if (sel == "insertNewline:")
        f.insertText("\n");
      else if (sel == "insertTab:")
        f.insertText("  ");
      else
        return false;
      return true;
    }
    Window* panel = nullptr;
    appkit::TextField *name = nullptr, *column = nullptr, *body = nullptr;
    int tests = 0;
  } editor;
  ASSERT_TRUE(loadNib("Rule", editor));
  ASSERT_NE(editor.body, nullptr);
  // Builds the body step by step: "return 1;", then the line break from Return and two blanks from
  // Tab. The click on 6 runs the test action, which counts but keeps the panel open.
  script.setText(5, "return 1;")
      .pressKey(appkit::Key::Return, 5)
      .pressKey(appkit::Key::Tab, 5)
      .click(6);
  // Return in any of the fields starts a new line there, so OK is clicked.
  script.setText(3, "Name").pressKey(appkit::Key::Return, 3).click(1);
  EXPECT_EQ(runModalForWindow(editor.panel), 1);
  EXPECT_EQ(editor.body->text(), "return 1;\n  ");
  EXPECT_EQ(editor.name->text(), "Name\n");
  EXPECT_EQ(editor.tests, 1);
  EXPECT_FALSE(editor.panel->isVisible());
}

// Without a window no modal session can start, so the caller gets the abort code at once instead
// of waiting for input that can't come.
TEST(Desktop, RunModalForWindowWithoutAWindowAnswersAbort) {
  EXPECT_EQ(runModalForWindow(nullptr), -1001);
}
