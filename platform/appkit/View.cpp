/*
 * Maintains the view tree and the state behind the controls. Parents own children through
 * subviews_, and superview_ links back up, so a view finds its window by climbing to the root. A
 * click runs performClick, which updates the state of a checkbox or radio button and then sends
 * the named action to the target with the control as sender. Pop-ups and tab views keep a selected
 * index beside their item list, with -1 for no selection, while table views hold no cell data and
 * ask their data source on each call.
 */
#include "appkit/View.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "appkit/Menu.h"
#include "appkit/Window.h"

namespace appkit {

// A plain view starts with tag -1 while Control passes 0, so viewWithTag(0) can find an untagged
// control but passes over plain views left at their default.
View::View(Rect frame) : View(frame, -1) {}

View::View(Rect frame, int tag) : tag_(tag), frame_(frame) {}

View::~View() = default;

Window* View::window() const {
  const View* v = this;
  while (v->superview_) v = v->superview_;
  return v->ownWindow_;
}

View* View::addSubview(std::unique_ptr<View> view) {
  if (!view) return nullptr;
  view->superview_ = this;
  subviews_.push_back(std::move(view));
  return subviews_.back().get();
}

std::unique_ptr<View> View::removeFromSuperview() {
  View* parent = superview_;
  if (!parent) return nullptr;
  for (auto it = parent->subviews_.begin(); it != parent->subviews_.end(); ++it) {
    if (it->get() == this) {
      // Ownership moves out before the erase, which would otherwise destroy this view.
      std::unique_ptr<View> self = std::move(*it);
      parent->subviews_.erase(it);
      superview_ = nullptr;
      // The window is looked up through the parent because this view's own link upward was just
      // cut.
      if (Window* w = parent->window()) w->viewWillLeave(*this);
      return self;
    }
  }
  // Reached for a tab's view: its superview_ is the tab view, but it is not among that view's
  // subviews_, so it stays in place.
  return nullptr;
}

View* View::viewWithTag(int tag) {
  if (tag_ == tag) return this;
  for (const auto& sub : subviews_)
    if (View* found = sub->viewWithTag(tag)) return found;
  return nullptr;
}

void View::setMenu(std::unique_ptr<Menu> menu) { menu_ = std::move(menu); }

Control::Control(Rect frame) : View(frame, 0) {}

bool Control::sendAction() {
  if (!enabled_ || !target_ || action_.empty()) return false;
  return target_->performAction(action_, this);
}

void Control::performClick() {
  if (!enabled_) return;
  sendAction();
}

TextField::TextField(Rect frame) : Control(frame) {}

long TextField::integerValue() const {
  const char* s = text_.c_str();
  while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r') ++s;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  // No digits were read, as with "abc"; "12abc" stops at the a and gives 12.
  if (end == s) return 0;
  return v;  // strtol clamps to LONG_MIN/LONG_MAX on overflow
}

void TextField::setIntegerValue(long value) { text_ = std::to_string(value); }

void TextField::setIntegerRange(std::optional<long> min, std::optional<long> max) {
  min_ = min;
  max_ = max;
}

bool TextField::acceptsTypedText(std::string_view text) const {
  if (!min_ && !max_) return true;
  std::string t(text);
  size_t start = t.find_first_not_of(" \t");
  size_t end = t.find_last_not_of(" \t");
  if (start == std::string::npos) return false;
  t = t.substr(start, end - start + 1);
  errno = 0;
  char* stop = nullptr;
  long v = std::strtol(t.c_str(), &stop, 10);
  // With a range of 1 to 10, " 7 " is trimmed and accepted, "7x" leaves stop at the x, and a
  // number too large for long sets errno.
  if (*stop || errno) return false;
  return (!min_ || v >= *min_) && (!max_ || v <= *max_);
}

Button::Button(Rect frame, ButtonType type) : Control(frame), type_(type) {}

void Button::performClick() {
  if (!isEnabled()) return;
  if (type_ == ButtonType::Checkbox) state_ = state_ ? 0 : 1;
  if (type_ == ButtonType::Radio) state_ = 1;
  sendAction();
}

PopUpButton::PopUpButton(Rect frame) : Button(frame), items_(std::make_unique<Menu>()) {
  // A pop-up's items act through the pop-up's own action.
  items_->setAutoenablesItems(false);
}

PopUpButton::~PopUpButton() = default;

MenuItem* PopUpButton::addItemWithTitle(std::string title, int tag) {
  MenuItem* item = items_->addItemWithTitle(std::move(title));
  item->setTag(tag);
  if (selected_ < 0) selected_ = 0;
  return item;
}

void PopUpButton::removeAllItems() {
  items_->removeAllItems();
  selected_ = -1;
}

void PopUpButton::removeItemAtIndex(long index) {
  // Checked here although the menu checks too, since a bad index must not shift selected_.
  if (index < 0 || index >= numberOfItems()) return;
  items_->removeItemAtIndex(index);
  // Keeps the same item selected: with item 3 selected, removing item 1 moves the selection to 2.
  // Removing the selected item itself falls back to item 0.
  if (selected_ == index)
    selected_ = numberOfItems() ? 0 : -1;
  else if (selected_ > index)
    --selected_;
}

long PopUpButton::numberOfItems() const { return items_->numberOfItems(); }

MenuItem* PopUpButton::itemAtIndex(long index) const { return items_->itemAtIndex(index); }

long PopUpButton::indexOfItemWithTitle(std::string_view title) const {
  return items_->indexOfItemWithTitle(title);
}

std::vector<std::string> PopUpButton::itemTitles() const {
  std::vector<std::string> titles;
  for (const auto& item : items_->items()) titles.push_back(item->title());
  return titles;
}

void PopUpButton::selectItemAtIndex(long index) {
  selected_ = (index >= 0 && index < numberOfItems()) ? index : -1;
}

bool PopUpButton::selectItemWithTitle(std::string_view title) {
  long i = indexOfItemWithTitle(title);
  if (i < 0) return false;
  selected_ = i;
  return true;
}

MenuItem* PopUpButton::selectedItem() const { return itemAtIndex(selected_); }

std::string PopUpButton::titleOfSelectedItem() const {
  MenuItem* item = selectedItem();
  return item ? item->title() : std::string();
}

void PopUpButton::setTitle(std::string title) {
  if (!selectItemWithTitle(title)) {
    addItemWithTitle(title);
    // Adding selects at most item 0, so the new item still has to be selected by its title.
    selectItemWithTitle(title);
  }
}

Box::Box(Rect frame) : View(frame) {
  content_ = addSubview(std::make_unique<View>(Rect{0, 0, frame.width, frame.height}));
}

TabView::TabView(Rect frame) : View(frame) {}

TabViewItem& TabView::addTabViewItem(std::string label, std::string identifier,
                                     std::unique_ptr<View> view) {
  if (!view) view = std::make_unique<View>(Rect{0, 0, frame().width, frame().height});
  // The tab's view hangs below the tab view without being one of its
  // subviews, so it finds its window and the tab view's visibility.
  view->superview_ = this;
  items_.push_back({std::move(label), std::move(identifier), std::move(view)});
  if (selected_ < 0) selected_ = 0;
  // The reference points into the vector, so adding another tab may invalidate it.
  return items_.back();
}

void TabView::selectTabViewItemAtIndex(long index) {
  if (index >= 0 && index < static_cast<long>(items_.size())) selected_ = index;
}

View* TabView::viewWithTag(int tag) {
  // Covers the tab view itself and its ordinary subviews; the tabs' views need the loop below
  // because they are outside subviews_.
  if (View* found = View::viewWithTag(tag)) return found;
  for (auto& item : items_)
    if (View* found = item.view->viewWithTag(tag)) return found;
  return nullptr;
}

TableView::TableView(Rect frame) : Control(frame) {}

TableColumn* TableView::addTableColumn(std::unique_ptr<TableColumn> column) {
  columns_.push_back(std::move(column));
  return columns_.back().get();
}

TableColumn* TableView::tableColumnWithIdentifier(std::string_view identifier) const {
  for (const auto& c : columns_)
    if (c->identifier() == identifier) return c.get();
  return nullptr;
}

long TableView::numberOfRows() const {
  if (!dataSource_) return 0;
  return dataSource_->numberOfRowsInTableView(const_cast<TableView&>(*this));
}

std::string TableView::stringValue(long column, long row) const {
  if (!dataSource_ || column < 0 || column >= static_cast<long>(columns_.size()) || row < 0 ||
      row >= numberOfRows())
    return {};
  return dataSource_->objectValueForTableColumn(const_cast<TableView&>(*this),
                                                columns_[static_cast<size_t>(column)].get(), row);
}

bool TableView::performDoubleClick(long row) {
  if (!isEnabled() || row < 0 || row >= numberOfRows()) return false;
  // Both rows are set before the action is sent so that the receiver can read them, and they stay
  // set even when there is no target or double action.
  clickedRow_ = row;
  selectedRow_ = row;
  if (!target() || doubleAction_.empty()) return false;
  return target()->performAction(doubleAction_, this);
}

ClipView::ClipView(Rect frame) : View(frame) {}

View* ClipView::documentView() const {
  return subviews().empty() ? nullptr : subviews().front().get();
}

// Each removed view comes back as a unique_ptr that is not kept, so the old document view is
// destroyed here and pointers to it dangle afterwards. Null leaves the clip view empty.
void ClipView::setDocumentView(std::unique_ptr<View> view) {
  while (!subviews().empty()) subviews().front()->removeFromSuperview();
  if (view) addSubview(std::move(view));
}

ScrollView::ScrollView(Rect frame) : View(frame) {
  clip_ = add(std::make_unique<ClipView>(Rect{0, 0, frame.width, frame.height}));
}

ProgressIndicator::ProgressIndicator(Rect frame) : View(frame) {}

void ProgressIndicator::setDoubleValue(double value) {
  // NaN compares false with both bounds and would slip past the clamps below.
  if (std::isnan(value)) value = min_;
  if (value < min_) value = min_;
  if (value > max_) value = max_;
  value_ = value;
  ++redraws_;
}

}  // namespace appkit
