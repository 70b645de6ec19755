/*
 * Checks the layout resources against the code and the string tables that go with them. layouts()
 * pairs each layout name with a factory for a ContractOwner that registers a fixed set of outlets
 * and actions, and loading into it fails on a name outside that set. The tests then walk the
 * loaded views to check the kinds behind the dialog tags and the translation of the visible texts.
 * The loaded objects belong to the owner, so it has to outlive the view pointers taken from it.
 */
#include <functional>
#include <set>

#include "UiTest.h"
#include "appkit/Layout.h"
#include "appkit/Menu.h"
#include "appkit/Window.h"
#include "ui/BVDlgController.h"
#include "ui/BVProgressController.h"
#include "ui/Desktop.h"

using namespace appkit;

namespace {

// An owner that offers exactly the outlets and actions a layout's real
// controller offers, so a layout that names anything else fails to load.
class ContractOwner : public LayoutOwner, public TextFieldDelegate {
 public:
  // Each outlet gets a slot of its own, and registerOutlet is given the address of that slot. The
  // actions do nothing, because loading just needs their names to exist.
  ContractOwner(std::initializer_list<const char*> outlets,
                std::initializer_list<const char*> actions) {
    for (const char* o : outlets) {
      objects_.push_back(nullptr);
      registerOutlet(o, &objects_.back());
      names_.push_back(o);
    }
    for (const char* a : actions) registerAction(a, [](Object*) {});
  }
  bool doCommandBySelector(TextField&, std::string_view) override { return false; }
  // Relies on names_ and objects_ being filled in step, so that the same index belongs to the same
  // outlet. Null means either an unknown name or an outlet that the layout did not connect.
  Object* outlet(std::string_view name) const {
    for (size_t i = 0; i < names_.size(); ++i)
      if (names_[i] == name) return objects_[i];
    return nullptr;
  }

