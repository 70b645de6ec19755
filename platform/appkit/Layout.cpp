/*
 * Builds windows, menus and views from an XML layout and wires them to one owner object. A load
 * runs in two phases. Builder first walks the parsed tree, creates the objects and checks
 * attributes, actions and delegates, while outlets and setters are just noted in Pending. Once the
 * outlets have passed their checks too, the second phase connects them, runs the noted setters,
 * hands the top-level objects to the owner and calls awakeFromLayout. A LayoutFault in the first
 * phase therefore ends the load before the owner has received anything, and its byte offset
 * becomes the line and column in the error text.
 */
#include "appkit/Layout.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <pugixml.hpp>
#include <set>
#include <sstream>
#include <stdexcept>

#include "appkit/Menu.h"
#include "appkit/View.h"
#include "appkit/Window.h"

namespace appkit {

// Objects still in topLevel_ are destroyed with the owner; one taken out through
// releaseTopLevelObject lives on with its new holder.
LayoutOwner::~LayoutOwner() = default;

bool LayoutOwner::hasOutlet(std::string_view name) const { return outlets_.count(name) > 0; }

// Tests name and kind without connecting, so the loader can check the whole list of outlets before
// it sets the first one.
bool LayoutOwner::canConnectOutlet(std::string_view name, Object* object) const {
  auto it = outlets_.find(name);
  return it != outlets_.end() && it->second.accepts(object);
}

// Repeats the check itself, so a direct caller gets false for an unknown name or a wrong kind of
// object, and the outlet keeps what it had.
bool LayoutOwner::connectOutlet(std::string_view name, Object* object) {
  if (!canConnectOutlet(name, object)) return false;
  outlets_.find(name)->second.set(object);
  return true;
}

// Takes ownership; a null pointer is dropped, so topLevel_ gets no empty entries from here.
void LayoutOwner::adoptTopLevelObject(std::unique_ptr<Object> object) {
  if (object) topLevel_.push_back(std::move(object));
}

// Hands ownership back to the caller, found by address. Null means the owner does not hold that
// object, for example because it was released before or is a subview rather than a top-level
// object.
std::unique_ptr<Object> LayoutOwner::releaseTopLevelObject(const Object* object) {
  for (auto it = topLevel_.begin(); it != topLevel_.end(); ++it) {
    if (it->get() == object) {
      // Moved out before the erase, which would otherwise destroy the object. The erase
      // invalidates the iterator, so the loop has to end here.
      std::unique_ptr<Object> out = std::move(*it);
      topLevel_.erase(it);
      return out;
    }
  }
  return nullptr;
}

namespace {

// A refusal while building, at an element.
struct LayoutFault : std::runtime_error {
  // Takes the position from the node at once, so whoever catches the fault needs no access to the
  // XML tree.
  LayoutFault(pugi::xml_node node, const std::string& what)
      : std::runtime_error(what), offset(node.offset_debug()) {}
  // Byte offset of the element's name in the parsed text, or -1 when pugixml knows none;
  // position() turns that into 1:1.
  ptrdiff_t offset;
};

// Everything a layout connects once the whole tree is built.
struct Pending {
  // Outlet name, the object to connect and the element that asked for it. The object is not owned
  // here, and the node serves to place an error message.
  std::vector<std::pair<std::string, std::pair<Object*, pugi::xml_node>>> outlets;
  std::vector<std::function<void()>> links;  // delegates, targets: set at the end
};

// Serves a single load. The pending outlets hold nodes of the XML document and the action links
// capture this builder, so both must stay alive until the links have run.
class Builder {
 public:
  Builder(LayoutOwner& owner) : owner_(owner) {}

  // Returns the top-level objects in document order. Windows, panels and standalone menus are told
  // apart here and everything else goes to buildView, so a window nested in a view ends there as
  // an unknown element. If a fault is thrown, the unique_ptrs free what was built so far.
  std::vector<std::unique_ptr<Object>> build(pugi::xml_node root) {
    if (std::string_view(root.name()) != "layout")
      throw LayoutFault(
          root, "the root element must be <layout>, not <" + std::string(root.name()) + ">");
    check(root, {"name"});
    std::vector<std::unique_ptr<Object>> top;
    for (pugi::xml_node n : root.children()) {
      if (n.type() != pugi::node_element) continue;
      std::string_view name = n.name();
      if (name == "window" || name == "panel") {
        top.push_back(buildWindow(n));
      } else if (name == "menu") {
        top.push_back(buildMenu(n));
      } else {
        top.push_back(buildView(n));
      }
    }
    return top;
  }

