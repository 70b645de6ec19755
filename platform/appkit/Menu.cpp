/*
 * Keeps a tree of menus and items and turns a chosen item into an action call on its target.
 * Ownership runs down through unique_ptrs, while the back pointers menu_ and supermenu_ are filled
 * in as items and submenus are attached. update() walks the tree and refreshes the enabled flags;
 * performActionForItem later reads the stored flag without recomputing it, so update() has to run
 * first when a target's answer may have changed.
 */
#include "appkit/Menu.h"

namespace appkit {

MenuItem::MenuItem(std::string title, std::string action)
    : title_(std::move(title)), action_(std::move(action)) {}

MenuItem::~MenuItem() = default;

std::unique_ptr<MenuItem> MenuItem::separatorItem() {
  auto item = std::make_unique<MenuItem>();
  item->separator_ = true;
  item->enabled_ = false;
  return item;
}

// The item may not be in a menu yet, in which case menu_ is null here and insertItem fills in the
// submenu's supermenu_ later.
void MenuItem::setSubmenu(std::unique_ptr<Menu> menu) {
  submenu_ = std::move(menu);
  if (submenu_) submenu_->supermenu_ = menu_;
}

Menu::Menu(std::string title) : title_(std::move(title)) {}

Menu::~Menu() = default;

MenuItem* Menu::addItem(std::unique_ptr<MenuItem> item) {
  return insertItem(std::move(item), numberOfItems());
}

MenuItem* Menu::addItemWithTitle(std::string title, std::string action, Target* target) {
  auto item = std::make_unique<MenuItem>(std::move(title), std::move(action));
  item->setTarget(target);
  return addItem(std::move(item));
}

MenuItem* Menu::insertItem(std::unique_ptr<MenuItem> item, long index) {
  if (!item) return nullptr;
  // An index out of range appends: with three items, 7 and -1 both become 3.
  if (index < 0 || index > numberOfItems()) index = numberOfItems();
  item->menu_ = this;
  if (item->submenu_) item->submenu_->supermenu_ = this;
  MenuItem* raw = item.get();
  items_.insert(items_.begin() + index, std::move(item));
  return raw;
}

void Menu::addSeparator() { addItem(MenuItem::separatorItem()); }

void Menu::removeItemAtIndex(long index) {
  if (index < 0 || index >= numberOfItems()) return;
  items_.erase(items_.begin() + index);
}

void Menu::removeAllItems() { items_.clear(); }

MenuItem* Menu::itemAtIndex(long index) const {
  if (index < 0 || index >= numberOfItems()) return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

long Menu::indexOfItem(const MenuItem* item) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == item) return static_cast<long>(i);
  return -1;
}

long Menu::indexOfItemWithTitle(std::string_view title) const {
  // Separators are built with an empty title, so without the skip a search for an empty title
  // could return one.
  for (size_t i = 0; i < items_.size(); ++i)
    if (!items_[i]->isSeparatorItem() && items_[i]->title() == title) return static_cast<long>(i);
  return -1;
}

MenuItem* Menu::itemWithTitle(std::string_view title) const {
  return itemAtIndex(indexOfItemWithTitle(title));
}

MenuItem* Menu::itemWithTag(int tag) const {
  for (const auto& item : items_)
    if (!item->isSeparatorItem() && item->tag() == tag) return item.get();
  return nullptr;
}

MenuItem* Menu::findItemWithTitle(std::string_view title) const {
  for (const auto& item : items_) {
    // The item's own title is tested before its submenu, and that submenu before the next sibling.
    if (!item->isSeparatorItem() && item->title() == title) return item.get();
    if (item->submenu())
      if (MenuItem* found = item->submenu()->findItemWithTitle(title)) return found;
  }
  return nullptr;
}

void Menu::update() {
  for (const auto& item : items_) {
    // Runs before the auto-enable test, so submenus are refreshed even under a menu that has
    // auto-enabling off.
    if (item->submenu()) item->submenu()->update();
    if (!autoenables_ || item->isSeparatorItem()) continue;
    if (item->submenu()) {
      item->setEnabled(true);
    } else if (item->target() && !item->action().empty() &&
               item->target()->respondsToAction(item->action())) {
      item->setEnabled(item->target()->validateMenuItem(*item));
    } else {
      item->setEnabled(false);
    }
  }
}

bool Menu::performActionForItemAtIndex(long index) {
  MenuItem* item = itemAtIndex(index);
  return item && performActionForItem(*item);
}

bool Menu::performActionForItem(MenuItem& item) {
  if (item.isSeparatorItem() || !item.isEnabled() || !item.target() || item.action().empty())
    return false;
  // The item itself goes along as the sender, so one action shared by several items can tell which
  // was chosen.
  return item.target()->performAction(item.action(), &item);
}

}  // namespace appkit