 private:
  // A deque because push_back leaves its elements where they are. A vector would move them when it
  // grows, and the addresses registered earlier would dangle.
  std::deque<Object*> objects_;
  std::vector<std::string> names_;
};

template <typename T>
bool is(View* v) {
  // A null view gives false too, so a missing tag fails the check just like a control of the wrong
  // kind.
  return dynamic_cast<T*>(v) != nullptr;
}

// Every text a layout shows, as it stands in the layout (keys).
void collectTexts(View* view, std::vector<std::string>& out);

void collectMenu(Menu* menu, std::vector<std::string>& out) {
  if (!menu) return;
  for (const auto& item : menu->items()) {
    // Separators have no title to translate and would otherwise fail the check for empty texts.
    if (item->isSeparatorItem()) continue;
    out.push_back(item->title());
    collectMenu(item->submenu(), out);
  }
}

// Adds the texts of the view itself, then its menu, then goes down into the subviews. PopUpButton
// is tried before Button so that a popup yields its item titles instead of a button title. The
// same text may be added more than once, which does no harm to a lookup.
void collectTexts(View* view, std::vector<std::string>& out) {
  if (auto* f = dynamic_cast<TextField*>(view)) {
    // An empty field is normal, as the user fills it in. Empty titles of buttons, boxes and tabs
    // are added nevertheless, so that the translation test reports them.
    if (!f->text().empty()) out.push_back(f->text());
  } else if (auto* p = dynamic_cast<PopUpButton*>(view)) {
    collectMenu(&p->menu(), out);
  } else if (auto* b = dynamic_cast<Button*>(view)) {
    out.push_back(b->title());
  } else if (auto* b = dynamic_cast<Box*>(view)) {
    out.push_back(b->title());
  } else if (auto* t = dynamic_cast<TabView*>(view)) {
    for (auto& item : t->tabViewItems()) {
      out.push_back(item.label);
      collectTexts(item.view.get(), out);
    }
  } else if (auto* t = dynamic_cast<TableView*>(view)) {
    // A column without a header title is represented by its identifier, which therefore needs a
    // translation as well.
    for (const auto& c : t->tableColumns())
      out.push_back(c->headerTitle().empty() ? c->identifier() : c->headerTitle());
  }
  collectMenu(view->menu(), out);
  for (const auto& sub : view->subviews()) collectTexts(sub.get(), out);
}

struct LayoutCase {
  const char* name;
  // A factory and not a finished owner, since loading fills the outlets and hands the created
  // objects to the owner. Each load thus starts with a fresh one.
  std::function<std::unique_ptr<ContractOwner>()> owner;
};

// The order matters: tests pick entries by index, 0 for the owner shared by the four dialogs and 6
// for "Panel". New entries belong at the end.
std::vector<LayoutCase> layouts() {
  auto dialog = [] {
    return std::make_unique<ContractOwner>(
        std::initializer_list<const char*>{"panel"},
        std::initializer_list<const char*>{"doCancelBtn:", "doControl:"});
  };
  return {
      {"ActionData", dialog},
      {"FrameNumber", dialog},
      {"CreateNumbers", dialog},
      {"CopyFrames", dialog},
      {"Rule",
       [] {
         return std::make_unique<ContractOwner>(
             std::initializer_list<const char*>{"panel", "nameField", "contentOfField",
                                                "replacementsField"},
             std::initializer_list<const char*>{"doOkBtn:", "doCancelBtn:", "doTestBtn:"});
       }},
      {"Progress",
       [] {
         return std::make_unique<ContractOwner>(
             std::initializer_list<const char*>{"window", "progressBar", "progressLabel"},
             std::initializer_list<const char*>{"doCancelBtn:"});
       }},
      {"Panel",
       [] {
         return std::make_unique<ContractOwner>(
             std::initializer_list<const char*>{"view", "dataSrcPopup", "dataSheetPopup", "modeBtn",
                                                "scrollView", "tableView"},
             std::initializer_list<const char*>{
                 "doModeBtn:", "doDataSrcBtn:", "doSheetBtn:", "doChooseBtn:", "doClipboardBtn:",
                 "doActionBtn:", "doMenuBtn:", "doPrefs:", "doFrameNumberBtn:"});
       }},
      {"PathList",
       [] {
         return std::make_unique<ContractOwner>(
             std::initializer_list<const char*>{"_pathListView", "_pathListHeader"},
             std::initializer_list<const char*>{});
       }},
  };
}

// The root views a layout made: window contents and top-level views.
std::vector<View*> roots(const LayoutOwner& owner, std::vector<std::string>* titles) {
  std::vector<View*> out;
  for (const auto& o : owner.topLevelObjects()) {
    // A window is no view to walk, so its content view stands in for it. Its title would be lost
    // that way and is handed out through titles, which may be null. Top-level objects that are
    // neither window nor view are skipped.
    if (auto* w = dynamic_cast<Window*>(o.get())) {
      out.push_back(w->contentView());
      if (titles) titles->push_back(w->title());
    } else if (auto* v = dynamic_cast<View*>(o.get())) {
      out.push_back(v);
    }
  }
  return out;
}

// Takes off one mark at most, so "Name:" gives "Name" and "Name?:" gives "Name?". A text that is
// nothing but a mark stays whole, because the size must exceed that of the mark. The last mark is
// the ellipsis, three bytes in UTF-8.
std::string withoutTrailingMark(const std::string& text) {
  for (std::string_view end : {"?", ":", "!", "\xE2\x80\xA6"})
    if (text.size() > end.size() && text.ends_with(end))
      return text.substr(0, text.size() - end.size());
  return text;
}

}  // namespace

using LayoutsTest = UiTest;

TEST_F(LayoutsTest, EveryLayoutLoadsWithItsControllersOutletsAndActions) {
  for (const auto& layout : layouts()) {
    SCOPED_TRACE(layout.name);
    auto owner = layout.owner();
    ASSERT_TRUE(loadNib(layout.name, *owner));
    EXPECT_FALSE(roots(*owner, nullptr).empty());
  }
  // Covers the whole loop: a layout that loaded but still put up a message would be noticed here.
  EXPECT_TRUE(script.alerts().empty());
}

