/*
 * Runs modal dialogs from layouts and lets plain functions drive their controls. runModal loads
 * the layout, wires the OK and Cancel buttons, localizes, calls the set-up procedure and then
 * blocks until the modal run ends. During the run a control's action reaches doControl, which
 * finds the handler in props by the control's tag. The free functions know no controller: they
 * find it through the delegate of the control's window, so records and handlers work only while
 * that delegate is a BvDlgProtocol.
 */
#include "ui/BVDlgController.h"

#include <cstring>

#include "appkit/Application.h"
#include "support/Localization.h"
#include "support/Strings.h"
#include "support/Units.h"
#include "ui/Desktop.h"
#include "ui/Localize.h"

using appkit::Button;
using appkit::Control;
using appkit::PopUpButton;
using appkit::TextField;
using appkit::View;
using appkit::Window;

namespace {

// Casts sideways from the delegate to BvDlgProtocol, so a delegate of some other class gives null,
// as does a control in no window.
BvDlgProtocol* dialogOf(View* control) {
  if (!control) return nullptr;
  Window* w = control->window();
  return w ? dynamic_cast<BvDlgProtocol*>(w->delegate()) : nullptr;
}

}  // namespace

// The action names must match the strings given to setAction below. The lambdas hold this, so a
// copy of a controller would still act on the original.
BVDlgController::BVDlgController() {
  registerOutlet("panel", &panel);
  registerAction("doCancelBtn:", [this](appkit::Object* sender) { doCancelBtn(sender); });
  registerAction("doControl:", [this](appkit::Object* sender) { doControl(sender); });
}

BVDlgController::~BVDlgController() {
  // The panel dies with the layout's objects; it must not call back.
  if (panel && panel->delegate() == this) panel->setDelegate(nullptr);
}

long BVDlgController::doModalDialog(std::string_view layoutName, DlgSetupProc setupProc,
                                    void* userData) {
  // Lives on the stack for the whole run: handler records are gone once this returns, while
  // userData stays the caller's.
  BVDlgController controller;
  return controller.runModal(layoutName, setupProc, userData);
}

long BVDlgController::runModal(std::string_view layoutName, DlgSetupProc setupProc,
                               void* userData) {
  if (!loadNib(layoutName, *this)) return 2;
  if (!panel) {
    // Not a localization key: a fault of the layout, shown as it is.
    showMessage("MyDlgController: _panel = NULL!");
    return 2;
  }
  // Must precede setupProc: it makes this controller the delegate through which the free
  // setControlHandler and setControlFloat find their records. Localizing also comes first, so
  // texts that setupProc fills in are not taken for localization keys.
  setupModalDialog();
  localizeWindow(panel);
  if (setupProc) setupProc(panel, userData);
  long code = runModalForWindow(panel);
  panel->close();
  // Cancel ends the run by aborting it; callers see that as 2, while other codes pass through
  // unchanged.
  return code == appkit::kModalResponseAbort ? 2 : code;
}

void BVDlgController::setupModalDialog() {
  if (!panel) return;
  // A delegate set by the layout is kept.
  if (!panel->delegate()) panel->setDelegate(this);
  if (auto* cancel = dynamic_cast<Control*>(getControl(panel, 2))) {
    cancel->setTarget(this);
    cancel->setAction("doCancelBtn:");
    if (auto* b = dynamic_cast<Button*>(cancel)) b->setKeyEquivalent(appkit::kKeyEscape);
  }
  if (auto* ok = dynamic_cast<Control*>(getControl(panel, 1))) {
    ok->setTarget(this);
    ok->setAction("doControl:");
    if (auto* b = dynamic_cast<Button*>(ok)) panel->setDefaultButton(b);
  }
}

void BVDlgController::doCancelBtn(appkit::Object*) { appkit::Application::shared().abortModal(); }

// The record is a copy, so a handler may replace its own entry in props while it runs. A handler
// on tag 1 takes over the OK button completely: the dialog then closes with OK only if the handler
// calls quitModalDialog itself.
void BVDlgController::doControl(appkit::Object* sender) {
  auto* view = dynamic_cast<View*>(sender);
  if (!view || view->tag() < 1) return;
  long tag = view->tag();
  ControlProperties p = controlPropertiesForItem(tag);
  if (p.controlProc) {
    p.controlProc(getControl(panel, tag), panel, p.userData);
  } else if (tag == 1) {
    quitModalDialog(panel, 1);
  }
}

