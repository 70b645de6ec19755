/*
 * Localizes windows and views against a string table, then shows message boxes to a scripted
 * person and checks what that person saw. The first two tests set up the strings, build or load
 * views, localize them once and compare the texts that result. The later tests queue an answer on
 * the fixture's script where one is wanted, make the call that shows the alert, and read the
 * recorded alert back. The answer has to be queued before the call, and indexes into
 * script.alerts() follow the order in which messages were shown.
 */
#include "ui/Localize.h"

#include "UiTest.h"
#include "appkit/Menu.h"
#include "appkit/Window.h"
#include "ui/Desktop.h"

using namespace appkit;

using LocalizeTest = UiTest;

TEST_F(LocalizeTest, EveryKindOnceAndTableHeadersFallBackToTheIdentifier) {
  // "a" translates to "b", which is itself a key: a view localized twice
  // would show "c".
  setStringTable({{"a", "b"},
                  {"b", "c"},
                  {"col", "Column"},
                  {"head", "Header"},
                  {"t", "Title"},
                  {"tab", "Tab"},
                  {"sub", "Submenu"}});
  Window window(Rect{0, 0, 300, 300}, "t");
  View* content = window.contentView();
  auto* field = content->add(std::make_unique<TextField>());
  // The table has "a" but not "a:", and the field must end as "b:". Trailing punctuation is
  // therefore set aside for the lookup and put back afterwards; "a!" in the submenu below checks
  // the same with another sign.
  field->setText("a:");
  auto* popup = content->add(std::make_unique<PopUpButton>());
  popup->addItemWithTitle("a");
  popup->addItemWithTitle("unknown…");
  auto* button = content->add(std::make_unique<Button>());
  button->setTitle("a");
  auto* box = content->add(std::make_unique<Box>());
  box->setTitle("a");
  auto* inBox = box->contentView()->add(std::make_unique<TextField>());
  inBox->setText("a");
  auto* tabs = content->add(std::make_unique<TabView>());
  auto tabContent = std::make_unique<View>();
  auto* inTab = tabContent->add(std::make_unique<Button>());
  inTab->setTitle("a");
  tabs->addTabViewItem("tab", "t1", std::move(tabContent));
  auto* scroll = content->add(std::make_unique<ScrollView>());
  auto table = std::make_unique<TableView>();
  // Three columns cover the order of lookup. The first has a title that is a key, so "head" gives
  // "Header" although its identifier is a key too. The second has a title without an entry, so its
  // identifier "col" is looked up and gives "Column". The third has no title set and no entry for
  // its identifier, and shows plain "ident".
  TableColumn* translated = table->addTableColumn(std::make_unique<TableColumn>("col"));
  translated->setHeaderTitle("head");
  TableColumn* untranslated = table->addTableColumn(std::make_unique<TableColumn>("col"));
  untranslated->setHeaderTitle("no such key");
  TableColumn* neither = table->addTableColumn(std::make_unique<TableColumn>("ident"));
  auto menu = std::make_unique<Menu>();
  menu->addItemWithTitle("a");
  auto subItem = std::make_unique<MenuItem>("sub");
  auto submenu = std::make_unique<Menu>();
  submenu->addItemWithTitle("a!");
  subItem->setSubmenu(std::move(submenu));
  menu->addItem(std::move(subItem));
  table->setMenu(std::move(menu));
  // Taken before the move below, which leaves the unique_ptr empty; the menu checks at the end
  // need the table.
  TableView* tableView = table.get();
  scroll->setDocumentView(std::move(table));

  localizeWindow(&window);

  EXPECT_EQ(window.title(), "Title");
  EXPECT_EQ(field->text(), "b:");
  EXPECT_EQ(popup->itemTitles(), (std::vector<std::string>{"b", "unknown…"}));
  EXPECT_EQ(button->title(), "b");
  EXPECT_EQ(box->title(), "b");
  EXPECT_EQ(inBox->text(), "b");
  EXPECT_EQ(tabs->tabViewItems()[0].label, "Tab");
  EXPECT_EQ(inTab->title(), "b");
  EXPECT_EQ(translated->headerTitle(), "Header");
  EXPECT_EQ(untranslated->headerTitle(), "Column");
  EXPECT_EQ(neither->headerTitle(), "ident");
  EXPECT_EQ(tableView->menu()->itemAtIndex(0)->title(), "b");
  EXPECT_EQ(tableView->menu()->itemAtIndex(1)->title(), "Submenu");
  EXPECT_EQ(tableView->menu()->itemAtIndex(1)->submenu()->itemAtIndex(0)->title(), "b!");

  // Null is accepted by the three entry points; returning without a crash is the whole check.
  localizeView(nullptr);
  localizeWindow(nullptr);
  localizeMenu(nullptr);
}

