/*
 * Runs dialogs, alerts, modal sessions and open panels without a screen: a test queues events in a
 * scripted source, starts the run and checks the return code, the controls and the notes. The
 * fixture makes that script the event source of the one shared Application, which finds controls
 * by tag and sends their actions; an action may stop or abort the run. Further tests cover opening
 * files through the workspace and text on the pasteboard. These shared objects outlive a test, so
 * event source, modifier flags, launcher and environment are put back at the end.
 */
#include "appkit/Application.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "appkit/Events.h"

using namespace appkit;

namespace {

// A dialog: field 5, pop-up 11, checkbox 15, OK 1 (stops with 1), Cancel 2
// (aborts, Escape), a table 20 with a context menu.
class Dialog : public Target, public TableDataSource {
 public:
  // add() takes over each view and hands back a plain pointer, so the member pointers are good
  // only while window lives. The actions capture this, and the controls hold this as target and
  // data source, so a Dialog must stay where it was built.
  Dialog() {
    registerAction("ok:", [this](Object*) {
      // The flags belong to the application, not to the click, so they are read while the action
      // runs; holdShift() has to come before click(1) in a script.
      shiftOnOk = (Application::shared().modifierFlags() & kShiftKeyMask) != 0;
      Application::shared().stopModalWithCode(1);
    });
    registerAction("cancel:", [](Object*) { Application::shared().abortModal(); });
    registerAction("popup:", [this](Object*) { ++popupActions; });
    registerAction("row:", [this](Object* s) { rows.push_back(table->clickedRow()); });
    registerAction("menu:", [this](Object*) { ++menuActions; });
    field = window.contentView()->add(std::make_unique<TextField>());
    field->setTag(5);
    popup = window.contentView()->add(std::make_unique<PopUpButton>());
    popup->setTag(11);
    popup->addItemWithTitle("a");
    popup->addItemWithTitle("b");
    popup->addItemWithTitle("c");
    popup->setTarget(this);
    popup->setAction("popup:");
    box = window.contentView()->add(std::make_unique<Button>(Rect{}, ButtonType::Checkbox));
    box->setTag(15);
    auto* ok = window.contentView()->add(std::make_unique<Button>());
    ok->setTag(1);
    ok->setTarget(this);
    ok->setAction("ok:");
    window.setDefaultButton(ok);
    auto* cancel = window.contentView()->add(std::make_unique<Button>());
    cancel->setTag(2);
    cancel->setTarget(this);
    cancel->setAction("cancel:");
    cancel->setKeyEquivalent(kKeyEscape);
    table = window.contentView()->add(std::make_unique<TableView>());
    table->setTag(20);
    table->setDataSource(this);
    table->setTarget(this);
    table->setDoubleAction("row:");
    auto menu = std::make_unique<Menu>();
    menu->addItemWithTitle("Edit", "menu:", this);
    table->setMenu(std::move(menu));
  }
  long numberOfRowsInTableView(TableView&) override { return 3; }
  std::string objectValueForTableColumn(TableView&, TableColumn*, long row) override {
    return std::to_string(row);
  }

  Window window;
  TextField* field;
  PopUpButton* popup;
  Button* box;
  TableView* table;
  bool shiftOnOk = false;
  int popupActions = 0;
  int menuActions = 0;
  std::vector<long> rows;
};

class ApplicationTest : public ::testing::Test {
 protected:
  // The script is a member and dies with the fixture, so the former source is kept and put back in
  // TearDown before that happens.
  void SetUp() override { previous_ = Application::shared().setEventSource(&script); }
  void TearDown() override {
    Application::shared().setEventSource(previous_);
    // A script may hold Shift without releasing it, as the first test does; left set, the flag
    // would reach the next test.
    Application::shared().setModifierFlags(0);
  }
  ScriptedEventSource script;

 private:
  EventSource* previous_ = nullptr;
};

}  // namespace

TEST_F(ApplicationTest, ScriptDrivesAModalRun) {
  Dialog d;
  script.setText(5, "1-10").chooseItem(11, 2).check(15).check(15).holdShift().click(1);
  EXPECT_EQ(Application::shared().runModalForWindow(d.window), 1);
  EXPECT_EQ(d.field->text(), "1-10");
  EXPECT_EQ(d.popup->indexOfSelectedItem(), 2);
  EXPECT_EQ(d.popupActions, 1);
  EXPECT_EQ(d.box->state(), 1);  // the second "check" found it checked already
  EXPECT_TRUE(d.shiftOnOk);
  EXPECT_TRUE(d.window.isVisible());
  EXPECT_EQ(script.pending(), 0u);
}