ControlProperties BVDlgController::controlPropertiesForItem(long tag) const {
  auto it = props.find(std::to_string(tag));
  if (it != props.end()) return it->second;
  ControlProperties p;
  p.marker = 1;
  return p;
}

// Controls that share a tag share one record; a null control is looked up as tag 0.
ControlProperties BVDlgController::controlPropertiesForControl(View* control) {
  return controlPropertiesForItem(control ? control->tag() : 0);
}

void BVDlgController::setControlPropertiesForItem(long tag, const ControlProperties& properties) {
  props[std::to_string(tag)] = properties;
}

void BVDlgController::setControlPropertiesForControl(View* control,
                                                     const ControlProperties& properties) {
  if (control) setControlPropertiesForItem(control->tag(), properties);
}

void BVDlgController::setControlHandler(View* control, ControlProc proc, void* userData) {
  if (!control) return;
  // Starts from the stored record so that a unit and range set earlier by setControlFloat survive.
  // The control needs a tag of at least 1, since doControl ignores lower ones.
  ControlProperties p = controlPropertiesForControl(control);
  p.controlProc = proc;
  p.userData = userData;
  setControlPropertiesForControl(control, p);
  if (auto* c = dynamic_cast<Control*>(control)) {
    // Replaces any earlier target and action, so a handler put on the Cancel button runs instead
    // of doCancelBtn.
    c->setTarget(this);
    c->setAction("doControl:");
  }
}

// The window is not consulted; the code goes to the application's modal run.
void quitModalDialog(Window*, long code) { appkit::Application::shared().stopModalWithCode(code); }

ControlProperties controlPropertiesForControl(View* control) {
  BvDlgProtocol* dialog = dialogOf(control);
  return dialog ? dialog->controlPropertiesForControl(control) : ControlProperties{};
}

void setControlHandler(View* control, ControlProc proc, void* userData) {
  if (BvDlgProtocol* dialog = dialogOf(control)) dialog->setControlHandler(control, proc, userData);
}

View* getControl(Window* window, long tag) {
  if (!window || !window->contentView()) return nullptr;
  return window->contentView()->viewWithTag(static_cast<int>(tag));
}

void setControlText(View* control, std::string_view text) {
  if (!control) return;
  if (auto* field = dynamic_cast<TextField*>(control)) {
    field->setText(std::string(text));
  } else if (auto* popup = dynamic_cast<PopUpButton*>(control)) {
    if (!text.empty()) popup->selectItemWithTitle(text);
  } else if (auto* button = dynamic_cast<Button*>(control)) {
    button->setTitle(std::string(text));
  }
}

void setControlText(View* control, const char* text) {
  setControlText(control, std::string_view(stringWithCString(text)));
}

std::optional<std::string> getControlText(View* control) {
  if (auto* field = dynamic_cast<TextField*>(control)) return field->text();
  if (auto* popup = dynamic_cast<PopUpButton*>(control)) {
    if (popup->indexOfSelectedItem() < 0) return std::nullopt;
    return popup->titleOfSelectedItem();
  }
  return std::nullopt;
}

void getControlText(View* control, char* buffer) {
  if (!buffer) return;
  std::optional<std::string> text = getControlText(control);
  // 254 bytes plus the NUL fill the 255 the caller provides; longer text is not cut but skipped.
  if (!text || text->size() > 254) return;
  std::memcpy(buffer, text->c_str(), text->size() + 1);
}

void setControlValue(View* control, long value) {
  if (!control) return;
  auto* popup = dynamic_cast<PopUpButton*>(control);
  if (popup && popup->numberOfItems() > 0) {
    // Values count from 1: 3 selects index 2, which getControlValue reads back as 3. Both 0 and 1
    // select the first item, so a 0 reads back as 1.
    long index = value > 0 ? value - 1 : value;
    // Quirk: an index beyond the items leaves the selection as it is
    // instead of failing.
    if (index < popup->numberOfItems()) popup->selectItemAtIndex(index);
  } else if (auto* button = dynamic_cast<Button*>(control)) {
    button->setState(value ? 1 : 0);
  } else if (auto* field = dynamic_cast<TextField*>(control)) {
    field->setIntegerValue(value);
  }
}

