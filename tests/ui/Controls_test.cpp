/*
 * Checks the helper functions that read, write and enable controls without the caller knowing
 * their class. Controls builds a window with one view of each kind under tags 3 to 7, and each
 * test passes such a view, or the window and a tag, to the helpers. Null, a missing tag or an
 * unsuitable kind must be harmless: setters do nothing and getters answer with no text, 0 or
 * false. The popup tests use a popup of their own and cover path menus and selection by title.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "appkit/Window.h"
#include "ui/BVDlgController.h"

using namespace appkit;

namespace {

// The window's view tree owns the views through unique_ptr, so the raw pointers are valid as long
// as this object lives. The table sits inside the box, so finding tag 7 takes a search through
// nested views, not just the top level.
struct Controls {
  Window window;
  TextField* field;
  PopUpButton* popup;
  Button* check;
  Box* box;
  TableView* table;
  Controls() {
    View* c = window.contentView();
    field = c->add(std::make_unique<TextField>());
    field->setTag(3);
    popup = c->add(std::make_unique<PopUpButton>());
    popup->setTag(4);
    for (const char* t : {"a", "b", "c"}) popup->addItemWithTitle(t);
    check = c->add(std::make_unique<Button>(Rect{}, ButtonType::Checkbox));
    check->setTag(5);
    box = c->add(std::make_unique<Box>());
    box->setTag(6);
    table = box->contentView()->add(std::make_unique<TableView>());
    table->setTag(7);
    table->addTableColumn(std::make_unique<TableColumn>("x"));
  }
};

}  // namespace

TEST(ControlHelpers, TextByKind) {
  Controls c;
  setControlText(c.field, "hello");
  EXPECT_EQ(c.field->text(), "hello");
  setControlText(getControl(&c.window, 4), "c");
  EXPECT_EQ(c.popup->indexOfSelectedItem(), 2);
  setControlText(c.popup, "");           // empty: unchanged
  setControlText(c.popup, "not there");  // unknown title: unchanged
  EXPECT_EQ(getControlText(c.popup), "c");
  EXPECT_EQ(c.popup->numberOfItems(), 3);
  // A null C string counts as empty text here. For a button that clears the title, while for the
  // popup above empty text changes nothing.
  setControlText(c.check, static_cast<const char*>(nullptr));
  EXPECT_EQ(c.check->title(), "");
  setControlText(c.check, "Cut");
  EXPECT_EQ(c.check->title(), "Cut");
  EXPECT_FALSE(getControlText(c.check));
  EXPECT_FALSE(getControlText(c.box));
  EXPECT_FALSE(getControlText(nullptr));
  setControlText(nullptr, "x");
  setControlText(c.box, "x");  // other kinds: nothing
  c.popup->selectItemAtIndex(-1);
  EXPECT_FALSE(getControlText(c.popup));
}

TEST(ControlHelpers, TextIntoABufferOnlyWhenItFits) {
  Controls c;
  char buffer[255];
  std::strcpy(buffer, "old");
  c.field->setText(std::string(300, 'x'));
  getControlText(c.field, buffer);
  EXPECT_STREQ(buffer, "old");
  // 254 characters and the terminating zero fill the 255 bytes exactly, so this is the longest
  // text that fits. A longer one, like the 300 above, is dropped whole and not cut, which could
  // split a multi-byte character.
  c.field->setText(std::string(254, 'y'));
  getControlText(c.field, buffer);
  EXPECT_EQ(std::strlen(buffer), 254u);
  c.field->setText("Zähler");
  getControlText(c.field, buffer);
  EXPECT_STREQ(buffer, "Zähler");
  std::strcpy(buffer, "old");
  getControlText(c.check, buffer);  // no text: untouched
  EXPECT_STREQ(buffer, "old");
}

TEST(ControlHelpers, ValuesByKind) {
  Controls c;
  setControlValue(c.field, -12);
  EXPECT_EQ(c.field->text(), "-12");
  c.field->setText(" 42 records");
  EXPECT_EQ(getControlValue(c.field), 42);
  setControlValue(c.check, 1);
  EXPECT_EQ(getControlValue(c.check), 1);
  setControlValue(c.check, 0);
  EXPECT_EQ(getControlValue(c.check), 0);
  // Popup values count from 1, so 3 is the item at index 2. That leaves 0 free to mean that there
  // is nothing to select, as after removeAllItems.
  setControlValue(c.popup, 3);
  EXPECT_EQ(getControlValue(c.popup), 3);
  c.popup->removeAllItems();
  EXPECT_EQ(getControlValue(c.popup), 0);
  EXPECT_EQ(getControlValue(c.box), 0);
}

TEST(ControlHelpers, EnableReachesTableColumns) {
  Controls c;
  enableControl(&c.window, 7, false);
  EXPECT_FALSE(c.table->isEnabled());
  EXPECT_FALSE(isControlEnabled(&c.window, 7));
  EXPECT_FALSE(c.table->tableColumns()[0]->isDataCellEnabled());
  EXPECT_FALSE(c.table->tableColumns()[0]->isHeaderEnabled());
  // Going through the table itself must reach the columns as well, since each column keeps its own
  // flags for data cells and header.
  enableControl(c.table, true);
  EXPECT_TRUE(isControlEnabled(c.table));
  EXPECT_TRUE(c.table->tableColumns()[0]->isHeaderEnabled());
  enableControl(&c.window, 99, false);  // missing: nothing
  enableControl(c.box, false);          // not a control: nothing
  EXPECT_FALSE(isControlEnabled(&c.window, 99));
  EXPECT_FALSE(isControlEnabled(c.box));
}

TEST(PopupHelpers, PathItemsAndPathsBack) {
  PopUpButton popup;
  setupPopupWithPath(&popup, "/Users/me/Data/addresses.csv");
  EXPECT_EQ(popup.itemTitles(), (std::vector<std::string>{"addresses.csv", "Data", "me", "Users"}));
  EXPECT_EQ(popup.indexOfSelectedItem(), 0);
  // Items run from the file up to the top folder, so the path for an index joins the titles from
  // the last item back to that one: index 2 gives "Users" and "me". Index 4 is past the four
  // items, which leaves just "/". An index of -1 stands for the selected item, here the first.
  struct Case {
    long index;
    const char* path;
  };
  const Case cases[] = {{0, "/Users/me/Data/addresses.csv"},
                        {2, "/Users/me"},
                        {3, "/Users"},
                        {4, "/"},
                        {-1, "/Users/me/Data/addresses.csv"}};
  for (const auto& c : cases) EXPECT_EQ(pathFromPopup(&popup, c.index), c.path) << c.index;
  popup.selectItemAtIndex(1);
  EXPECT_EQ(pathFromPopup(&popup, -1), "/Users/me/Data");
  // Items with a tag or an empty title are not path components.
  popup.itemAtIndex(2)->setTag(5);
  // Item 2 is "me", and its tag takes it out of the path although its title is still there.
  EXPECT_EQ(pathFromPopup(&popup, 0), "/Users/Data/addresses.csv");
  popup.selectItemAtIndex(-1);
  EXPECT_EQ(pathFromPopup(&popup, -1), "/");
  setupPopupWithPath(&popup, "");
  EXPECT_EQ(popup.numberOfItems(), 0);
  EXPECT_EQ(pathFromPopup(&popup, 0), "/");
}

TEST(PopupHelpers, ArraysAndSelection) {
  PopUpButton popup;
  popup.addItemWithTitle("old");
  setupPopupWithArray(&popup, {"Sheet1", "Sheet2", "Sheet3"}, "Sheet2");
  EXPECT_EQ(popup.titleOfSelectedItem(), "Sheet2");
  // An unknown title, or none, falls back to the first item, so a filled popup is not left without
  // a selection.
  setupPopupWithArray(&popup, {"Sheet1", "Sheet2"}, "Gone");
  EXPECT_EQ(popup.indexOfSelectedItem(), 0);
  setupPopupWithArray(&popup, {"A", "B"}, std::nullopt);
  EXPECT_EQ(popup.indexOfSelectedItem(), 0);
  selectPopup(&popup, "B");
  EXPECT_EQ(popup.indexOfSelectedItem(), 1);
  setupPopupWithArray(&popup, {}, "A");
  EXPECT_EQ(popup.numberOfItems(), 0);
  selectPopup(&popup, "A");  // no items: nothing
  EXPECT_EQ(popup.indexOfSelectedItem(), -1);
}
