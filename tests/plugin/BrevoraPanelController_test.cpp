// The main palette driven as a person drives it: the palette shown through
// the host's palette manager, the idle callback on an injected clock, and
// clicks, menu choices and open panel answers from a scripted event source.

#include "plugin/BrevoraPanelController.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "PluginFixture.h"
#include "appkit/Application.h"
#include "appkit/Events.h"
#include "meta/Metadata.h"
#include "rules/Rule.h"
#include "scripting/WorkbookFiles.h"
#include "support/Format.h"
#include "support/Paths.h"

using namespace xt;
using namespace xt_output_test;

namespace {

// Runs the real palette controller against the host and checks its table, its menus and what it
// stores in the document and the preferences. A test queues clicks and answers in events, and
// send() delivers them to the palette's view; the tags name the controls they are meant for.
// Changes made behind the palette's back, such as another current box or a rewritten file, are
// picked up by tick(), which moves the clock and runs the idle callback. Alerts end up in messages
// instead of on screen, so refusals can be checked by their text.
constexpr int kModeTag = 10;
constexpr int kChooseTag = 13;
constexpr int kClipboardTag = 14;
constexpr int kMenuTag = 16;
constexpr int kTableTag = 20;

class Palette : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    // Has to come before activate(), which creates the controller, so that the controller under
    // test is the one this factory makes.
    installPanelControllerFactory();
    setHostClock([this] { return now_; });
    ASSERT_EQ(activate(), 0);
    c_ = brevoraPanelController();
    ASSERT_NE(c_, nullptr);
    previousSource_ = appkit::Application::shared().setEventSource(&events);
    previousSink_ = setMessageSink([this](const Alert& a) {
      messages.push_back(a.message);
      return kAlertAlternate;  // questions are answered no
    });
  }
  // The message sink captures this fixture and the event source is one of its members, so both
  // must be replaced before the fixture goes away.
  void TearDown() override {
    setMessageSink(previousSink_);
    appkit::Application::shared().setEventSource(previousSource_);
    PluginTest::TearDown();
  }
  void tick() {
    // More than the half second the idle callback waits between runs; a smaller step would be
    // skipped and the palette would not notice the change.
    now_ += 0.6;
    hostIdle();
  }
  // Handles the queued events first and then the tasks they left pending, so that the checks after
  // send() see the finished result.
  void send() {
    appkit::Application::shared().processEvents(*c_->view());
    appkit::Application::shared().runPendingTasks();
  }
  // Creates missing parent folders, so names like pics/b10.png work. Binary mode keeps the line
  // ends as given, and the temporary stream is closed before the path is returned, so a reader
  // finds the full text.
  std::string write(const std::string& name, const std::string& text) {
    const std::string p = path(name);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  // Saves the whole list in place of the document's former rules; an empty list therefore clears
  // them, which the table test relies on in its second round.
  void addRules(std::vector<std::string> names) {
    std::vector<Rule> rules;
    for (auto& n : names) rules.push_back(Rule{n, "", "return 1;"});
    saveRules(rules, doc);
  }
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    for (long r = 0; r < c_->tableView()->numberOfRows(); ++r)
      out.push_back(c_->placeHolderForRow(r));
    return out;
  }
  // Searches the messages of the whole test, not just the latest, so it cannot tell whether the
  // same text was shown a second time.
  bool shown(std::string_view key) {
    return std::find(messages.begin(), messages.end(), stringForKey(key)) != messages.end();
  }

  BrevoraPanelController* c_ = nullptr;
  appkit::ScriptedEventSource events;
  std::vector<std::string> messages;
  double now_ = 1000;
  appkit::EventSource* previousSource_ = nullptr;
  MessageSink previousSink_;
};

