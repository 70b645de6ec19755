/*
 * Thin helpers over the shared appkit application: they find and load layouts, run windows, build
 * menus and read the modifier keys. loadNib depends on layoutPathForName for the file and turns
 * either kind of failure, no file or a failed load, into one reason that it reports in three
 * places.
 */
#include "ui/Desktop.h"

#include "appkit/Application.h"
#include "support/Localization.h"
#include "support/Log.h"
#include "support/Paths.h"

std::optional<std::string> layoutPathForName(std::string_view name) {
  // A layout name is a plain name inside the bundle's layouts folder.
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
    return std::nullopt;
  const std::string& resources = gBundle.resourcePath();
  if (resources.empty()) return std::nullopt;
  // With resources at /r, the name "Progress" gives /r/layouts/Progress.xml.
  std::string path = resources + "/layouts/" + std::string(name) + ".xml";
  if (!pathIsFile(path)) return std::nullopt;
  return path;
}

bool loadNib(std::string_view name, appkit::LayoutOwner& owner) {
  std::string reason;
  std::optional<std::string> path = layoutPathForName(name);
  if (!path) {
    reason = "no layout named '" + std::string(name) + "'";
  } else if (appkit::loadLayout(*path, owner, &reason)) {
    // A failed load does not return here: loadLayout has been given reason to fill, and control
    // falls through to the shared report below.
    return true;
  }
  MyLog("loadNib: %@", reason);
  appkit::Application::shared().eventSource().note("layout " + std::string(name) + ": " + reason);
  msgBox("Error loading nib: %@", name);
  return false;
}

long runModalForWindow(appkit::Window* window) {
  if (!window) {
    MyLog("####\trunModalForWindow: NULL");
    return appkit::kModalResponseAbort;
  }
  long code = appkit::Application::shared().runModalForWindow(*window);
  // Closed only after the run has returned, and whatever its code is.
  window->close();
  return code;
}

std::unique_ptr<appkit::Menu> menuWithDelegate(appkit::MenuDelegate* delegate,
                                               std::string_view title, float fontSize) {
  auto menu = std::make_unique<appkit::Menu>(std::string(title));
  menu->setDelegate(delegate);
  menu->setFontSize(fontSize);
  return menu;
}

bool isOptionKeyPressed() {
  // The flags are a bit mask, so other modifiers held at the same time do not change the answer.
  return (appkit::Application::shared().modifierFlags() & appkit::kOptionKeyMask) != 0;
}

bool isShiftKeyPressed() {
  return (appkit::Application::shared().modifierFlags() & appkit::kShiftKeyMask) != 0;
}

void beep() { appkit::Application::shared().beep(); }

std::string iconPath() { return pathForResource("Bvra", "png").value_or(std::string()); }