TEST_F(LayoutsTest, DialogTagsAndKinds) {
  struct Expect {
    const char* layout;
    std::vector<int> fields;  // editable text fields
    std::vector<int> labels;  // text fields that only show
    std::vector<int> popups;
    std::vector<int> checkboxes;
  };
  const Expect cases[] = {
      {"ActionData", {5, 6}, {3, 4, 7}, {9, 10, 11, 17}, {12, 13, 14, 15, 16}},
      {"FrameNumber", {3, 4}, {}, {}, {}},
      {"CreateNumbers", {3, 4, 5, 6, 7}, {}, {}, {}},
      {"CopyFrames", {3, 4, 5, 6, 7}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    // The four dialogs share one set of outlets and actions, so the owner of the first entry
    // serves for each of them.
    auto owner = layouts()[0].owner();
    ASSERT_TRUE(loadNib(c.layout, *owner));
    auto* panel = dynamic_cast<Window*>(owner->outlet("panel"));
    ASSERT_NE(panel, nullptr);
    auto* ok = dynamic_cast<Button*>(getControl(panel, 1));
    auto* cancel = dynamic_cast<Button*>(getControl(panel, 2));
    ASSERT_TRUE(ok && cancel);
    // Guards against a popup under tag 1, which could pass for a button in the cast above.
    EXPECT_FALSE(is<PopUpButton>(ok));
    for (int t : c.fields) {
      auto* f = dynamic_cast<TextField*>(getControl(panel, t));
      ASSERT_NE(f, nullptr) << t;
      EXPECT_TRUE(f->isEditable()) << t;
    }
    for (int t : c.labels) {
      // Labels and input fields are the same class and differ only in being editable, so the cast
      // alone would not notice a field listed under the wrong kind.
      auto* f = dynamic_cast<TextField*>(getControl(panel, t));
      ASSERT_NE(f, nullptr) << t;
      EXPECT_FALSE(f->isEditable()) << t;
    }
    for (int t : c.popups) EXPECT_TRUE(is<PopUpButton>(getControl(panel, t))) << t;
    for (int t : c.checkboxes) {
      auto* b = dynamic_cast<Button*>(getControl(panel, t));
      ASSERT_NE(b, nullptr) << t;
      EXPECT_EQ(b->buttonType(), ButtonType::Checkbox) << t;
    }
  }
}

TEST_F(LayoutsTest, EveryTextHasATranslationInEveryTable) {
  for (const char* table : {"MyStrings_E", "MyStrings_D", "MyStrings_F"}) {
    SCOPED_TRACE(table);
    auto path = pathForResource(table, "xml");
    ASSERT_TRUE(path);
    std::string error;
    auto strings = stringTableFromDocument(*path, false, "en", &error);
    ASSERT_TRUE(strings) << error;
    for (const auto& layout : layouts()) {
      SCOPED_TRACE(layout.name);
      auto owner = layout.owner();
      ASSERT_TRUE(loadNib(layout.name, *owner));
      std::vector<std::string> texts;
      // roots puts the window titles into texts before the first view is walked, so they are
      // checked together with the rest.
      for (View* root : roots(*owner, &texts)) collectTexts(root, texts);
      for (const auto& text : texts) {
        EXPECT_FALSE(text.empty());
        // Either form of the key will do: the text as it stands, or without its closing mark, so
        // that "Name" and "Name:" can share one entry.
        EXPECT_TRUE(strings->count(text) || strings->count(withoutTrailingMark(text))) << text;
      }
    }
  }
}

TEST_F(LayoutsTest, PaletteGeometryLeavesRoomAboveTheTable) {
  auto owner = layouts()[6].owner();
  ASSERT_TRUE(loadNib("Panel", *owner));
  auto* view = dynamic_cast<View*>(owner->outlet("view"));
  auto* scroll = dynamic_cast<ScrollView*>(owner->outlet("scrollView"));
  ASSERT_TRUE(view && scroll);
  // Ties the two outlets together: the table the controller fills must be the one that this scroll
  // view shows.
  EXPECT_EQ(scroll->documentView(), owner->outlet("tableView"));
  // The space between the top edge of the scroll view and that of the palette. At 0 or below, the
  // table would reach the upper edge and leave no room for controls above it.
  double gap = view->frame().height - scroll->frame().maxY();
  EXPECT_GT(gap, 0);
  EXPECT_LT(scroll->frame().maxY(), view->frame().height);
}