  Pending pending;

 private:
  LayoutOwner& owner_;

  // Refuses an attribute found in neither list, so a misspelled name is an error instead of a
  // silently used default. The second list holds what one kind adds to the shared ones: enabled on
  // a <view> is refused, on a <button> it is accepted. A new attribute must be added to these
  // lists as well as read.
  static void check(pugi::xml_node n, std::initializer_list<const char*> allowed,
                    std::initializer_list<const char*> more = {}) {
    for (pugi::xml_attribute a : n.attributes()) {
      bool ok = false;
      for (const char* name : allowed) ok = ok || std::string_view(a.name()) == name;
      for (const char* name : more) ok = ok || std::string_view(a.name()) == name;
      if (!ok)
        throw LayoutFault(n, "<" + std::string(n.name()) + "> has no attribute '" + a.name() + "'");
    }
  }

  // The fallback stands for a missing attribute only; one that is present but empty is an error.
  static long integer(pugi::xml_node n, const char* attr, long fallback) {
    pugi::xml_attribute a = n.attribute(attr);
    if (!a) return fallback;
    const char* s = a.value();
    // strtol reports overflow through errno alone and does not reset it, so it is cleared first.
    // The end pointer catches trailing text: "12" gives 12, while "12px" stops at the p and is
    // refused.
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    if (!*s || *end || errno)
      throw LayoutFault(n, std::string("attribute '") + attr + "' is not an integer: '" + s + "'");
    return v;
  }

  static double number(pugi::xml_node n, const char* attr, double fallback) {
    pugi::xml_attribute a = n.attribute(attr);
    if (!a) return fallback;
    const char* s = a.value();
    char* end = nullptr;
    double v = std::strtod(s, &end);
    // The isfinite test refuses "inf" and "nan", which strtod accepts, and also values too large
    // for a double, such as "1e999", which come back as infinity.
    if (!*s || *end || !std::isfinite(v))
      throw LayoutFault(n, std::string("attribute '") + attr + "' is not a number: '" + s + "'");
    return v;
  }

  // The spelling must match exactly: "yes" is true, but "Yes" or an empty value is refused rather
  // than read as false.
  static bool flag(pugi::xml_node n, const char* attr, bool fallback) {
    pugi::xml_attribute a = n.attribute(attr);
    if (!a) return fallback;
    std::string_view v = a.value();
    if (v == "true" || v == "1" || v == "yes") return true;
    if (v == "false" || v == "0" || v == "no") return false;
    throw LayoutFault(
        n, std::string("attribute '") + attr + "' is not true or false: '" + std::string(v) + "'");
  }

  // The w and h arguments are the size used when the attributes are missing. Windows pass 400 by
  // 300; views leave it at 0 by 0, so a view without width and height gets an empty frame.
  static Rect frame(pugi::xml_node n, double w = 0, double h = 0) {
    return Rect{number(n, "x", 0), number(n, "y", 0), number(n, "width", w),
                number(n, "height", h)};
  }

  // Only notes the wish; whether the owner has such an outlet, and whether it takes this object,
  // is checked after the whole tree is built.
  void outlet(pugi::xml_node n, Object* object) {
    if (pugi::xml_attribute a = n.attribute("outlet"))
      pending.outlets.push_back({a.value(), {object, n}});
  }

  // "owner" is the only name a layout can point at.
  void requireOwner(pugi::xml_node n, const char* attr) {
    std::string_view v = n.attribute(attr).value();
    if (v != "owner")
      throw LayoutFault(n, std::string("attribute '") + attr + "' can only be \"owner\", not \"" +
                               std::string(v) + "\"");
  }

  // Notes a target and action pair for later. The action alone is enough, since the target can be
  // nothing but the owner; a target alone is refused. The name is checked against the owner now,
  // while the element is at hand for the error message, and set runs after all checks have passed.
  void action(pugi::xml_node n, const char* attr, std::function<void(Target*, std::string)> set) {
    pugi::xml_attribute a = n.attribute(attr);
    if (!a) {
      if (n.attribute("target")) throw LayoutFault(n, "a target without an action");
      return;
    }
    if (n.attribute("target")) requireOwner(n, "target");
    std::string name = a.value();
    if (name.empty()) throw LayoutFault(n, std::string("empty ") + attr);
    if (!owner_.respondsToAction(name))
      throw LayoutFault(n, "the owner has no action '" + name + "'");
    pending.links.push_back([set, name, this] { set(&owner_, name); });
  }

