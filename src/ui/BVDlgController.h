#pragma once
// The dialog framework: modal dialogs loaded from layouts and driven by
// control tags. The layout's window is the outlet "panel"; the OK button has
// tag 1, the Cancel button tag 2, other controls tags from 3 up; texts are
// localization keys. Handlers are plain functions with a user-data pointer,
// kept per control in a table of ControlProperties keyed by tag, so that set-
// up procedures written as free functions can drive a dialog.
//
// The free functions below read and write controls whatever their kind
// (text field, pop-up button, button, tested in that order: a pop-up button
// is a button too) and silently ignore null controls and other kinds.
// Main thread only; dialogs are application-modal and nest.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appkit/Layout.h"
#include "appkit/View.h"
#include "appkit/Window.h"

// A control's handler: the control, its window, the handler's user data.
// The result is not used.
using ControlProc = std::uint8_t (*)(appkit::View* control, appkit::Window* window, void* userData);
// The set-up procedure of doModalDialog: fills the controls, installs handlers.
using DlgSetupProc = void (*)(appkit::Window* window, void* userData);

// The record kept per control. Its boxed type string.
inline constexpr const char* kControlPropertiesType = "{ControlProperties=C^?^vqff}";
struct ControlProperties {
  std::uint8_t marker = 0;            // 1 for every record a dialog controller hands out
  ControlProc controlProc = nullptr;  // the handler, or null
  void* userData = nullptr;           // passed to controlProc; owned by the caller
  std::int64_t unit = 0;              // measurement unit of a numeric field; 0 plain numbers
  float min = 0;                      // range given with setControlFloat; stored, not enforced
  float max = 0;
};

// What a dialog controller offers the controls of the windows it runs.
class BvDlgProtocol {
 public:
  virtual ~BvDlgProtocol() = default;
  virtual ControlProperties controlPropertiesForControl(appkit::View* control) = 0;
  virtual void setControlPropertiesForControl(appkit::View* control,
                                              const ControlProperties& properties) = 0;
  virtual void setControlHandler(appkit::View* control, ControlProc proc, void* userData) = 0;
};

class BVDlgController : public appkit::LayoutOwner,
                        public appkit::WindowDelegate,
                        public BvDlgProtocol {
 public:
  BVDlgController();
  ~BVDlgController() override;

  // Creates a controller, runs the dialog and answers runModal's result.
  // Callers compare it with 1 (OK).
  static long doModalDialog(std::string_view layoutName, DlgSetupProc setupProc, void* userData);

  // Loads the layout with this controller as owner and runs its panel
  // modally: 1 for OK, 2 for Cancel, Escape or failure (no layout, no panel
  // outlet), or the code a handler passed to quitModalDialog.
  long runModal(std::string_view layoutName, DlgSetupProc setupProc, void* userData);
  // Becomes the window's delegate when it has none; tag 2 gets this target,
  // the action "doCancelBtn:" and Escape as key equivalent; tag 1 this
  // target, the action "doControl:" and becomes the default button.
  void setupModalDialog();
  // Aborts the modal run.
  void doCancelBtn(appkit::Object* sender);
  // Senders with a tag below 1: nothing. Otherwise the tag's handler is
  // called with the control of that tag in the panel; without one, tag 1
  // stops the run with 1 and other tags do nothing.
  void doControl(appkit::Object* sender);

  // The stored record for the tag, or the default one: marker 1, all else 0.
  ControlProperties controlPropertiesForItem(long tag) const;
  ControlProperties controlPropertiesForControl(appkit::View* control) override;
  void setControlPropertiesForItem(long tag, const ControlProperties& properties);
  void setControlPropertiesForControl(appkit::View* control,
                                      const ControlProperties& properties) override;
  // Stores the handler in the control's record and makes this controller the
  // control's target with the action "doControl:".
  void setControlHandler(appkit::View* control, ControlProc proc, void* userData) override;

  // The dialog window (outlet "panel" of every dialog layout).
  appkit::Window* panel = nullptr;
  // The tag as decimal text -> its record.
  std::map<std::string, ControlProperties> props;
};

// Stops the application's modal run with the code (handlers pass 1 to accept).
void quitModalDialog(appkit::Window* window, long code);

// The record of a control through its window's delegate; all zero (marker
// included) when the delegate is not a dialog controller.
ControlProperties controlPropertiesForControl(appkit::View* control);
// Sends setControlHandler to the delegate of the control's window, when
// that is a dialog controller.
void setControlHandler(appkit::View* control, ControlProc proc, void* userData);

// The view with that tag in the window's content view, or null.
appkit::View* getControl(appkit::Window* window, long tag);

// Text field: its text. Pop-up button: a non-empty text selects the item with
// that title when there is one. Button: its title.
void setControlText(appkit::View* control, std::string_view text);
// The same for a UTF-8 C string (null is the empty text).
void setControlText(appkit::View* control, const char* text);
// Text field: its text; pop-up button: the title of the selected item;
// otherwise (and for a pop-up with nothing selected) none.
std::optional<std::string> getControlText(appkit::View* control);
// Copies the UTF-8 text with its terminating NUL into buffer (which must
// hold at least 255 bytes) when it is at most 254 bytes long; otherwise, and
// when there is no text, the buffer is left as it was.
void getControlText(appkit::View* control, char* buffer);

// Pop-up button with items: a value above 0 selects index value - 1, else
// index value (0 selects the first item; an index beyond the items leaves the
// selection). Button: its state (0 off, 1 on). Text field: the decimal text.
void setControlValue(appkit::View* control, long value);
// Pop-up button: selected index + 1 (0 when nothing is selected). Button:
// its state. Text field: its integer value. Otherwise 0.
long getControlValue(appkit::View* control);

// Sets the text to stringWithFloat(value, unit) (points shown in the unit)
// and, when the window's delegate is a dialog controller, stores unit, min
// and max in the control's record.
void setControlFloat(appkit::View* control, float value, long unit, float min, float max);
// floatWithString(text, unit of the control's record): the text read in the
// record's unit (0 without a dialog controller), in points.
float getControlFloat(appkit::View* control);

// Enables or disables the control; a table view's column data and header
// cells too.
void enableControl(appkit::View* control, bool enabled);
void enableControl(appkit::Window* window, long tag, bool enabled);
// Whether the control is enabled; false for a missing control or a view
// that is no control.
bool isControlEnabled(appkit::View* control);
bool isControlEnabled(appkit::Window* window, long tag);

// Pop-up buttons.
// Removes all items and adds one per path component from the last back to
// the second ("/a/b/c.txt" gives c.txt, b, a); selects item 0.
void setupPopupWithPath(appkit::View* popup, std::string_view path);
// The path of an item of such a pop-up: from "/", the titles of the items
// from the last back to index, skipping items whose tag is not 0 or whose
// title is empty. Index -1 means the selected item; an index beyond the
// items, or -1 with nothing selected, gives "/".
std::string pathFromPopup(appkit::View* popup, long index);
// Removes all items; a non-empty list is added in order and selectPopup'ed.
void setupPopupWithArray(appkit::View* popup, const std::vector<std::string>& titles,
                         std::optional<std::string_view> selected);
// On a pop-up with items: selects the item with the title when it is given
// and present, else item 0.
void selectPopup(appkit::View* popup, std::optional<std::string_view> title);
