#pragma once
// Views and controls. A view has a frame in its superview's bottom-up
// coordinates (points), a tag, and owns its subviews. Controls send an action
// to a target. Kinds: TextField, Button (push, checkbox, radio), PopUpButton
// (a Button holding a menu of items), Box, TabView, TableView, ScrollView and
// ClipView, ProgressIndicator.
//
// Pointers handed out (superview, window, target, delegate, data source) are
// weak: the caller keeps what it passes alive while it is set.

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appkit/Menu.h"
#include "appkit/Object.h"

namespace appkit {

class Window;
class Menu;
class MenuItem;

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  double maxY() const { return y + height; }
  double maxX() const { return x + width; }
};

class View : public Object {
 public:
  explicit View(Rect frame = {});
  ~View() override;

  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  const Rect& frame() const { return frame_; }
  void setFrame(const Rect& frame) { frame_ = frame; }
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden) { hidden_ = hidden; }
  const std::string& identifier() const { return identifier_; }
  void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }

  View* superview() const { return superview_; }
  // The window whose content this view is part of, or null.
  Window* window() const;
  const std::vector<std::unique_ptr<View>>& subviews() const { return subviews_; }
  // Adds the view as the last subview and answers it.
  View* addSubview(std::unique_ptr<View> view);
  template <typename T>
  T* add(std::unique_ptr<T> view) {
    T* raw = view.get();
    addSubview(std::move(view));
    return raw;
  }
  // Takes the view out of its superview and hands it back (null without one).
  std::unique_ptr<View> removeFromSuperview();

  // This view when its tag matches, else the first match among the subviews,
  // depth first in subview order; null when none.
  virtual View* viewWithTag(int tag);

  // The context menu (a right click), or null. The view owns it.
  Menu* menu() const { return menu_.get(); }
  void setMenu(std::unique_ptr<Menu> menu);

 protected:
  friend class Window;
  friend class TabView;
  Window* ownWindow_ = nullptr;  // set on a window's content view only

 private:
  int tag_;
  Rect frame_;
  bool hidden_ = false;
  std::string identifier_;
  View* superview_ = nullptr;
  std::vector<std::unique_ptr<View>> subviews_;
  std::unique_ptr<Menu> menu_;

 protected:
  explicit View(Rect frame, int tag);
};

class Control : public View {
 public:
  explicit Control(Rect frame = {});

  bool isEnabled() const { return enabled_; }
  virtual void setEnabled(bool enabled) { enabled_ = enabled; }
  Target* target() const { return target_; }
  void setTarget(Target* target) { target_ = target; }
  const std::string& action() const { return action_; }
  void setAction(std::string action) { action_ = std::move(action); }
  float fontSize() const { return fontSize_; }
  void setFontSize(float size) { fontSize_ = size; }

  // Sends the action to the target; false when either is missing or the
  // target has no such action. Disabled controls send nothing.
  bool sendAction();
  // What a click does: buttons toggle their state first, then every control
  // sends its action. Nothing happens while disabled.
  virtual void performClick();

 private:
  bool enabled_ = true;
  Target* target_ = nullptr;
  std::string action_;
  float fontSize_ = 13;
};

class TextField;

// The editing delegate of a text field: asked first for each editing command
// ("insertNewline:" for Return, "insertTab:" for Tab, "cancelOperation:" for
// Escape); true means it handled the command, which then takes no other course.
class TextFieldDelegate {
 public:
  virtual ~TextFieldDelegate() = default;
  virtual bool doCommandBySelector(TextField& field, std::string_view selector) = 0;
};

class TextField : public Control {
 public:
  explicit TextField(Rect frame = {});

  const std::string& text() const { return text_; }
  void setText(std::string text) { text_ = std::move(text); }
  // The leading integer of the text after optional white space, with an
  // optional sign; 0 when there is none. Values beyond long are clamped.
  long integerValue() const;
  void setIntegerValue(long value);
  // Inserts at the insertion point, which is always the end of the text.
  void insertText(std::string_view text) { text_.append(text); }

