#pragma once
// Layouts: windows, views and menus described in an XML file (the format is
// in docs/layout-format.md) and loaded with an owner. The owner is the
// object the layout's outlets and actions name: it exposes named outlet
// slots (registerOutlet) and named actions (Target::registerAction), and it
// owns the layout's top-level objects once loaded.
//
// Loading is all or nothing: a file that does not parse, an element or
// attribute the format does not know, an outlet or action the owner does not
// have, or an object of the wrong kind for its outlet refuses the whole
// layout with a message "file:line:column: what", and nothing is connected.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "appkit/Object.h"

namespace appkit {

class LayoutOwner : public Target {
 public:
  ~LayoutOwner() override;

  bool hasOutlet(std::string_view name) const;
  // True when the owner has the outlet and the object suits its kind (null
  // always suits).
  bool canConnectOutlet(std::string_view name, Object* object) const;
  // Sets the outlet; false (nothing set) when canConnectOutlet says no.
  bool connectOutlet(std::string_view name, Object* object);

  // Called once after a layout loaded with this owner is connected.
  virtual void awakeFromLayout() {}

  // The objects loaded layouts made at their top level; the owner keeps them
  // until it dies or releases one.
  void adoptTopLevelObject(std::unique_ptr<Object> object);
  // Hands one top-level object back (null when it is not one); outlets that
  // point to it or into it are the caller's to clear.
  std::unique_ptr<Object> releaseTopLevelObject(const Object* object);
  const std::vector<std::unique_ptr<Object>>& topLevelObjects() const { return topLevel_; }

 protected:
  // Exposes a slot: the layout's object with outlet="name" is stored there
  // when it is a T. The slot is a weak reference.
  template <typename T>
  void registerOutlet(std::string name, T** slot) {
    outlets_[std::move(name)] =
        Slot{[](Object* o) { return !o || dynamic_cast<T*>(o) != nullptr; },
             [slot](Object* o) { *slot = o ? dynamic_cast<T*>(o) : nullptr; }};
  }

 private:
  struct Slot {
    std::function<bool(Object*)> accepts;
    std::function<void(Object*)> set;
  };
  std::map<std::string, Slot, std::less<>> outlets_;
  std::vector<std::unique_ptr<Object>> topLevel_;
};

class Window;

// An owner whose layout holds one window, connected to the outlet "window".
// The controller owns the window (through the layout's top-level objects).
class WindowController : public LayoutOwner {
 public:
  WindowController() { registerOutlet("window", &window_); }
  // Null until a layout with a window was loaded, or when it had none.
  Window* window() const { return window_; }

 private:
  Window* window_ = nullptr;
};

// Loads the layout file with the owner. False with the reason in *error.
bool loadLayout(const std::string& path, LayoutOwner& owner, std::string* error);
// The same from text; name stands for the file in messages.
bool loadLayoutFromString(std::string_view xml, LayoutOwner& owner, std::string* error,
                          std::string_view name = "layout");

}  // namespace appkit