TEST_F(ApplicationTest, EscapeAbortsAndARunThatRunsDryAborts) {
  Dialog d;
  script.pressEscape();
  EXPECT_EQ(Application::shared().runModalForWindow(d.window), kModalResponseAbort);
  // The queue is empty now, and the run gives up instead of waiting for input. The code is the
  // same as for Escape, so only the note tells the two apart.
  EXPECT_EQ(Application::shared().runModalForWindow(d.window), kModalResponseAbort);
  ASSERT_FALSE(script.notes().empty());
  EXPECT_NE(script.notes().back().find("no answer given"), std::string::npos);
}

TEST_F(ApplicationTest, AnEventForSomeoneElseEndsTheRunAndStaysWaiting) {
  Dialog d;
  // An alert's answer means nothing to a window's run, so the run returns without taking it and
  // leaves it for an alert that may follow.
  script.answerAlert(1);
  EXPECT_EQ(Application::shared().runModalForWindow(d.window), kModalResponseAbort);
  EXPECT_EQ(script.pending(), 1u);
}

TEST_F(ApplicationTest, EventsForMissingOrDisabledControlsAreNotedAndSkipped) {
  Dialog d;
  d.popup->setEnabled(false);
  // Three events fail, one for a tag nobody has and two for the disabled pop-up, and each leaves a
  // note; click(1) is still reached and ends the run with 1.
  script.click(99).chooseItem(11, 1).chooseItem(11, 7).click(1);
  EXPECT_EQ(Application::shared().runModalForWindow(d.window), 1);
  EXPECT_EQ(d.popup->indexOfSelectedItem(), 0);
  ASSERT_EQ(script.notes().size(), 3u);
  EXPECT_NE(script.notes()[0].find("no view with tag 99"), std::string::npos);
  EXPECT_NE(script.notes()[1].find("disabled"), std::string::npos);
}

TEST_F(ApplicationTest, TableDoubleClickAndContextMenu) {
  Dialog d;
  script.doubleClickRow(20, 2).rightClickRow(20, 1).chooseMenuItem("Edit").click(1);
  EXPECT_EQ(Application::shared().runModalForWindow(d.window), 1);
  EXPECT_EQ(d.rows, (std::vector<long>{2}));
  // The right click moved clickedRow() from 2 to 1 but sent no row:, hence the single entry in
  // rows.
  EXPECT_EQ(d.table->clickedRow(), 1);
  EXPECT_EQ(d.menuActions, 1);
}

TEST_F(ApplicationTest, AlertsTakeTheirAnswerOrTheRefusal) {
  Alert question{"Brevora", "Go on?", "", {"Yes", "No"}, ""};
  Alert message{"Brevora", "Done.", "", {}, ""};
  // Answers count buttons from 1 and are used up in order: 2 gives "No" for the first question, 1
  // gives "Yes" for the second.
  script.answerAlert(2).answerAlert(1);
  EXPECT_EQ(Application::shared().runAlert(question), kAlertSecondButtonReturn);
  EXPECT_EQ(Application::shared().runAlert(question), kAlertFirstButtonReturn);
  // Nobody answers: a question is refused, a message acknowledged.
  EXPECT_EQ(Application::shared().runAlert(question), kAlertSecondButtonReturn);
  EXPECT_EQ(Application::shared().runAlert(message), kAlertFirstButtonReturn);
  // A button the alert does not have counts as no answer.
  script.answerAlert(3);
  EXPECT_EQ(Application::shared().runAlert(question), kAlertSecondButtonReturn);
  // Each of the five alerts is logged, answered or not. Entry 2 is the first question without an
  // answer; entry 3 is the message, whose empty button list became a single "OK".
  ASSERT_EQ(script.alerts().size(), 5u);
  EXPECT_TRUE(script.alerts()[0].answered);
  EXPECT_FALSE(script.alerts()[2].answered);
  EXPECT_EQ(script.alerts()[3].buttons, (std::vector<std::string>{"OK"}));
}

TEST_F(ApplicationTest, SessionEventsWaitForTheirPass) {
  struct T : Target {
    T() {
      registerAction("cancel:", [this](Object*) { ++cancels; });
    }
    int cancels = 0;
  } target;
  Window w;
  auto* cancel = w.contentView()->add(std::make_unique<Button>());
  cancel->setTag(2);
  cancel->setTarget(&target);
  cancel->setAction("cancel:");
  // An ordinary event waiting for a later dialog is left alone by sessions.
  script.answerAlert(1).click(2).duringSession(3);
  ModalSession* s = Application::shared().beginModalSessionForWindow(w);
  EXPECT_TRUE(w.isVisible());
  // duringSession(3) binds the click to the third pass, so cancels goes 0, 0, 1, 1: nothing early,
  // and no second delivery in pass 4. The session goes on after the click because cancel: here
  // only counts and does not abort.
  for (int pass = 1; pass <= 4; ++pass) {
    EXPECT_EQ(Application::shared().runModalSession(s), kModalResponseContinue);
    EXPECT_EQ(target.cancels, pass >= 3 ? 1 : 0) << pass;
  }
  Application::shared().endModalSession(s);
  EXPECT_EQ(Application::shared().runModalSession(s), kModalResponseAbort);
  EXPECT_EQ(script.pending(), 1u);
}

