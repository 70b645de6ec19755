#pragma once
// Windows and panels. A window owns its content view, has a title, a
// delegate, a first responder (the focused view) and key equivalents: Return
// presses the default button, Escape the button whose key equivalent is
// Escape. Windows are shown by ordering them front and hidden by close().

#include <memory>
#include <string>

#include "appkit/View.h"

namespace appkit {

class Window;

class WindowDelegate {
 public:
  virtual ~WindowDelegate() = default;
  virtual void windowWillClose(Window& window) {}
};

enum class Key { Return, Escape, Tab };

class Window : public Object {
 public:
  explicit Window(Rect frame = {0, 0, 400, 300}, std::string title = {});
  ~Window() override;

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  const Rect& frame() const { return frame_; }
  void setFrame(const Rect& frame) { frame_ = frame; }
  // The content view is always there; setting a new one replaces it.
  View* contentView() const { return content_.get(); }
  void setContentView(std::unique_ptr<View> view);
  WindowDelegate* delegate() const { return delegate_; }
  void setDelegate(WindowDelegate* delegate) { delegate_ = delegate; }

  // The default button gets the Return key as its key equivalent.
  Button* defaultButton() const { return defaultButton_; }
  void setDefaultButton(Button* button);

  View* firstResponder() const { return firstResponder_; }
  // False (focus unchanged) for a view that is not in this window or is
  // disabled or hidden; null takes the focus away.
  bool makeFirstResponder(View* view);

  bool isVisible() const { return visible_; }
  void orderFront() { visible_ = true; }
  // Hides the window and tells the delegate. Closing a hidden window does
  // nothing.
  void close();

  // Panels float above documents (the palette) or run as dialogs.
  virtual bool isPanel() const { return false; }
  bool isFloating() const { return floating_; }
  void setFloating(bool floating) { floating_ = floating; }

  View* viewWithTag(int tag) const { return content_->viewWithTag(tag); }

  // A key pressed while the window is the key window. The focused text
  // field's delegate is asked first; then Return presses the default button,
  // Escape the enabled button whose key equivalent is Escape, and Tab moves
  // the focus to the next editable text field. False when nothing took it.
  bool keyDown(Key key);
  // The enabled, visible button with that key equivalent, or null.
  Button* buttonWithKeyEquivalent(const std::string& key) const;

 private:
  friend class View;
  void viewWillLeave(View& view);

  std::string title_;
  Rect frame_;
  std::unique_ptr<View> content_;
  WindowDelegate* delegate_ = nullptr;
  Button* defaultButton_ = nullptr;
  View* firstResponder_ = nullptr;
  bool visible_ = false;
  bool floating_ = false;
};

class Panel : public Window {
 public:
  using Window::Window;
  bool isPanel() const override { return true; }
};

}  // namespace appkit