  // Notes a delegate or data source for later. The owner's class must itself implement the
  // Delegate interface, which the dynamic_cast finds out at run time; failing here still leaves
  // the owner and its objects unconnected.
  template <typename Delegate, typename T>
  void delegate(pugi::xml_node n, const char* attr, T* object, void (T::*setter)(Delegate*)) {
    if (!n.attribute(attr)) return;
    requireOwner(n, attr);
    auto* d = dynamic_cast<Delegate*>(&owner_);
    if (!d) throw LayoutFault(n, std::string("the owner cannot be the ") + attr + " here");
    pending.links.push_back([object, setter, d] { (object->*setter)(d); });
  }

  // Builds a <window> or <panel>, which differ just in the class created. Child views go into the
  // content view, and a <menu> child gets its own message because buildView would call it an
  // unknown element.
  std::unique_ptr<Window> buildWindow(pugi::xml_node n) {
    check(n, {"outlet", "title", "x", "y", "width", "height", "delegate", "floating"});
    Rect r = frame(n, 400, 300);
    std::unique_ptr<Window> w = std::string_view(n.name()) == "panel"
                                    ? std::make_unique<Panel>(r, n.attribute("title").value())
                                    : std::make_unique<Window>(r, n.attribute("title").value());
    w->setFloating(flag(n, "floating", false));
    outlet(n, w.get());
    delegate<WindowDelegate>(n, "delegate", w.get(), &Window::setDelegate);
    for (pugi::xml_node c : n.children()) {
      if (c.type() != pugi::node_element) continue;
      if (std::string_view(c.name()) == "menu")
        throw LayoutFault(c, "a window has no context menu");
      w->contentView()->addSubview(buildView(c));
    }
    return w;
  }

  // Applies what the view kinds share. Callers run check first, as nothing here notices an
  // attribute that does not apply: enabled, font-size and action are read for a Control and
  // ignored for other views.
  void common(pugi::xml_node n, View& v) {
    // The view's own tag is the fallback, so a tag set by its constructor survives when the layout
    // names none.
    v.setTag(static_cast<int>(integer(n, "tag", v.tag())));
    v.setHidden(flag(n, "hidden", false));
    if (n.attribute("identifier")) v.setIdentifier(n.attribute("identifier").value());
    outlet(n, &v);
    if (auto* c = dynamic_cast<Control*>(&v)) {
      c->setEnabled(flag(n, "enabled", true));
      c->setFontSize(static_cast<float>(number(n, "font-size", 13)));
      action(n, "action", [c](Target* t, std::string a) {
        c->setTarget(t);
        c->setAction(std::move(a));
      });
    }
  }

  static constexpr std::initializer_list<const char*> kViewAttrs = {
      "tag", "outlet", "x", "y", "width", "height", "hidden", "identifier"};
  static constexpr std::initializer_list<const char*> kControlAttrs = {
      "tag",    "outlet",     "x",       "y",      "width",  "height",
      "hidden", "identifier", "enabled", "action", "target", "font-size"};

  // Child elements of a view: its subviews, and one <menu> as context menu.
  void children(pugi::xml_node n, View& parent, View& into) {
    // The context menu goes to parent and the subviews to into. These are the same view except for
    // a box, whose subviews belong in its content view.
    for (pugi::xml_node c : n.children()) {
      if (c.type() != pugi::node_element) continue;
      if (std::string_view(c.name()) == "menu") {
        if (parent.menu()) throw LayoutFault(c, "a view has one context menu");
        parent.setMenu(buildMenu(c));
        continue;
      }
      into.addSubview(buildView(c));
    }
  }

  // For elements that must be leaves. Text and XML comments inside them are passed over; a child
  // element is refused, with the error placed at the child.
  static void noChildren(pugi::xml_node n) {
    for (pugi::xml_node c : n.children())
      if (c.type() == pugi::node_element)
        throw LayoutFault(c, "<" + std::string(n.name()) + "> holds no <" + c.name() + ">");
  }