TEST_F(Palette, TableRowsAreKeysThenADashThenRules) {
  const std::string csv = write("three.csv", "A\tB\tC\n1\t2\t3\n");
  struct Case {
    bool data;
    std::vector<std::string> rules;
    std::vector<std::string> rows;
  } cases[] = {
      {true, {"R1", "R2"}, {"A", "B", "C", "-", "R1", "R2"}},
      {true, {}, {"A", "B", "C"}},
      {false, {"R1", "R2"}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.rows.size());
    setDataPathForDoc(doc, k.data ? csv : "");
    addRules(k.rules);
    c_->show();
    tick();
    EXPECT_EQ(rows(), k.rows);
    // Row 3 has no rule in any of the cases: it is the dash in the first and lies past the last
    // row in the other two.
    EXPECT_EQ(c_->ruleForRow(3) != nullptr, false);
    if (k.rows.size() == 6) {
      // Three keys and the dash come first, so row 5 is rule 5 - 3 - 1 = 1, the second one.
      EXPECT_EQ(c_->ruleForRow(5)->name, "R2");
    }
    c_->hide();
  }
}

TEST_F(Palette, ModeSwitchReloadsTheSourceOfTheNewMode) {
  const std::string docData = write("doc.csv", "DocKey\nx\n");
  const std::string boxData = write("box.csv", "BoxKey\ny\n");
  boxid box = textBox(u"text", 10, 10, 200, 100);
  setDataPathForDoc(doc, docData);
  setDataPathForFrame(box, boxData);
  xtSetCurBox(box);
  c_->show();
  tick();
  EXPECT_EQ(rows(), std::vector<std::string>{"DocKey"});

  // Both paths are stored and the box is current already, so the mode is the one thing that
  // changes between the two tables.
  events.chooseItem(kModeTag, 1);
  send();
  EXPECT_EQ(c_->frontDoc(), kStaleDocRef);
  EXPECT_EQ(modeForDoc(doc), 1);
  tick();  // same document, same box: the stale marker makes it reload
  EXPECT_EQ(rows(), std::vector<std::string>{"BoxKey"});
}

TEST_F(Palette, AnotherBoxInDocumentModeKeepsTheLoadedTable) {
  const std::string csv = write("doc.csv", "K\nv\n");
  boxid a = textBox(u"a", 10, 10, 100, 50);
  boxid b = textBox(u"b", 10, 60, 100, 100);
  setDataPathForDoc(doc, csv);
  setSheetForDoc(doc, "");
  xtSetCurBox(a);
  c_->show();
  tick();
  // The address serves as the mark of a reload: if it is unchanged after the tick, the table was
  // not read again.
  const MyTabData* loaded = c_->tabData();
  ASSERT_NE(loaded, nullptr);
  xtSetCurBox(b);
  tick();
  EXPECT_EQ(c_->tabData(), loaded);
  // A changed file is read again in place.
  std::filesystem::last_write_time(
      csv, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5));
  write("doc.csv", "K\tL\nv\tw\n");
  // Must follow the write, which sets the time back to the present. Five seconds ahead, the file
  // counts as changed even where time stamps are too coarse to tell two quick writes apart.
  std::filesystem::last_write_time(
      csv, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5));
  tick();
  EXPECT_EQ(rows(), (std::vector<std::string>{"K", "L"}));
}

TEST_F(Palette, ChooseAndClipboardRefuseWithoutDocumentOrData) {
  const std::string csv = write("d.csv", "K\nv\n");
  // The choose button without a document: "noDocOpen", no open panel.
  closeProject(projectForDoc(doc));
  c_->show();
  tick();
  events.click(kChooseTag).chooseFiles({csv});
  send();
  EXPECT_TRUE(shown("noDocOpen"));
  EXPECT_EQ(events.pending(), 1u);  // the panel's answer was never taken
  events.clear();
  EXPECT_EQ(c_->tabData(), nullptr);
}

