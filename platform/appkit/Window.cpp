/*
 * Keeps a window's content view, focus and default button, and routes key presses through the view
 * tree. A key goes first to the focused text field's delegate, then to a search of the flattened
 * tree for a button to click or a field to focus. Focus and default button are non-owning pointers
 * into that tree, so they are cleared when the views they point to go.
 */
#include "appkit/Window.h"

#include <functional>
#include <vector>

namespace appkit {

namespace {

// A view counts as inside itself.
bool isInside(const View* view, const View* ancestor) {
  for (const View* v = view; v; v = v->superview())
    if (v == ancestor) return true;
  return false;
}

bool isShown(const View* view) {
  for (const View* v = view; v; v = v->superview())
    if (v->isHidden()) return false;
  return true;
}

// Every view of the tree in order, tab items' views included.
void collect(View* view, std::vector<View*>& out) {
  out.push_back(view);
  for (const auto& sub : view->subviews()) collect(sub.get(), out);
  if (auto* tabs = dynamic_cast<TabView*>(view))
    for (auto& item : tabs->tabViewItems()) collect(item.view.get(), out);
}

}  // namespace

Window::Window(Rect frame, std::string title) : title_(std::move(title)), frame_(frame) {
  setContentView(std::make_unique<View>(Rect{0, 0, frame.width, frame.height}));
}

Window::~Window() = default;

void Window::setContentView(std::unique_ptr<View> view) {
  if (!view) view = std::make_unique<View>(Rect{0, 0, frame_.width, frame_.height});
  // Both may point into the old tree, which the assignment to content_ destroys.
  defaultButton_ = nullptr;
  firstResponder_ = nullptr;
  if (content_) content_->ownWindow_ = nullptr;
  content_ = std::move(view);
  content_->ownWindow_ = this;
}

void Window::setDefaultButton(Button* button) {
  // The old button loses Return only if it still has it; a key equivalent changed since then
  // stays.
  if (defaultButton_ && defaultButton_ != button && defaultButton_->keyEquivalent() == kKeyReturn)
    defaultButton_->setKeyEquivalent({});
  defaultButton_ = button;
  if (button) button->setKeyEquivalent(kKeyReturn);
}

bool Window::makeFirstResponder(View* view) {
  if (!view) {
    firstResponder_ = nullptr;
    return true;
  }
  if (view->window() != this || !isShown(view)) return false;
  if (auto* c = dynamic_cast<Control*>(view); c && !c->isEnabled()) return false;
  firstResponder_ = view;
  return true;
}

void Window::close() {
  if (!visible_) return;
  // Cleared before the delegate runs, so a close() from within windowWillClose returns at once.
  visible_ = false;
  if (delegate_) delegate_->windowWillClose(*this);
}

Button* Window::buttonWithKeyEquivalent(const std::string& key) const {
  std::vector<View*> all;
  collect(content_.get(), all);
  for (View* v : all) {
    auto* b = dynamic_cast<Button*>(v);
    if (b && !dynamic_cast<PopUpButton*>(b) && b->keyEquivalent() == key && b->isEnabled() &&
        isShown(b))
      return b;
  }
  return nullptr;
}

bool Window::keyDown(Key key) {
  if (auto* field = dynamic_cast<TextField*>(firstResponder_); field && field->delegate()) {
    const char* selector = key == Key::Return ? "insertNewline:"
                           : key == Key::Tab  ? "insertTab:"
                                              : "cancelOperation:";
    if (field->delegate()->doCommandBySelector(*field, selector)) return true;
  }
  switch (key) {
    case Key::Return:
      // Searches by key equivalent, not through defaultButton_: a hidden or disabled default
      // button is passed over, and the first match in tree order wins.
      if (Button* b = buttonWithKeyEquivalent(kKeyReturn)) {
        b->performClick();
        return true;
      }
      return false;
    case Key::Escape:
      if (Button* b = buttonWithKeyEquivalent(kKeyEscape)) {
        b->performClick();
        return true;
      }
      return false;
    case Key::Tab: {
      std::vector<View*> all;
      collect(content_.get(), all);
      std::vector<TextField*> fields;
      for (View* v : all)
        if (auto* f = dynamic_cast<TextField*>(v);
            f && f->isEditable() && f->isEnabled() && isShown(f))
          fields.push_back(f);
      if (fields.empty()) return false;
      // Stays 0 when the focus is on none of these fields, so Tab picks the first. With three
      // fields and the focus on index 2, (2 + 1) % 3 wraps to 0.
      size_t next = 0;
      for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i] == firstResponder_) next = (i + 1) % fields.size();
      firstResponder_ = fields[next];
      return true;
    }
  }
  return false;
}

void Window::viewWillLeave(View& view) {
  // The test climbs superview links, so it must run while the leaving subtree is still linked
  // together.
  if (firstResponder_ && isInside(firstResponder_, &view)) firstResponder_ = nullptr;
  if (defaultButton_ && isInside(defaultButton_, &view)) defaultButton_ = nullptr;
}

}  // namespace appkit