  // The whole numbers a person may type, as a number formatter would allow:
  // typed text must then be an integer (blanks around it aside) inside the
  // range, or the typing is refused and the field keeps its text. Text set
  // by code is not checked. No range (the default) takes any text.
  void setIntegerRange(std::optional<long> min, std::optional<long> max);
  std::optional<long> minIntegerValue() const { return min_; }
  std::optional<long> maxIntegerValue() const { return max_; }
  bool acceptsTypedText(std::string_view text) const;

  bool isEditable() const { return editable_; }
  void setEditable(bool editable) { editable_ = editable; }
  const std::string& placeholder() const { return placeholder_; }
  void setPlaceholder(std::string text) { placeholder_ = std::move(text); }
  TextFieldDelegate* delegate() const { return delegate_; }
  void setDelegate(TextFieldDelegate* delegate) { delegate_ = delegate; }

 private:
  std::string text_;
  std::string placeholder_;
  bool editable_ = true;
  std::optional<long> min_, max_;
  TextFieldDelegate* delegate_ = nullptr;
};

enum class ButtonType { Push, Checkbox, Radio };

// Key equivalents of buttons.
inline constexpr const char* kKeyReturn = "\r";
inline constexpr const char* kKeyEscape = "\x1b";

class Button : public Control {
 public:
  explicit Button(Rect frame = {}, ButtonType type = ButtonType::Push);

  const std::string& title() const { return title_; }
  virtual void setTitle(std::string title) { title_ = std::move(title); }
  // 0 off, 1 on.
  int state() const { return state_; }
  void setState(int state) { state_ = state ? 1 : 0; }
  ButtonType buttonType() const { return type_; }
  void setButtonType(ButtonType type) { type_ = type; }
  // kKeyReturn, kKeyEscape or empty.
  const std::string& keyEquivalent() const { return keyEquivalent_; }
  void setKeyEquivalent(std::string key) { keyEquivalent_ = std::move(key); }

  void performClick() override;

 private:
  std::string title_;
  int state_ = 0;
  ButtonType type_;
  std::string keyEquivalent_;
};

// A pop-up button: a Button (so kind tests that look for buttons find it too;
// test for PopUpButton first) with a menu of items. Adding the first item to
// an empty pop-up selects it; removing all items leaves nothing selected.
class PopUpButton : public Button {
 public:
  explicit PopUpButton(Rect frame = {});
  ~PopUpButton() override;

  Menu& menu() const { return *items_; }
  MenuItem* addItemWithTitle(std::string title, int tag = 0);
  void removeAllItems();
  void removeItemAtIndex(long index);
  long numberOfItems() const;
  MenuItem* itemAtIndex(long index) const;
  long indexOfItemWithTitle(std::string_view title) const;  // -1 when none
  std::vector<std::string> itemTitles() const;
  // An index outside the items (-1) selects nothing.
  void selectItemAtIndex(long index);
  // False (selection unchanged) when no item has the title.
  bool selectItemWithTitle(std::string_view title);
  long indexOfSelectedItem() const { return selected_; }  // -1 when none
  MenuItem* selectedItem() const;
  std::string titleOfSelectedItem() const;  // empty when none
  // A pop-up's title is its selected item's title.
  void setTitle(std::string title) override;

 private:
  std::unique_ptr<Menu> items_;
  long selected_ = -1;
};

// A titled frame around one content view (its only subview).
class Box : public View {
 public:
  explicit Box(Rect frame = {});
  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  View* contentView() const { return content_; }

 private:
  std::string title_;
  View* content_;
};

struct TabViewItem {
  std::string label;
  std::string identifier;
  std::unique_ptr<View> view;
};

// Tabs, each with a label and a view. The views belong to the tab items (not
// to the subviews); viewWithTag searches all of them, shown or not.
class TabView : public View {
 public:
  explicit TabView(Rect frame = {});
  TabViewItem& addTabViewItem(std::string label, std::string identifier,
                              std::unique_ptr<View> view);
  std::vector<TabViewItem>& tabViewItems() { return items_; }
  long indexOfSelectedTabViewItem() const { return selected_; }
  void selectTabViewItemAtIndex(long index);
  View* viewWithTag(int tag) override;

 private:
  std::vector<TabViewItem> items_;
  long selected_ = -1;
};