TEST_F(Palette, EmptyClipboardIsInvalidData) {
  c_->show();
  tick();
  // The general pasteboard is shared by the whole process and may still hold text from an earlier
  // test.
  appkit::Pasteboard::general().clearContents();
  events.click(kClipboardTag);
  send();
  EXPECT_TRUE(shown("invalidDataErr"));
  EXPECT_EQ(c_->tabData(), nullptr);
  EXPECT_FALSE(dataPathForDoc(doc));

  appkit::Pasteboard::general().setString("Name\tCity\nAnn\tRome\n");
  events.click(kClipboardTag);
  send();
  ASSERT_NE(c_->tabData(), nullptr);
  EXPECT_EQ(rows(), (std::vector<std::string>{"Name", "City"}));
  EXPECT_EQ(dataPathForDoc(doc), c_->tabData()->path());
  // The text is kept in the process's private folder, for its owner alone.
  const std::string kept = *c_->tabData()->path();
  EXPECT_EQ(kept, privateTemporaryFolder() + "/clipboard.txt");
  EXPECT_EQ(std::filesystem::status(kept).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Or beside the project, for a program that ends after saving it, made
  // anew whatever was there; in text-box mode one file per box.
  ASSERT_EQ(saveProjectAs(projectForDoc(doc), path("Letter.qxp")), 0);
  // Made with ordinary permissions on purpose: writing over a file keeps its mode, so the
  // owner-only mode checked below shows that the old file was replaced.
  const std::string named = write("Letter.clipboard.txt", "old");
  c_->setClipboardPlace(BrevoraPanelController::ClipboardPlace::kBesideProject);
  appkit::Pasteboard::general().setString("Other\nx\n");
  events.click(kClipboardTag);
  send();
  EXPECT_EQ(rows(), (std::vector<std::string>{"Other"}));
  EXPECT_EQ(c_->tabData()->path(), named);
  EXPECT_EQ(dataPathForDoc(doc), "Letter.clipboard.txt");  // beside the project: relative
  EXPECT_EQ(std::filesystem::status(named).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  boxid box = textBox(u"text", 10, 10, 200, 100);
  xtSetCurBox(box);
  events.chooseItem(kModeTag, 1);
  send();
  tick();
  EXPECT_EQ(c_->clipboardFile(),
            path("Letter.box" + std::to_string(boxLocalId(box)) + ".clipboard.txt"));
  c_->setClipboardPlace(BrevoraPanelController::ClipboardPlace::kPrivateFolder);
}

TEST_F(Palette, ChooseStoresTheFileOfTheMode) {
  const std::string csv = write("d.csv", "K\nv\n");
  // A header line without a single record, which is refused as invalid data and leaves no path in
  // the document.
  const std::string empty = write("empty.csv", "K\n");
  c_->show();
  tick();
  events.click(kChooseTag).chooseFiles({empty});
  send();
  EXPECT_TRUE(shown("invalidDataErr"));
  EXPECT_FALSE(dataPathForDoc(doc));
  events.click(kChooseTag).chooseFiles({csv});
  send();
  EXPECT_EQ(dataPathForDoc(doc), csv);
  EXPECT_EQ(c_->dataSrcPopup()->titleOfSelectedItem(), "d.csv");

  // Text-box mode without a current box refuses; with one it stores there.
  events.chooseItem(kModeTag, 1);
  send();
  tick();
  events.click(kChooseTag).chooseFiles({csv});
  send();
  EXPECT_TRUE(shown("noTextFrame"));
  // The refusal left the answer for the open panel in the queue, where the next script would run
  // into it.
  events.clear();
  boxid box = textBox(u"t", 10, 10, 100, 50);
  xtSetCurBox(box);
  // Lets the palette take up the new current box before the button is clicked.
  tick();
  events.click(kChooseTag).chooseFiles({csv});
  send();
  EXPECT_EQ(dataPathForFrame(box), csv);
}

TEST_F(Palette, PathListOfAFolderSkipsDotAndDbFiles) {
  write("pics/b10.png", "x");
  write("pics/B2.png", "x");
  write("pics/.hidden", "x");
  write("pics/Thumbs.DB", "x");
  std::filesystem::create_directories(path("pics/sub"));
  c_->show();
  tick();
  events.click(kMenuTag).chooseMenuItem(localizeString("pathList…"));
  events.setText(3, "Picture").chooseFiles({path("pics")});
  send();
  const auto& text = appkit::Pasteboard::general().string();
  ASSERT_TRUE(text);
  // B2 comes before b10 because 2 is less than 10; ignoring case but comparing digit by digit
  // would put b10 first. The heading and the paths are joined by carriage returns with none at the
  // end, and the subfolder is left out.
  EXPECT_EQ(*text, "Picture\r" + path("pics/B2.png") + "\r" + path("pics/b10.png"));
}

TEST_F(Palette, MenuItemsNeedingADocumentAreDisabledWithoutOne) {
  closeProject(projectForDoc(doc));
  appkit::Menu* menu = c_->menuWithIdentifier(BrevoraPanelController::paletteIdentifier());
  // Works out the enabled states anew now that the document is gone, without the menu being
  // opened.
  menu->update();
  std::vector<std::pair<std::string, bool>> states;
  for (const auto& item : menu->items())
    if (!item->isSeparatorItem()) states.emplace_back(item->action(), item->isEnabled());
  const std::vector<std::pair<std::string, bool>> expected = {
      {"doPathList:", true},   {"doNumberSequenceBtn:", true}, {"doCreateOMRFrame:", false},
      {"doCopyFrames:", true}, {"doRemoveMetaData:", false},   {"doAbout:", true}};
  EXPECT_EQ(states, expected);
}

TEST_F(Palette, ReopensWhereItWasClosed) {
  const std::string id = BrevoraPanelController::paletteIdentifier();
  c_->show();
  EXPECT_EQ(PanelManager::shared().panelOrigin(id), (PanelOrigin{400, 400}));
  PanelManager::shared().movePanel(id, {120, 75.5});
  c_->hide();
  // Hiding is what stores the position; the next line reads the file itself to show that it
  // reached the disk and not just memory.
  EXPECT_EQ(gPrefs->stringForKey("pos"), "{120, 75.5}");
  EXPECT_NE(readWhole(gPrefs->path()).find("{120, 75.5}"), std::string::npos);
  // Moves the hidden panel elsewhere, so that it can be back at {120, 75.5} after show() only if
  // the stored position was applied.
  PanelManager::shared().movePanel(id, {0, 0});
  c_->show();
  EXPECT_EQ(PanelManager::shared().panelOrigin(id), (PanelOrigin{120, 75.5}));
  EXPECT_TRUE(c_->visible());
}

TEST_F(Palette, TableContextMenuOffersRuleCommands) {
  const std::string csv = write("d.csv", "K\nv\n");
  setDataPathForDoc(doc, csv);
  addRules({"R1"});
  std::vector<std::vector<std::string>> refused;
  // Takes the place of the rule dialog: it records the names it is told to refuse, changes the
  // rule and returns 1, upon which the rule is saved. An empty name marks a new rule.
  BrevoraPanelController::setRuleEditor([&](Rule& rule, const std::vector<std::string>& names) {
    refused.push_back(names);
    rule.name = rule.name.empty() ? "New" : rule.name + "x";
    rule.replacements = "return 2;";
    return 1L;
  });
  c_->show();
  tick();
  // Row 0 is the key K and row 1 the dash, so R1 is in row 2.
  events.rightClickRow(kTableTag, 2).chooseMenuItem(localizeString("edit…"));
  send();
  EXPECT_EQ(rulesForDoc(doc).at(0).name, "R1x");
  events.rightClickRow(kTableTag, 0).chooseMenuItem(localizeString("new…"));
  send();
  EXPECT_EQ(rulesForDoc(doc).size(), 2u);
  // Editing refuses the other rules' names, a new rule every existing one.
  EXPECT_EQ(refused, (std::vector<std::vector<std::string>>{{}, {"R1x"}}));
  // Deleting asks first; answered no, the rule stays.
  events.rightClickRow(kTableTag, 2).chooseMenuItem(localizeString("delete…"));
  send();
  // The question names New, so row 2 now holds the added rule, ahead of R1x.
  EXPECT_EQ(messages.back(), stringWithFormat(stringForKey("askRule"), "New"));
  EXPECT_EQ(rulesForDoc(doc).size(), 2u);
  // The editor is set for the class, not for this controller, and captures the local refused; it
  // must be gone before the test returns.
  BrevoraPanelController::setRuleEditor({});
}

TEST_F(Palette, DoubleClickInsertsTheRowsPlaceholder) {
  const std::string csv = write("d.csv", "Name\nAnn\n");
  setDataPathForDoc(doc, csv);
  boxid box = textBox(u"Hi ", 10, 10, 200, 100);
  xtSetCurBox(box);
  // An empty selection after the three characters of the text, so the placeholder is appended and
  // replaces nothing.
  setStorySelection(storyOfBox(box), 3, 3);
  c_->show();
  tick();
  events.doubleClickRow(kTableTag, 0);
  send();
  EXPECT_EQ(storyText(storyOfBox(box)), u"Hi <<Name>>");
  // The box had no frame number before; inserting a placeholder gives it one.
  EXPECT_EQ(frameNumberForFrame(box), 1);
}

}  // namespace

namespace {

TEST_F(Palette, HostMenusShowHideItAndOfferCopyFrames) {
  hostBuildMenus();
  appkit::Menu* window = hostMenuBar().itemWithTag(kWindowMenuTag)->submenu();
  appkit::MenuItem* item = window->itemWithTitle(localizeString("Brevora"));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item, c_->showHideCmd());
  // The item shows and hides the palette; its check mark follows.
  ASSERT_TRUE(appkit::Menu::performActionForItem(*item));
  EXPECT_TRUE(c_->visible());
  hostUpdateMenu(*window);
  EXPECT_EQ(item->state(), 1);
  ASSERT_TRUE(appkit::Menu::performActionForItem(*item));
  EXPECT_FALSE(c_->visible());
  hostUpdateMenu(*window);
  EXPECT_EQ(item->state(), 0);

  // The host's context menu gets "copy frames" only over a current box.
  EXPECT_EQ(hostContextMenu()->itemWithTitle(localizeString("copyFrames…")), nullptr);
  xtSetCurBox(textBox(u"t", 10, 10, 100, 50));
  // Asked for again after the box became current, since the contents depend on it, and kept in a
  // variable because copy points into it.
  auto menu = hostContextMenu();
  appkit::MenuItem* copy = menu->itemWithTitle(localizeString("copyFrames…"));
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(menu->itemAtIndex(menu->indexOfItem(copy) - 1)->isSeparatorItem());
}

TEST_F(Palette, ShutdownUnregistersThePaletteAndItsMenus) {
  const std::string id = BrevoraPanelController::paletteIdentifier();
  // Opened first so that shutdown has a visible palette to close, which is what stores the
  // position checked below.
  c_->show();
  ASSERT_TRUE(PanelManager::shared().isRegistered(id));
  hostShutdown();
  EXPECT_FALSE(PanelManager::shared().isRegistered(id));
  EXPECT_EQ(brevoraPanelController(), nullptr);
  // The palette was closed on the way: its position is kept.
  EXPECT_EQ(gPrefs->stringForKey("pos"), "{400, 400}");
  hostBuildMenus();  // no callback of the released controller runs
  EXPECT_EQ(hostMenuBar()
                .itemWithTag(kWindowMenuTag)
                ->submenu()
                ->itemWithTitle(localizeString("Brevora")),
            nullptr);
}

TEST_F(Palette, ScrollViewKeepsItsGapAboveTheTableAndMismatchIsShown) {
  c_->show();
  appkit::View* content = c_->view();
  // Vertical coordinates grow upward, so this is the space between the top of the table and the
  // top of the content view.
  const double gap = content->frame().height - c_->scrollView()->frame().maxY();
  EXPECT_EQ(c_->yPos(), gap);
  c_->hide();
  // The content view grows by 30: reopened, the table fills the growth.
  appkit::Rect f = content->frame();
  f.height += 30;
  // The frame changes while the palette is hidden, so it is left to show() to fit the table to the
  // new height.
  content->setFrame(f);
  const double height = c_->scrollView()->frame().height;
  c_->show();
  EXPECT_EQ(c_->scrollView()->frame().height, height + 30);
  EXPECT_EQ(content->frame().height - c_->scrollView()->frame().maxY(), gap);

  // A short line is reported with the number of records; the table is used.
  setDataPathForDoc(doc, write("short.csv", "A\tB\n1\t2\n3\n"));
  tick();
  // The file has two records, the full one and the short one, hence the 2. Comparing the whole
  // list also shows that the message came once and alone, although the palette was reopened
  // before.
  EXPECT_EQ(messages,
            std::vector<std::string>{stringWithFormat(stringForKey("numColsMismatch"), 2)});
  EXPECT_EQ(rows(), (std::vector<std::string>{"A", "B"}));
}

}  // namespace