long getControlValue(View* control) {
  // No selection is index -1 and so reads as 0.
  if (auto* popup = dynamic_cast<PopUpButton*>(control)) return popup->indexOfSelectedItem() + 1;
  if (auto* button = dynamic_cast<Button*>(control)) return button->state();
  if (auto* field = dynamic_cast<TextField*>(control)) return field->integerValue();
  return 0;
}

void setControlFloat(View* control, float value, long unit, float min, float max) {
  if (!control) return;
  // The text is set even without a dialog; only the record needs one.
  setControlText(control, std::string_view(stringWithFloat(value, static_cast<int>(unit))));
  BvDlgProtocol* dialog = dialogOf(control);
  if (!dialog) return;
  ControlProperties p = dialog->controlPropertiesForControl(control);
  // Records from a controller start with marker 1; one stored with another marker keeps its unit
  // and range.
  if (p.marker != 1) return;
  p.unit = unit;
  p.min = min;
  p.max = max;
  dialog->setControlPropertiesForControl(control, p);
}

float getControlFloat(View* control) {
  // Without a dialog the record is all zero, so the text is read with unit 0.
  ControlProperties p = controlPropertiesForControl(control);
  return floatWithString(getControlText(control).value_or(std::string()), static_cast<int>(p.unit));
}

void enableControl(View* control, bool enabled) {
  auto* c = dynamic_cast<Control*>(control);
  if (!c) return;
  c->setEnabled(enabled);
  if (auto* table = dynamic_cast<appkit::TableView*>(c)) {
    for (const auto& column : table->tableColumns()) {
      column->setDataCellEnabled(enabled);
      column->setHeaderEnabled(enabled);
    }
  }
}

void enableControl(Window* window, long tag, bool enabled) {
  enableControl(getControl(window, tag), enabled);
}

bool isControlEnabled(View* control) {
  auto* c = dynamic_cast<Control*>(control);
  return c && c->isEnabled();
}

bool isControlEnabled(Window* window, long tag) {
  return isControlEnabled(getControl(window, tag));
}

void setupPopupWithPath(View* view, std::string_view path) {
  auto* popup = dynamic_cast<PopUpButton*>(view);
  if (!popup) return;
  popup->removeAllItems();
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    parts.push_back(
        path.substr(start, slash == std::string_view::npos ? path.npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // Stops before part 0, which is the empty text ahead of the leading slash: "/a/b" splits into
  // "", "a", "b" and adds b, then a. A path without that slash loses its first component.
  for (size_t i = parts.size(); i-- > 1;) popup->addItemWithTitle(std::string(parts[i]));
  popup->selectItemAtIndex(0);
}

std::string pathFromPopup(View* view, long index) {
  auto* popup = dynamic_cast<PopUpButton*>(view);
  if (!popup) return "/";
  if (index == -1) index = popup->indexOfSelectedItem();
  // Also catches the -1 of a pop-up with nothing selected.
  if (index < 0 || index >= popup->numberOfItems()) return "/";
  std::string path = "/";
  // Items run from the deepest component to the topmost, so walking backwards builds the path from
  // the root. With c.txt, b, a and index 1 it adds a, then b, giving "/a/b".
  for (long i = popup->numberOfItems() - 1; i >= index; --i) {
    appkit::MenuItem* item = popup->itemAtIndex(i);
    if (item->tag() != 0 || item->title().empty()) continue;
    // The initial "/" already separates the first title.
    if (path.back() != '/') path += '/';
    path += item->title();
  }
  return path;
}

void setupPopupWithArray(View* view, const std::vector<std::string>& titles,
                         std::optional<std::string_view> selected) {
  auto* popup = dynamic_cast<PopUpButton*>(view);
  if (!popup) return;
  popup->removeAllItems();
  if (titles.empty()) return;
  for (const auto& t : titles) popup->addItemWithTitle(t);
  selectPopup(popup, selected);
}

void selectPopup(View* view, std::optional<std::string_view> title) {
  auto* popup = dynamic_cast<PopUpButton*>(view);
  if (!popup || popup->numberOfItems() == 0) return;
  // Falls through to item 0 when no item has the title.
  if (title && popup->selectItemWithTitle(*title)) return;
  popup->selectItemAtIndex(0);
}
