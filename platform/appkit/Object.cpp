#include "appkit/Object.h"

namespace appkit {

bool Target::respondsToAction(std::string_view action) const {
  return actions_.find(action) != actions_.end();
}

bool Target::performAction(std::string_view action, Object* sender) {
  auto it = actions_.find(action);
  if (it == actions_.end()) return false;
  // Copy: the action may replace the registry (a controller re-registering).
  Action fn = it->second;
  fn(sender);
  return true;
}

void Target::registerAction(std::string name, Action action) {
  actions_[std::move(name)] = std::move(action);
}

}  // namespace appkit