TEST_F(ApplicationTest, OpenPanelChecksWhatMayBeChosen) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("appkit-panel-" + std::to_string(getpid()));
  fs::create_directories(dir / "folder");
  std::ofstream(dir / "a.csv") << "x";
  std::ofstream(dir / "b.txt") << "x";
  struct Case {
    std::vector<std::string> chosen;
    bool folders, multiple;
    long result;
  };
  std::string a = (dir / "a.csv").string(), b = (dir / "b.txt").string(),
              f = (dir / "folder").string();
  // Each refused case breaks one rule. {a, a} fails because two paths were given, equal or not,
  // while multiple selection is off; {f, a} passes because the type list is not applied to a
  // folder.
  const Case cases[] = {
      {{a}, false, false, kModalResponseOK},
      {{b}, false, false, kModalResponseCancel},  // type not allowed
      {{a, a}, false, false, kModalResponseCancel},
      {{f}, false, false, kModalResponseCancel},
      {{f, a}, true, true, kModalResponseOK},
      {{(dir / "missing.csv").string()}, false, false, kModalResponseCancel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen.front());
    OpenPanel panel;
    // Given in capitals while the file is a.csv, so the comparison has to ignore case.
    panel.allowedFileTypes = {"CSV"};
    panel.canChooseDirectories = c.folders;
    panel.allowsMultipleSelection = c.multiple;
    script.chooseFiles(c.chosen);
    EXPECT_EQ(panel.runModal(), c.result);
    if (c.result == kModalResponseOK) {
      EXPECT_EQ(panel.paths(), c.chosen);
    }
  }
  // Typing into the accessory view while the panel is open.
  View accessory;
  auto* header = accessory.add(std::make_unique<TextField>());
  header->setTag(3);
  OpenPanel panel;
  // The panel gets only a pointer; accessory is declared before it and therefore outlives it.
  panel.accessoryView = &accessory;
  script.setText(3, "Pictures").chooseFiles({a});
  EXPECT_EQ(panel.runModal(), kModalResponseOK);
  EXPECT_EQ(header->text(), "Pictures");
  script.cancelPanel();
  EXPECT_EQ(panel.runModal(), kModalResponseCancel);
  fs::remove_all(dir);
}

TEST_F(ApplicationTest, DeferredTasksRunAfterTheEvent) {
  Dialog d;
  std::vector<std::string> order;
  struct T : Target {
    T(std::vector<std::string>& o) {
      registerAction("go:", [&o](Object*) {
        o.push_back("action");
        // The task is queued, not called, so "after" comes before "later"; it still runs within
        // processEvents(), while order exists.
        Application::shared().performLater([&o] { o.push_back("later"); });
        o.push_back("after");
      });
    }
  } target(order);
  auto* b = d.window.contentView()->add(std::make_unique<Button>());
  b->setTag(30);
  b->setTarget(&target);
  b->setAction("go:");
  script.click(30);
  EXPECT_EQ(Application::shared().processEvents(*d.window.contentView()), 1);
  EXPECT_EQ(order, (std::vector<std::string>{"action", "after", "later"}));
}

TEST(Workspace, OpensWithAnArgumentVectorAndAnAbsolutePath) {
  std::vector<std::string> seen;
  Workspace::shared().setLauncher([&](const std::vector<std::string>& argv) {
    seen = argv;
    return true;
  });
  // The leading dash would make a bare name look like an option to xdg-open; as an absolute path
  // it starts with '/'.
  std::string name = "-appkit-open-" + std::to_string(getpid()) + ".txt";
  std::ofstream(name) << "x";
  EXPECT_TRUE(Workspace::shared().openFile(name));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "xdg-open");
  EXPECT_EQ(seen[1].front(), '/');
  EXPECT_EQ(seen[1], std::filesystem::absolute(name).string());
  EXPECT_FALSE(Workspace::shared().openFile("/nonexistent/file"));
  // The launcher refers to the local seen and must be gone before the test returns; an empty one
  // brings back the default.
  Workspace::shared().setLauncher({});
  std::filesystem::remove(name);
}

