#pragma once
// Translating whole windows, views and menus whose layouts carry
// localization keys as their texts (see support/Localization.h for the
// lookup rules of localizeString).

#include "appkit/Menu.h"
#include "appkit/View.h"
#include "appkit/Window.h"

// Every item's title through localizeString, recursing into submenus.
void localizeMenu(appkit::Menu* menu);

// Recursive over the view and everything below it, each view once: text
// fields get their text localized; pop-up buttons their items; buttons and
// boxes their titles; tab views their tab labels and tab contents; table
// views every column header, where a header without a translation is
// replaced by the translation of the column's identifier; scroll and clip
// views reach their document view. Context menus are localized too. Null does
// nothing.
void localizeView(appkit::View* view);

// The window's title and its content view.
void localizeWindow(appkit::Window* window);
