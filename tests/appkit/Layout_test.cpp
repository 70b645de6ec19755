/*
 * Loads windows and menus from XML text and checks the resulting objects, then tests menus,
 * windows and single controls on their own. An owner registers named outlets and actions
 * beforehand; the loader builds the tree, stores pointers in the outlets, links the actions and
 * calls awakeFromLayout() once, or on a fault reports a position and leaves the owner as it was.
 * The later tests follow keys through a window and try controls at the edges of their range.
 */
#include "appkit/Layout.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "appkit/Menu.h"
#include "appkit/View.h"
#include "appkit/Window.h"

using namespace appkit;

namespace {

// The loader writes through the addresses registered here, so an Owner must not move. The pointers
// start as null, which lets a test see that a refused layout connected nothing.
class Owner : public LayoutOwner, public WindowDelegate {
 public:
  Owner() {
    registerOutlet("panel", &panel);
    registerOutlet("field", &field);
    registerOutlet("menu", &menu);
    registerAction("doIt:", [this](Object*) { ++done; });
  }
  void awakeFromLayout() override { ++awakened; }
  Window* panel = nullptr;
  TextField* field = nullptr;
  Menu* menu = nullptr;
  int done = 0;
  int awakened = 0;
};

// Holds views inside a box, tabs and a scroll view, which the search by tag has to enter. No
// action names a target, so doIt: goes to the owner; selected counts from 0.
constexpr const char* kGood = R"(<layout>
  <panel outlet="panel" title="t" delegate="owner" width="300" height="200">
    <field tag="5" outlet="field" text="abc"/>
    <box tag="6" title="box"><checkbox tag="7" title="c" action="doIt:"/></box>
    <tabview tag="8">
      <tab label="one"><button tag="9" title="b"/></tab>
      <tab label="two"><label tag="10" text="l"/></tab>
    </tabview>
    <popup tag="11" selected="1"><item title="a"/><item title="b" tag="3"/></popup>
    <button tag="1" title="ok" default="true" action="doIt:"/>
    <scrollview tag="12"><table tag="13"><column identifier="c" header="h"/></table></scrollview>
  </panel>
  <menu outlet="menu" title="m"><item title="x" action="doIt:"/><separator/>
    <item title="sub"><menu><item title="deep" action="doIt:"/></menu></item></menu>
</layout>)";

}  // namespace

TEST(Layout, BuildsTreeAndConnectsOutletsActionsAndDelegates) {
  Owner owner;
  std::string error;
  ASSERT_TRUE(loadLayoutFromString(kGood, owner, &error)) << error;
  EXPECT_EQ(owner.awakened, 1);
  ASSERT_NE(owner.panel, nullptr);
  EXPECT_TRUE(owner.panel->isPanel());
  EXPECT_EQ(owner.panel->delegate(), &owner);
  EXPECT_EQ(owner.field, owner.panel->viewWithTag(5));
  EXPECT_EQ(owner.field->text(), "abc");
  // Inside a box, inside a tab that is not shown, inside a scroll view.
  for (int tag : {7, 9, 10, 13}) EXPECT_NE(owner.panel->viewWithTag(tag), nullptr) << tag;
  EXPECT_EQ(owner.panel->viewWithTag(7)->window(), owner.panel);
  EXPECT_EQ(owner.panel->viewWithTag(10)->window(), owner.panel);
  auto* popup = dynamic_cast<PopUpButton*>(owner.panel->viewWithTag(11));
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(popup->indexOfSelectedItem(), 1);
  EXPECT_EQ(popup->itemAtIndex(1)->tag(), 3);
  auto* ok = dynamic_cast<Button*>(owner.panel->viewWithTag(1));
  EXPECT_EQ(owner.panel->defaultButton(), ok);
  ok->performClick();
  dynamic_cast<Button*>(owner.panel->viewWithTag(7))->performClick();
  EXPECT_EQ(owner.done, 2);
  ASSERT_NE(owner.menu, nullptr);
  // The separator counts as an item; "deep" is not among the three, so the search has to enter the
  // submenu.
  EXPECT_EQ(owner.menu->numberOfItems(), 3);
  EXPECT_NE(owner.menu->findItemWithTitle("deep"), nullptr);
  EXPECT_EQ(owner.topLevelObjects().size(), 2u);
}