// Without a launcher of a test's own, the workspace opens through the
// system's one desktop launcher: the xdg-open found on $PATH, detached, with
// the absolute path (a folder named xdg-open earlier on $PATH is no program).
TEST(Workspace, OpensThroughTheDesktopLauncher) {
  const std::string dir = std::filesystem::absolute("appkit-desktop-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir + "/first/xdg-open");
  std::filesystem::create_directories(dir + "/bin");
  const std::string record = dir + "/args.txt";
  // This small program prints its arguments one per line into args.txt.part and then renames it,
  // so the loop below, which waits for args.txt, can't read a half-written file.
  std::ofstream(dir + "/bin/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record
                                       << ".part'\nmv '" << record << ".part' '" << record << "'\n";
  std::filesystem::permissions(dir + "/bin/xdg-open", std::filesystem::perms(0755));
  std::ofstream(dir + "/-x.pdf") << "%PDF";
  // Copied, because setenv() can invalidate what getenv() returned. oldDisplay is later only
  // tested for null, to tell an unset variable from an empty one.
  const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  const char* oldDisplay = getenv("DISPLAY");
  const std::string savedDisplay = oldDisplay ? oldDisplay : "";
  setenv("PATH", (dir + "/first:" + dir + "/bin:/usr/bin:/bin").c_str(), 1);
  setenv("DISPLAY", ":99", 1);
  EXPECT_TRUE(Workspace::hasDesktop());
  EXPECT_TRUE(Workspace::shared().openFile(dir + "/./-x.pdf"));
  // The program runs detached, so openFile() may return before it is done; the loop waits at most
  // 3000 times 10 ms, about 30 seconds.
  for (int i = 0; i < 3000 && !std::filesystem::exists(record); ++i) usleep(10000);
  std::ifstream in(record);
  std::string got((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(got, dir + "/-x.pdf\n");
  EXPECT_EQ(Workspace::shared().openedFiles().back(), dir + "/-x.pdf");
  setenv("PATH", oldPath.c_str(), 1);
  if (oldDisplay)
    setenv("DISPLAY", savedDisplay.c_str(), 1);
  else
    unsetenv("DISPLAY");
  std::filesystem::remove_all(dir);
}

TEST(Pasteboard, HoldsPlainText) {
  Pasteboard& pb = Pasteboard::general();
  long before = pb.changeCount();
  pb.clearContents();
  EXPECT_FALSE(pb.string());
  pb.setString("1\r2");
  EXPECT_EQ(*pb.string(), "1\r2");
  // clearContents() and setString() each add 1 and reading adds nothing, which makes 2.
  EXPECT_EQ(pb.changeCount(), before + 2);
}

TEST_F(ApplicationTest, CharacterKeysGoToWhoeverTakesThemWithTheirModifiers) {
  std::string error;
  ASSERT_TRUE(script.addScript("key 5; key 7 command; shift; key a; release; click 1", &error))
      << error;
  // Refused as a whole: the pending count below shows that no "key 5" was added.
  ASSERT_FALSE(script.addScript("key 5 hyper", &error));
  Application& app = Application::shared();
  struct Expected {
    const char* character;
    unsigned modifiers;
  } expected[] = {{"5", 0}, {"7", kCommandKeyMask}, {"a", kShiftKeyMask}};
  for (const auto& e : expected) {
    auto key = app.takeCharacterKey();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->character, e.character);
    EXPECT_EQ(key->modifiers, e.modifiers);
  }
  EXPECT_FALSE(app.takeCharacterKey());  // the release is taken, the click stays
  EXPECT_EQ(app.modifierFlags(), 0u);
  ASSERT_EQ(script.pending(), 1u);
  EXPECT_EQ(script.peekEvent()->type, EventType::Click);
}

TEST(Pasteboard, FilledFromAndPrintedToStreams) {
  Pasteboard& board = Pasteboard::general();
  const std::string text = "a\tb\r\n1\t2\n\xC3\xA4";
  std::FILE* in = std::tmpfile();
  ASSERT_TRUE(in);
  std::fwrite(text.data(), 1, text.size(), in);
  std::rewind(in);
  const long before = board.changeCount();
  ASSERT_TRUE(board.readFromStream(in));
  std::fclose(in);
  EXPECT_EQ(board.string(), text);
  EXPECT_GT(board.changeCount(), before);
  std::FILE* out = std::tmpfile();
  ASSERT_TRUE(board.writeToStream(out));
  std::rewind(out);
  // The text is 11 bytes long; the zeros behind it end the string built from the buffer below.
  char buffer[64] = {};
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, out), text.size());
  std::fclose(out);
  EXPECT_EQ(std::string(buffer), text);
  board.clearContents();
}