class TableColumn : public Object {
 public:
  explicit TableColumn(std::string identifier) : identifier_(std::move(identifier)) {}
  const std::string& identifier() const { return identifier_; }
  // The header cell's text.
  const std::string& headerTitle() const { return header_; }
  void setHeaderTitle(std::string title) { header_ = std::move(title); }
  bool isHeaderEnabled() const { return headerEnabled_; }
  void setHeaderEnabled(bool enabled) { headerEnabled_ = enabled; }
  bool isDataCellEnabled() const { return dataCellEnabled_; }
  void setDataCellEnabled(bool enabled) { dataCellEnabled_ = enabled; }
  double width() const { return width_; }
  void setWidth(double width) { width_ = width; }

 private:
  std::string identifier_;
  std::string header_;
  bool headerEnabled_ = true;
  bool dataCellEnabled_ = true;
  double width_ = 100;
};

class TableView;

class TableDataSource {
 public:
  virtual ~TableDataSource() = default;
  virtual long numberOfRowsInTableView(TableView& table) = 0;
  virtual std::string objectValueForTableColumn(TableView& table, TableColumn* column,
                                                long row) = 0;
};

class TableView : public Control {
 public:
  explicit TableView(Rect frame = {});

  TableColumn* addTableColumn(std::unique_ptr<TableColumn> column);
  const std::vector<std::unique_ptr<TableColumn>>& tableColumns() const { return columns_; }
  TableColumn* tableColumnWithIdentifier(std::string_view identifier) const;

  TableDataSource* dataSource() const { return dataSource_; }
  void setDataSource(TableDataSource* source) { dataSource_ = source; }
  // Rows from the data source; 0 without one.
  long numberOfRows() const;
  // The data source's text of a cell; empty without one or out of range.
  std::string stringValue(long column, long row) const;

  // Sent to the target on a double click, with clickedRow() set.
  const std::string& doubleAction() const { return doubleAction_; }
  void setDoubleAction(std::string action) { doubleAction_ = std::move(action); }
  // The row of the last click (double or right), -1 none.
  long clickedRow() const { return clickedRow_; }
  void setClickedRow(long row) { clickedRow_ = row; }
  long selectedRow() const { return selectedRow_; }
  void selectRow(long row) { selectedRow_ = row; }
  // Sends the double action for a row; false when disabled, out of range or
  // there is no target and action.
  bool performDoubleClick(long row);

  // Counts the reloads, so callers can see one happened.
  void reloadData() { ++reloads_; }
  int reloadCount() const { return reloads_; }

 private:
  std::vector<std::unique_ptr<TableColumn>> columns_;
  TableDataSource* dataSource_ = nullptr;
  std::string doubleAction_;
  long clickedRow_ = -1;
  long selectedRow_ = -1;
  int reloads_ = 0;
};

// The clip view of a scroll view shows its document view (its only subview).
class ClipView : public View {
 public:
  explicit ClipView(Rect frame = {});
  View* documentView() const;
  void setDocumentView(std::unique_ptr<View> view);
};

// A scroll view holds one clip view, which holds the document view.
class ScrollView : public View {
 public:
  explicit ScrollView(Rect frame = {});
  ClipView* contentView() const { return clip_; }
  View* documentView() const { return clip_->documentView(); }
  void setDocumentView(std::unique_ptr<View> view) { clip_->setDocumentView(std::move(view)); }

 private:
  ClipView* clip_;
};

// A bar from minValue to maxValue. The value is kept inside that range; every
// change of the value counts as one redraw.
class ProgressIndicator : public View {
 public:
  explicit ProgressIndicator(Rect frame = {});
  double minValue() const { return min_; }
  double maxValue() const { return max_; }
  void setMinValue(double v) { min_ = v; }
  void setMaxValue(double v) { max_ = v; }
  double doubleValue() const { return value_; }
  // A value that is not a number becomes minValue.
  void setDoubleValue(double value);
  bool isIndeterminate() const { return indeterminate_; }
  void setIndeterminate(bool v) { indeterminate_ = v; }
  int redrawCount() const { return redraws_; }

 private:
  double min_ = 0, max_ = 1, value_ = 0;
  bool indeterminate_ = false;
  int redraws_ = 0;
};

}  // namespace appkit