  // Chooses the class by element name. Each branch checks the attributes, creates the view,
  // applies common and then deals with the children in its own way. The caller owns the result,
  // while outlets and links keep raw pointers, which stay valid because moving a unique_ptr does
  // not move the object.
  std::unique_ptr<View> buildView(pugi::xml_node n) {
    std::string_view kind = n.name();
    Rect r = frame(n);
    if (kind == "view") {
      check(n, kViewAttrs);
      auto v = std::make_unique<View>(r);
      common(n, *v);
      children(n, *v, *v);
      return v;
    }
    if (kind == "label" || kind == "field") {
      check(n, kControlAttrs, {"text", "placeholder", "editable", "delegate", "min", "max"});
      auto f = std::make_unique<TextField>(r);
      // A label and a field are the same class and differ in this default alone, so a label with
      // editable="true" becomes a field.
      f->setEditable(flag(n, "editable", kind == "field"));
      // Kept optional so that a missing limit is not mistaken for 0. The order is tested only when
      // both are given: min 1 with max 1 passes, min 1 with max 0 is refused.
      std::optional<long> min, max;
      if (n.attribute("min")) min = integer(n, "min", 0);
      if (n.attribute("max")) max = integer(n, "max", 0);
      if (min && max && *max < *min) throw LayoutFault(n, "max is below min");
      f->setIntegerRange(min, max);
      f->setText(n.attribute("text").value());
      f->setPlaceholder(n.attribute("placeholder").value());
      common(n, *f);
      delegate<TextFieldDelegate>(n, "delegate", f.get(), &TextField::setDelegate);
      children(n, *f, *f);
      return f;
    }
    if (kind == "button" || kind == "checkbox" || kind == "radio") {
      check(n, kControlAttrs, {"title", "state", "key", "default"});
      ButtonType type = kind == "button"     ? ButtonType::Push
                        : kind == "checkbox" ? ButtonType::Checkbox
                                             : ButtonType::Radio;
      auto b = std::make_unique<Button>(r, type);
      b->setTitle(n.attribute("title").value());
      b->setState(static_cast<int>(integer(n, "state", 0)));
      if (pugi::xml_attribute k = n.attribute("key")) {
        std::string_view key = k.value();
        if (key == "return")
          b->setKeyEquivalent(kKeyReturn);
        else if (key == "escape")
          b->setKeyEquivalent(kKeyEscape);
        else
          throw LayoutFault(n, "key must be return or escape, not '" + std::string(key) + "'");
      }
      if (flag(n, "default", false)) {
        // The window is known once the whole tree hangs together.
        Button* raw = b.get();
        // A button in a view that hangs in no window has a null window and is skipped. Links run
        // in document order, so with two default buttons in one window the later one is set last.
        pending.links.push_back([raw] {
          if (Window* w = raw->window()) w->setDefaultButton(raw);
        });
      }
      common(n, *b);
      children(n, *b, *b);
      return b;
    }
    if (kind == "popup") {
      check(n, kControlAttrs, {"selected"});
      auto p = std::make_unique<PopUpButton>(r);
      common(n, *p);
      for (pugi::xml_node c : n.children()) {
        if (c.type() != pugi::node_element) continue;
        if (std::string_view(c.name()) == "separator") {
          check(c, {});
          p->menu().addSeparator();
          continue;
        }
        if (std::string_view(c.name()) != "item")
          throw LayoutFault(
              c, "<popup> holds <item> and <separator>, not <" + std::string(c.name()) + ">");
        check(c, {"title", "tag"});
        noChildren(c);
        p->addItemWithTitle(c.attribute("title").value(), static_cast<int>(integer(c, "tag", 0)));
      }
      // Read after the items because both the default and the limit depend on their number. With
      // three items 2 is accepted and 3 refused; with none the default is -1, and an explicit 0 is
      // refused. Negative values are passed on as they are.
      long sel = integer(n, "selected", p->numberOfItems() ? 0 : -1);
      if (sel >= p->numberOfItems()) throw LayoutFault(n, "selected is beyond the items");
      p->selectItemAtIndex(sel);
      return p;
    }
    if (kind == "box") {
      check(n, kViewAttrs, {"title"});
      auto b = std::make_unique<Box>(r);
      b->setTitle(n.attribute("title").value());
      common(n, *b);
      children(n, *b, *b->contentView());
      return b;
    }
    if (kind == "tabview") {
      check(n, kViewAttrs, {"selected"});
      auto t = std::make_unique<TabView>(r);
      common(n, *t);
      for (pugi::xml_node c : n.children()) {
        if (c.type() != pugi::node_element) continue;
        if (std::string_view(c.name()) != "tab")
          throw LayoutFault(c, "<tabview> holds <tab>, not <" + std::string(c.name()) + ">");
        check(c, {"label", "identifier"});
        // The page starts at the origin with the full size of the tab view. Its raw pointer is
        // taken before the move, since the children are added after the tab view has become the
        // owner.
        auto content = std::make_unique<View>(Rect{0, 0, r.width, r.height});
        View* raw = content.get();
        t->addTabViewItem(c.attribute("label").value(), c.attribute("identifier").value(),
                          std::move(content));
        children(c, *raw, *raw);
      }
      t->selectTabViewItemAtIndex(integer(n, "selected", 0));
      return t;
    }
    if (kind == "scrollview") {
      check(n, kViewAttrs);
      auto s = std::make_unique<ScrollView>(r);
      common(n, *s);
      bool hasDocument = false;
      for (pugi::xml_node c : n.children()) {
        if (c.type() != pugi::node_element) continue;
        // buildView would refuse the menu as unknown; this message says where it belongs instead.
        if (std::string_view(c.name()) == "menu")
          throw LayoutFault(c, "put the menu on the document view");
        if (hasDocument) throw LayoutFault(c, "a scroll view holds one document view");
        s->setDocumentView(buildView(c));
        hasDocument = true;
      }
      return s;
    }
    if (kind == "table") {
      check(n, kControlAttrs, {"doubleAction", "dataSource"});
      auto t = std::make_unique<TableView>(r);
      common(n, *t);
      TableView* raw = t.get();
      if (n.attribute("doubleAction")) {
        // The owner is set as the target here too, so a table with a doubleAction but no action
        // still reaches it.
        action(n, "doubleAction", [raw](Target* target, std::string a) {
          raw->setTarget(target);
          raw->setDoubleAction(std::move(a));
        });
      }
      delegate<TableDataSource>(n, "dataSource", raw, &TableView::setDataSource);
      for (pugi::xml_node c : n.children()) {
        if (c.type() != pugi::node_element) continue;
        if (std::string_view(c.name()) == "menu") {
          if (t->menu()) throw LayoutFault(c, "a view has one context menu");
          t->setMenu(buildMenu(c));
          continue;
        }
        if (std::string_view(c.name()) != "column")
          throw LayoutFault(
              c, "<table> holds <column> and <menu>, not <" + std::string(c.name()) + ">");
        check(c, {"identifier", "header", "width", "outlet"});
        noChildren(c);
        auto col = std::make_unique<TableColumn>(c.attribute("identifier").value());
        col->setHeaderTitle(c.attribute("header").value());
        col->setWidth(number(c, "width", 100));
        // A column is no view and does not pass through common, so its outlet is noted here. The
        // pointer remains valid after the table takes the column.
        outlet(c, col.get());
        t->addTableColumn(std::move(col));
      }
      return t;
    }
    if (kind == "progress") {
      check(n, kViewAttrs, {"min", "max", "value", "indeterminate"});
      auto p = std::make_unique<ProgressIndicator>(r);
      p->setMinValue(number(n, "min", 0));
      p->setMaxValue(number(n, "max", 1));
      // Equal limits are allowed. The limits are set before the value because a missing value
      // starts at the minimum: min 10 and max 20 without a value give 10.
      if (p->maxValue() < p->minValue()) throw LayoutFault(n, "max is below min");
      p->setDoubleValue(number(n, "value", p->minValue()));
      p->setIndeterminate(flag(n, "indeterminate", false));
      common(n, *p);
      noChildren(n);
      return p;
    }
    throw LayoutFault(n, "unknown element <" + std::string(kind) + ">");
  }

