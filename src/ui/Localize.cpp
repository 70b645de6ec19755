#include "ui/Localize.h"

#include <string>
#include <string_view>

#include "support/Localization.h"

namespace {

// A value no table holds, to tell "no entry" from any entry.
constexpr std::string_view kNoEntry = "\x1f\x1f no entry \x1f\x1f";

// Whether localizeString would find the text (or the text without its
// trailing "?", ":", "…" or "!") in the table.
bool hasTranslation(std::string_view text) {
  if (text.empty()) return false;
  if (stringForKey(text, kNoEntry) != kNoEntry) return true;
  for (std::string_view end : {"?", ":", "!", "\xE2\x80\xA6"}) {
    if (text.size() > end.size() && text.substr(text.size() - end.size()) == end)
      return stringForKey(text.substr(0, text.size() - end.size()), kNoEntry) != kNoEntry;
  }
  return false;
}

}  // namespace

void localizeMenu(appkit::Menu* menu) {
  if (!menu) return;
  for (const auto& item : menu->items()) {
    if (item->isSeparatorItem()) continue;
    item->setTitle(localizeString(item->title()));
    localizeMenu(item->submenu());
  }
}

void localizeView(appkit::View* view) {
  using namespace appkit;
  if (!view) return;
  // Kinds in this order: a pop-up button is a button too.
  if (auto* field = dynamic_cast<TextField*>(view)) {
    field->setText(localizeString(field->text()));
    if (!field->placeholder().empty()) field->setPlaceholder(localizeString(field->placeholder()));
  } else if (auto* popup = dynamic_cast<PopUpButton*>(view)) {
    localizeMenu(&popup->menu());
  } else if (auto* button = dynamic_cast<Button*>(view)) {
    button->setTitle(localizeString(button->title()));
  } else if (auto* box = dynamic_cast<Box*>(view)) {
    box->setTitle(localizeString(box->title()));
  } else if (auto* tabs = dynamic_cast<TabView*>(view)) {
    for (auto& item : tabs->tabViewItems()) {
      item.label = localizeString(item.label);
      localizeView(item.view.get());
    }
  } else if (auto* table = dynamic_cast<TableView*>(view)) {
    for (const auto& column : table->tableColumns()) {
      const std::string& header = column->headerTitle();
      column->setHeaderTitle(hasTranslation(header) ? localizeString(header)
                                                    : localizeString(column->identifier()));
    }
  }
  localizeMenu(view->menu());
  // A box's content, a scroll view's clip view and a clip view's document
  // view are their subviews, so this reaches each of them exactly once.
  for (const auto& sub : view->subviews()) localizeView(sub.get());
}

void localizeWindow(appkit::Window* window) {
  if (!window) return;
  window->setTitle(localizeString(window->title()));
  localizeView(window->contentView());
}
