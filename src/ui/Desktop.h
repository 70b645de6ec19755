#pragma once
// The desktop helpers that reach windows, layouts, menus and the keyboard,
// over appkit. Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "appkit/Layout.h"
#include "appkit/Menu.h"
#include "appkit/Window.h"

// The file of a dialog layout of the plug-in: resources/layouts/<name>.xml
// in the bundle, or none when there is no such file.
std::optional<std::string> layoutPathForName(std::string_view name);

// Loads the layout with the given owner (its outlets and actions are the
// owner's; the owner keeps the loaded objects). A missing or broken layout
// shows the message "Error loading nib: %@" with the name, writes the reason
// to the log and tells the event source; false then.
bool loadNib(std::string_view name, appkit::LayoutOwner& owner);

// Runs the window modally, closes it and answers the run's result; a null
// window logs "####\trunModalForWindow: NULL" and answers -1001 (the abort
// code).
long runModalForWindow(appkit::Window* window);

// A new menu with the title, the delegate (not owned) and the system font of
// that size.
std::unique_ptr<appkit::Menu> menuWithDelegate(appkit::MenuDelegate* delegate,
                                               std::string_view title, float fontSize);

// The modifier keys of the current event.
bool isOptionKeyPressed();
bool isShiftKeyPressed();

// The system beep.
void beep();

// The plug-in's icon (resource "Bvra" of type "png"), or the empty path.
std::string iconPath();
