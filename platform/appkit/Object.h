#pragma once
// appkit: a headless application framework. Views and controls addressed by
// tag, windows and panels, menus, layouts loaded from XML files, modal runs
// and sessions, alerts, open panels, the pasteboard and the workspace. No
// pixels are drawn: what a person would do comes from an event source
// (Events.h). It knows nothing of the system built on it; it uses pugixml.
//
// This header: the common base of every framework object and the target of
// actions. Objects are never copied; ownership is by std::unique_ptr, and
// every pointer between objects that is not a unique_ptr is a weak reference.
// Main thread only.

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace appkit {

class MenuItem;

class Object {
 public:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() = default;
};

// Receives actions by name ("doControl:"). A control, a menu item or a table
// sends its action to its target; the target runs the function registered
// under that name.
class Target : public Object {
 public:
  using Action = std::function<void(Object* sender)>;

  bool respondsToAction(std::string_view action) const;
  // Runs the action; false when the target has none of that name.
  bool performAction(std::string_view action, Object* sender);
  // Asked for each item of an auto-enabling menu whose target this is and
  // which has an action this target responds to; true enables the item.
  virtual bool validateMenuItem(MenuItem& item) { return true; }

 protected:
  void registerAction(std::string name, Action action);

 private:
  std::map<std::string, Action, std::less<>> actions_;
};

}  // namespace appkit