TEST_F(LocalizeTest, ThePaletteInGerman) {
  // Replaces the English strings loaded by the fixture, so it has to come before localizeView.
  setupStrings(kLanguageGerman);
  struct Palette : LayoutOwner {
    Palette() {
      registerOutlet("view", &view);
      registerOutlet("modeBtn", &mode);
      registerOutlet("tableView", &table);
      // These outlets can share one pointer because the test reads none of them.
      for (const char* o : {"dataSrcPopup", "dataSheetPopup", "scrollView"})
        registerOutlet(o, &other);
      for (const char* a :
           {"doModeBtn:", "doDataSrcBtn:", "doSheetBtn:", "doChooseBtn:", "doClipboardBtn:",
            "doActionBtn:", "doMenuBtn:", "doPrefs:", "doFrameNumberBtn:"})
        registerAction(a, [](Object*) {});
    }
    View* view = nullptr;
    PopUpButton* mode = nullptr;
    TableView* table = nullptr;
    View* other = nullptr;
  } palette;
  ASSERT_TRUE(loadNib("Panel", palette));
  localizeView(palette.view);
  EXPECT_EQ(palette.mode->itemTitles(), (std::vector<std::string>{"Dokument", "Textrahmen"}));
  EXPECT_EQ(palette.table->tableColumns()[0]->headerTitle(), stringForKey("placeholders"));
  // Keeps the comparison above meaningful: a lookup that merely gave back its key could otherwise
  // match an untranslated header.
  EXPECT_NE(stringForKey("placeholders"), "placeholders");
}

TEST_F(LocalizeTest, MessagesAreAlertsWithTitleIconBeepAndButtons) {
  int beeps = app().beepCount();
  // Answers count the buttons from 1 in the order shown, here "Yes" then "No", so 2 gives false
  // and 1 gives true.
  script.answerAlert(2);
  EXPECT_FALSE(msgBoxYesNo("invalidDoc"));
  script.answerAlert(1);
  EXPECT_TRUE(msgBoxYesNo("invalidDoc"));
  EXPECT_FALSE(msgBoxYesNo("invalidDoc"));  // nobody answers: no
  ASSERT_EQ(script.alerts().size(), 3u);
  const appkit::ShownAlert& a = script.alerts()[0];
  EXPECT_EQ(a.title, "Brevora");
  EXPECT_EQ(a.message, stringForKey("invalidDoc"));
  EXPECT_EQ(a.buttons, (std::vector<std::string>{"Yes", "No"}));
  // One beep for each of the three questions, the unanswered one included.
  EXPECT_EQ(app().beepCount(), beeps + 3);

  // Sets the second text ahead of the message; it arrives as the informative part of the next
  // alert, while 12 is filled into the message itself.
  setMsg2("noTextFrame");
  msgBox("numColsMismatch", 12);
  ASSERT_EQ(script.alerts().size(), 4u);
  EXPECT_NE(script.alerts()[3].message.find("Records read: 12."), std::string::npos);
  EXPECT_EQ(script.alerts()[3].informative, stringForKey("noTextFrame"));
  EXPECT_EQ(script.alerts()[3].buttons, (std::vector<std::string>{"OK"}));

  struct Case {
    int button;
    int result;
  };
  // Default, alternate and other button give 1, 0 and -1.
  for (Case c : {Case{1, 1}, Case{2, 0}, Case{3, -1}}) {
    script.answerAlert(c.button);
    EXPECT_EQ(runAlertPanel("Replace?", std::nullopt, "Replace", "Keep", "Stop"), c.result);
  }
  // Without an alternate button the second button shown is the other one.
  script.answerAlert(2);
  // "Stop" is now in second place, where "Keep" gave 0 before, yet the result is -1: it follows
  // the button's role and not its position.
  EXPECT_EQ(runAlertPanel("Go?", std::nullopt, std::nullopt, std::nullopt, "Stop"), -1);
}

TEST_F(LocalizeTest, TheIconIsThere) {
  std::string icon = iconPath();
  // Two empty paths would compare equal at the end, so the icon has to be found first.
  ASSERT_FALSE(icon.empty());
  EXPECT_TRUE(icon.ends_with("/Bvra.png"));
  msgBox("noDocOpen");
  ASSERT_EQ(script.alerts().size(), 1u);
  EXPECT_EQ(script.alerts()[0].iconPath, icon);
}