  // Builds a context menu, a top-level menu or a submenu, calling itself for each nested level.
  // Items at any depth add their actions and outlets to the same pending lists.
  std::unique_ptr<Menu> buildMenu(pugi::xml_node n) {
    check(n, {"title", "outlet", "autoenables", "delegate", "font-size"});
    auto m = std::make_unique<Menu>(n.attribute("title").value());
    m->setAutoenablesItems(flag(n, "autoenables", true));
    m->setFontSize(static_cast<float>(number(n, "font-size", 13)));
    outlet(n, m.get());
    delegate<MenuDelegate>(n, "delegate", m.get(), &Menu::setDelegate);
    for (pugi::xml_node c : n.children()) {
      if (c.type() != pugi::node_element) continue;
      std::string_view kind = c.name();
      if (kind == "separator") {
        check(c, {});
        m->addSeparator();
        continue;
      }
      if (kind != "item")
        throw LayoutFault(c,
                          "<menu> holds <item> and <separator>, not <" + std::string(kind) + ">");
      check(c, {"title", "action", "target", "tag", "state", "enabled", "outlet"});
      auto item = std::make_unique<MenuItem>(c.attribute("title").value());
      item->setTag(static_cast<int>(integer(c, "tag", 0)));
      item->setState(static_cast<int>(integer(c, "state", 0)));
      item->setEnabled(flag(c, "enabled", true));
      MenuItem* raw = item.get();
      action(c, "action", [raw](Target* t, std::string a) {
        raw->setTarget(t);
        raw->setAction(std::move(a));
      });
      outlet(c, raw);
      for (pugi::xml_node s : c.children()) {
        if (s.type() != pugi::node_element) continue;
        // Once the first <menu> is attached, submenu() is no longer null, so a second one is
        // refused by the same test as a wrong element.
        if (std::string_view(s.name()) != "menu" || item->submenu())
          throw LayoutFault(s, "an <item> holds one <menu> as its submenu");
        item->setSubmenu(buildMenu(s));
      }
      m->addItem(std::move(item));
    }
    return m;
  }
};

// Line and column of a byte offset, both from 1. An element's offset is
// that of its name; its position is that of the "<" before it.
std::string position(std::string_view text, ptrdiff_t offset) {
  // Steps back from the name to its "<". For "<layout>", a newline and "  <foo/>", the name foo is
  // at offset 12 and the bracket at 11, which gives 2:3.
  if (offset > 0 && offset <= static_cast<ptrdiff_t>(text.size()) &&
      text[static_cast<size_t>(offset - 1)] == '<')
    --offset;
  long line = 1, column = 1;
  for (ptrdiff_t i = 0; i < offset && i < static_cast<ptrdiff_t>(text.size()); ++i) {
    if (text[static_cast<size_t>(i)] == '\n') {
      ++line;
      column = 1;
    } else {
      // Columns count bytes, so a character that takes two bytes in UTF-8 moves the column by two.
      ++column;
    }
  }
  return std::to_string(line) + ":" + std::to_string(column);
}

}  // namespace

// Returns false and, if error is not null, fills it with name, line, column and message, as in
// "name:2:3: unknown element <foo>". On success error is left untouched.
bool loadLayoutFromString(std::string_view xml, LayoutOwner& owner, std::string* error,
                          std::string_view name) {
  auto fail = [&](ptrdiff_t offset, const std::string& what) {
    if (error) *error = std::string(name) + ":" + position(xml, offset) + ": " + what;
    return false;
  };
  pugi::xml_document doc;
  // load_buffer parses a copy of its own, so xml keeps its bytes and position() can count lines in
  // it later.
  pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size());
  if (!parsed) return fail(parsed.offset, parsed.description());
  Builder builder(owner);
  std::vector<std::unique_ptr<Object>> top;
  try {
    top = builder.build(doc.document_element());
    std::set<std::string> seen;
    // All outlets are checked before the first is connected, so a bad last one cannot leave the
    // owner half wired. The set catches a name used by two elements, where the second would
    // otherwise replace the first.
    for (auto& [outlet, target] : builder.pending.outlets) {
      if (!owner.hasOutlet(outlet))
        throw LayoutFault(target.second, "the owner has no outlet '" + outlet + "'");
      if (!owner.canConnectOutlet(outlet, target.first))
        throw LayoutFault(target.second, "outlet '" + outlet + "' takes another kind of object");
      if (!seen.insert(outlet).second)
        throw LayoutFault(target.second, "outlet '" + outlet + "' is connected twice");
    }
  } catch (const LayoutFault& f) {
    return fail(f.offset, f.what());
  }
  // From here on the owner is changed. The result of connectOutlet can be ignored because the loop
  // above asked the same question for each entry.
  for (auto& [outlet, target] : builder.pending.outlets) owner.connectOutlet(outlet, target.first);
  // Runs while builder is alive, as the action links use it, and after the views have been put
  // into their windows, as the default buttons look for theirs.
  for (auto& link : builder.pending.links) link();
  for (auto& object : top) owner.adoptTopLevelObject(std::move(object));
  // Comes last, so the owner's code finds its outlets and delegates set and already holds the
  // top-level objects, which it may release from there.
  owner.awakeFromLayout();
  return true;
}

bool loadLayout(const std::string& path, LayoutOwner& owner, std::string* error) {
  // Binary mode keeps the bytes as they are in the file, so offsets and the reported columns match
  // it even with CRLF line ends.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = path + ": cannot be read";
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  return loadLayoutFromString(ss.str(), owner, error, path);
}

}  // namespace appkit