TEST(Layout, RefusesFaultsWholeWithPosition) {
  struct Case {
    const char* xml;
    const char* message;
  };
  // Positions are line and column, both from 1: "<layout>" takes 8 characters, so the panel after
  // it is at 1:9, and a button on the third line behind two blanks is at 3:3.
  const Case cases[] = {
      {"<layout><panel outlet=\"nope\"/></layout>", "1:9: the owner has no outlet 'nope'"},
      {"<layout>\n  <panel outlet=\"panel\"><field outlet=\"panel\"/></panel></layout>",
       "outlet 'panel' takes another kind of object"},
      {"<layout>\n<panel>\n  <button action=\"missing:\"/></panel></layout>",
       "3:3: the owner has no action 'missing:'"},
      {"<layout><panel><slider/></panel></layout>", "unknown element <slider>"},
      {"<layout><panel><field tag=\"x5\"/></panel></layout>", "not an integer"},
      {"<layout><panel><field colour=\"red\"/></panel></layout>", "has no attribute 'colour'"},
      {"<layout><panel><field target=\"owner\"/></panel></layout>", "a target without an action"},
      {"<layout><panel outlet=\"panel\"/><panel outlet=\"panel\"/></layout>", "connected twice"},
      {"<layout><panel", "1:"},
      {"<dialog/>", "root element must be <layout>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    // A new owner for each case. With the outlet connected twice, the first panel is fine by
    // itself, yet panel must stay null: a fault found late may leave no earlier connection behind.
    Owner owner;
    std::string error;
    EXPECT_FALSE(loadLayoutFromString(c.xml, owner, &error, "t.xml"));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(error.rfind("t.xml:", 0), 0u) << error;
    // Nothing was connected or kept.
    EXPECT_EQ(owner.panel, nullptr);
    EXPECT_TRUE(owner.topLevelObjects().empty());
    EXPECT_EQ(owner.awakened, 0);
  }
}

TEST(Layout, MissingFileIsRefused) {
  Owner owner;
  std::string error;
  EXPECT_FALSE(loadLayout("/nonexistent/x.xml", owner, &error));
  EXPECT_NE(error.find("cannot be read"), std::string::npos);
}

TEST(Menu, AutoEnablingAsksTheTarget) {
  struct T : Target {
    T() {
      registerAction("a:", [](Object*) {});
      registerAction("b:", [](Object*) {});
    }
    // Returning false disables an item even though the target has its action, as with b: here.
    bool validateMenuItem(MenuItem& item) override { return item.action() != "b:"; }
  } target;
  Menu menu;
  menu.addItemWithTitle("a", "a:", &target);
  menu.addItemWithTitle("b", "b:", &target);
  menu.addItemWithTitle("c", "c:", &target);  // the target has no such action
  menu.addItemWithTitle("d", "a:", nullptr);  // no target
  auto sub = std::make_unique<MenuItem>("sub");
  sub->setSubmenu(std::make_unique<Menu>());
  menu.addItem(std::move(sub));
  menu.update();
  std::vector<bool> enabled;
  for (const auto& item : menu.items()) enabled.push_back(item->isEnabled());
  // The last item has no action, but its submenu keeps it enabled.
  EXPECT_EQ(enabled, (std::vector<bool>{true, false, false, false, true}));
  EXPECT_FALSE(menu.performActionForItemAtIndex(1));
  EXPECT_TRUE(menu.performActionForItemAtIndex(0));
}

TEST(Window, KeysGoToTheFieldDelegateThenTheButtons) {
  struct D : TextFieldDelegate {
    // True means the key is used up; false lets it go on to the buttons.
    bool doCommandBySelector(TextField& f, std::string_view sel) override {
      if (sel != "insertNewline:") return false;
      f.insertText("\n");
      return true;
    }
  } delegate;
  struct T : Target {
    T() {
      registerAction("ok:", [this](Object*) { ++ok; });
      registerAction("cancel:", [this](Object*) { ++cancel; });
    }
    int ok = 0, cancel = 0;
  } target;
  Window w;
  auto* plain = w.contentView()->add(std::make_unique<TextField>());
  auto* body = w.contentView()->add(std::make_unique<TextField>());
  body->setDelegate(&delegate);
  auto* ok = w.contentView()->add(std::make_unique<Button>());
  ok->setTarget(&target);
  ok->setAction("ok:");
  w.setDefaultButton(ok);
  auto* cancel = w.contentView()->add(std::make_unique<Button>());
  cancel->setTarget(&target);
  cancel->setAction("cancel:");
  cancel->setKeyEquivalent(kKeyEscape);

  // body's delegate takes Return, so ok stays 0; plain has no delegate, and the same key reaches
  // the default button.
  ASSERT_TRUE(w.makeFirstResponder(body));
  EXPECT_TRUE(w.keyDown(Key::Return));
  EXPECT_EQ(body->text(), "\n");
  EXPECT_EQ(target.ok, 0);
  ASSERT_TRUE(w.makeFirstResponder(plain));
  EXPECT_TRUE(w.keyDown(Key::Return));
  EXPECT_EQ(target.ok, 1);
  EXPECT_TRUE(w.keyDown(Key::Escape));
  EXPECT_EQ(target.cancel, 1);
  // Tab moves from plain to body, the next field added.
  EXPECT_TRUE(w.keyDown(Key::Tab));
  EXPECT_EQ(w.firstResponder(), body);
  // A disabled button takes no key.
  cancel->setEnabled(false);
  // body has the focus now, but its delegate declines everything except insertNewline:, so only
  // the disabled Cancel button could have taken Escape.
  EXPECT_FALSE(w.keyDown(Key::Escape));
  // Removing the focused view clears the focus.
  body->removeFromSuperview();
  EXPECT_EQ(w.firstResponder(), nullptr);
}

TEST(PopUpButton, SelectionFollowsItems) {
  PopUpButton p;
  EXPECT_EQ(p.indexOfSelectedItem(), -1);
  p.addItemWithTitle("a");
  EXPECT_EQ(p.indexOfSelectedItem(), 0);
  p.addItemWithTitle("b");
  EXPECT_FALSE(p.selectItemWithTitle("zz"));
  EXPECT_TRUE(p.selectItemWithTitle("b"));
  // The selection stays with the item, not the index: "b" moves from 1 to 0 and is still selected.
  p.removeItemAtIndex(0);
  EXPECT_EQ(p.titleOfSelectedItem(), "b");
  // Only index 0 exists by now; one out of range clears the selection.
  p.selectItemAtIndex(5);
  EXPECT_EQ(p.indexOfSelectedItem(), -1);
  p.removeAllItems();
  EXPECT_EQ(p.titleOfSelectedItem(), "");
}

TEST(TextField, IntegerValueReadsTheLeadingInteger) {
  // Reading skips blanks, takes a sign and stops at the first other character, so "  -7x" gives
  // -7. Without digits the result is 0, and a number too large is held at LONG_MAX.
  const std::pair<const char*, long> cases[] = {{"42", 42}, {"  -7x", -7},
                                                {"+3", 3},  {"x1", 0},
                                                {"", 0},    {"99999999999999999999999", LONG_MAX}};
  for (const auto& [text, value] : cases) {
    TextField f;
    f.setText(text);
    EXPECT_EQ(f.integerValue(), value) << text;
  }
}

TEST(TextField, AnIntegerRangeTakesOnlyWholeNumbersInside) {
  Owner owner;
  std::string error;
  ASSERT_TRUE(loadLayoutFromString(R"(<layout><field outlet="field" min="1" max="99"/></layout>)",
                                   owner, &error))
      << error;
  // Both ends belong to the range and blanks around the number are allowed, but unlike
  // integerValue() the whole text must be a number, so "4x" fails.
  const std::pair<const char*, bool> cases[] = {{"1", true},   {" 42 ", true}, {"99", true},
                                                {"0", false},  {"100", false}, {"-3", false},
                                                {"4x", false}, {"", false},    {"abc", false}};
  for (const auto& [text, accepted] : cases)
    EXPECT_EQ(owner.field->acceptsTypedText(text), accepted) << text;
  EXPECT_TRUE(TextField().acceptsTypedText("anything"));  // no range
  Owner other;
  EXPECT_FALSE(loadLayoutFromString(R"(<layout><field outlet="field" min="5" max="1"/></layout>)",
                                    other, &error));
  EXPECT_NE(error.find("max is below min"), std::string::npos) << error;
}

TEST(ProgressIndicator, KeepsTheValueInRange) {
  ProgressIndicator p;
  p.setDoubleValue(2);
  EXPECT_EQ(p.doubleValue(), 1);
  // Comparisons with NaN are false, so simple limits could let it through; it has to become 0.
  p.setDoubleValue(std::nan(""));
  EXPECT_EQ(p.doubleValue(), 0);
  EXPECT_EQ(p.redrawCount(), 2);
}