namespace {

// Builds a row of one cell that carries its text inline, so the workbook needs no shared strings
// for it. The text is put in unescaped and must hold no markup characters.
std::string inlineRow(int r, const std::string& text) {
  return "<row r=\"" + std::to_string(r) + "\"><c t=\"inlineStr\"><is><t>" + text +
         "</t></is></c></row>";
}

TEST_F(Palette, WorkbookOpensOnItsStoredSheetWhileTheWorkbookHasIt) {
  using namespace workbook_files;
  // The folder has to exist before TMPDIR names it; from then on temporary files that follow
  // TMPDIR land under the test's own path.
  std::filesystem::create_directories(path("tmp"));
  ::setenv("TMPDIR", path("tmp").c_str(), 1);
  const std::string book = path("book.xlsx");
  ASSERT_TRUE(
      writeZip(book, workbookParts({{"One", sheetXml(inlineRow(1, "A") + inlineRow(2, "a"))},
                                    {"Two", sheetXml(inlineRow(1, "B") + inlineRow(2, "b"))}})));
  setDataPathForDoc(doc, book);
  // Not the first sheet, so that reading B shows the stored name was followed and not a default.
  setSheetForDoc(doc, "Two");
  c_->show();
  tick();
  ASSERT_NE(c_->tabData(), nullptr);
  EXPECT_EQ(rows(), std::vector<std::string>{"B"});
  EXPECT_EQ(c_->dataSheetPopup()->itemTitles(), (std::vector<std::string>{"One", "Two"}));
  EXPECT_EQ(c_->dataSheetPopup()->titleOfSelectedItem(), "Two");

  // The sheet pop-up reads another sheet and stores it.
  events.chooseTitle(12, "One");
  send();
  EXPECT_EQ(rows(), std::vector<std::string>{"A"});
  EXPECT_EQ(stringForDoc(doc, kSheetKey), "One");

  // A stored sheet the workbook no longer has: the first sheet, written back.
  c_->hide();
  // Changed while the palette is hidden, so the missing name is met when the workbook is opened
  // again.
  setSheetForDoc(doc, "Gone");
  c_->show();
  tick();
  EXPECT_EQ(rows(), std::vector<std::string>{"A"});
  EXPECT_EQ(stringForDoc(doc, kSheetKey), "One");
  ::unsetenv("TMPDIR");
}

}  // namespace
