#pragma once
// Menus and menu items. A menu owns its items; an item owns its submenu.
// An auto-enabling menu sets each item's enabled flag in update(): an item
// with a submenu is enabled; one whose target responds to its action is
// enabled when the target's validateMenuItem says so; any other is disabled.

#include <any>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "appkit/Object.h"

namespace appkit {

class Menu;

class MenuDelegate {
 public:
  virtual ~MenuDelegate() = default;
  // Called before the menu opens; the delegate may rebuild its items.
  virtual void menuNeedsUpdate(Menu& menu) {}
};

class MenuItem : public Object {
 public:
  explicit MenuItem(std::string title = {}, std::string action = {});
  ~MenuItem() override;
  static std::unique_ptr<MenuItem> separatorItem();

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  const std::string& action() const { return action_; }
  void setAction(std::string action) { action_ = std::move(action); }
  Target* target() const { return target_; }
  void setTarget(Target* target) { target_ = target; }
  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  // 0 off, 1 on (check mark), -1 mixed.
  int state() const { return state_; }
  void setState(int state) { state_ = state; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  bool isSeparatorItem() const { return separator_; }
  const std::string& keyEquivalent() const { return keyEquivalent_; }
  void setKeyEquivalent(std::string key) { keyEquivalent_ = std::move(key); }
  const std::any& representedObject() const { return represented_; }
  void setRepresentedObject(std::any object) { represented_ = std::move(object); }

  Menu* submenu() const { return submenu_.get(); }
  void setSubmenu(std::unique_ptr<Menu> menu);
  bool hasSubmenu() const { return submenu_ != nullptr; }
  // The menu holding this item, or null.
  Menu* menu() const { return menu_; }

 private:
  friend class Menu;
  std::string title_;
  std::string action_;
  Target* target_ = nullptr;
  int tag_ = 0;
  int state_ = 0;
  bool enabled_ = true;
  bool separator_ = false;
  std::string keyEquivalent_;
  std::any represented_;
  std::unique_ptr<Menu> submenu_;
  Menu* menu_ = nullptr;
};

class Menu : public Object {
 public:
  explicit Menu(std::string title = {});
  ~Menu() override;

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  MenuDelegate* delegate() const { return delegate_; }
  void setDelegate(MenuDelegate* delegate) { delegate_ = delegate; }
  bool autoenablesItems() const { return autoenables_; }
  void setAutoenablesItems(bool on) { autoenables_ = on; }
  float fontSize() const { return fontSize_; }
  void setFontSize(float size) { fontSize_ = size; }
  // The menu whose item holds this one as submenu, or null.
  Menu* supermenu() const { return supermenu_; }

  MenuItem* addItem(std::unique_ptr<MenuItem> item);
  MenuItem* addItemWithTitle(std::string title, std::string action = {}, Target* target = nullptr);
  MenuItem* insertItem(std::unique_ptr<MenuItem> item, long index);
  void addSeparator();
  void removeItemAtIndex(long index);
  void removeAllItems();
  long numberOfItems() const { return static_cast<long>(items_.size()); }
  MenuItem* itemAtIndex(long index) const;
  const std::vector<std::unique_ptr<MenuItem>>& items() const { return items_; }
  long indexOfItem(const MenuItem* item) const;
  long indexOfItemWithTitle(std::string_view title) const;
  MenuItem* itemWithTitle(std::string_view title) const;
  MenuItem* itemWithTag(int tag) const;
  // Searches the submenus as well, depth first; null when none.
  MenuItem* findItemWithTitle(std::string_view title) const;

  // Auto-enabling (see above); nothing for a menu that does not auto-enable.
  // Recurses into submenus.
  void update();
  // Sends the item's action to its target; false when it is disabled, a
  // separator, or the target does not respond.
  bool performActionForItemAtIndex(long index);
  static bool performActionForItem(MenuItem& item);

 private:
  friend class MenuItem;
  std::string title_;
  MenuDelegate* delegate_ = nullptr;
  bool autoenables_ = true;
  float fontSize_ = 13;
  Menu* supermenu_ = nullptr;
  std::vector<std::unique_ptr<MenuItem>> items_;
};

}  // namespace appkit
