// The palette manager, the host's menus and the host's clock.

#include <algorithm>
#include <chrono>

#include "appkit/Application.h"
#include "base/Utf.h"
#include "xt/XT.h"
#include "xt/internal/Model.h"

namespace xt {

// ---------------------------------------------------------------------------
// Palettes

struct PanelManager::Panel {
  std::string identifier;
  // Borrowed, never deleted here: the provider must outlive its registration, since later calls go
  // straight through this pointer.
  PanelProvider* provider = nullptr;
  // Doubles as the visible flag: isPanelVisible, hidePanel and movePanel all test it for null.
  appkit::View* view = nullptr;  // while shown
  // Outlives hiding, because hidePanel clears only the view.
  std::optional<PanelOrigin> origin;
};

PanelManager& PanelManager::shared() {
  static PanelManager manager;
  return manager;
}

// A linear search whose first match wins, which suffices because registerPanel keeps identifiers
// unique. The pointer stays good while panels_ grows, as each Panel has its own allocation, but
// dies once the entry is erased.
PanelManager::Panel* PanelManager::find(const std::string& identifier) const {
  for (const auto& p : panels_)
    if (p->identifier == identifier) return p.get();
  return nullptr;
}

bool PanelManager::registerPanel(const std::string& identifier, PanelProvider* provider) {
  if (identifier.empty() || !provider || find(identifier)) return false;
  auto panel = std::make_unique<Panel>();
  panel->identifier = identifier;
  panel->provider = provider;
  panels_.push_back(std::move(panel));
  return true;
}

bool PanelManager::unregisterPanel(const std::string& identifier) {
  if (!find(identifier)) return false;
  // Must come before the erasing, because hidePanel needs the entry to reach the provider. Its
  // false answer for a palette not shown is no failure here.
  hidePanel(identifier);
  // The provider may have unregistered it while hearing of the hiding.
  std::erase_if(panels_, [&](const auto& p) { return p->identifier == identifier; });
  return true;
}

bool PanelManager::isRegistered(const std::string& identifier) const {
  return find(identifier) != nullptr;
}

bool PanelManager::showPanel(const std::string& identifier, PanelOrigin origin) {
  Panel* panel = find(identifier);
  if (!panel) return false;
  // Set ahead of the visibility test, so for a palette already shown this assignment is the whole
  // move, and didOpenPanelView is not sent twice.
  panel->origin = origin;
  if (panel->view) return true;
  appkit::View* view = panel->provider->viewWithIdentifier(identifier);
  if (!view) return false;
  // Stored before the provider is told, so isPanelVisible and panelView already answer for this
  // palette inside didOpenPanelView.
  panel->view = view;
  panel->provider->didOpenPanelView(view);
  return true;
}

bool PanelManager::hidePanel(const std::string& identifier) {
  Panel* panel = find(identifier);
  if (!panel || !panel->view) return false;
  appkit::View* view = panel->view;
  panel->provider->willClosePanelView(view);
  // Looked up afresh because the callback can drop the registration, which frees the Panel the old
  // pointer named.
  if ((panel = find(identifier))) panel->view = nullptr;
  return true;
}

bool PanelManager::isPanelVisible(const std::string& identifier) const {
  Panel* panel = find(identifier);
  return panel && panel->view;
}

std::optional<PanelOrigin> PanelManager::panelOrigin(const std::string& identifier) const {
  Panel* panel = find(identifier);
  // An unknown identifier and a registered palette without an origin give the same empty answer.
  return panel ? panel->origin : std::nullopt;
}

bool PanelManager::movePanel(const std::string& identifier, PanelOrigin origin) {
  Panel* panel = find(identifier);
  if (!panel || !panel->view) return false;
  panel->origin = origin;
  return true;
}

appkit::View* PanelManager::panelView(const std::string& identifier) const {
  Panel* panel = find(identifier);
  return panel ? panel->view : nullptr;
}

std::string PanelManager::panelTitle(const std::string& identifier) const {
  Panel* panel = find(identifier);
  // Asked of the provider on each call and not kept, so it works for hidden palettes too and a
  // changed name shows at once.
  return panel ? panel->provider->nameWithIdentifier(identifier) : std::string();
}

void PanelManager::reset() { panels_.clear(); }

// ---------------------------------------------------------------------------
// Menus

namespace {

std::unique_ptr<appkit::Menu> makeMenuBar() {
  auto bar = std::make_unique<appkit::Menu>("");
  struct Top {
    const char* title;
    int tag;
  } tops[] = {{"File", 1}, {"Edit", 2}, {"Window", kWindowMenuTag}};
  for (const auto& top : tops) {
    appkit::MenuItem* item = bar->addItemWithTitle(top.title);
    item->setTag(top.tag);
    item->setSubmenu(std::make_unique<appkit::Menu>(top.title));
  }
  return bar;
}

// Holds the owning pointer, not the menu itself, so that resetShell can swap in a fresh bar.
// References taken from hostMenuBar before that are then dangling.
std::unique_ptr<appkit::Menu>& menuBarSlot() {
  static std::unique_ptr<appkit::Menu> bar = makeMenuBar();
  return bar;
}

std::function<double()>& clockSlot() {
  static std::function<double()> clock;
  return clock;
}

}  // namespace

appkit::Menu& hostMenuBar() { return *menuBarSlot(); }

void hostBuildMenus() {
  appkit::Menu& bar = hostMenuBar();
  CallbackParams p;
  p.doc = xtGetCurDocRef();
  p.menu = &bar;
  // Runs before the loop so that submenus the callbacks add to the bar are updated as well. The
  // bar is not emptied first: a second call hands the callbacks the same bar with the earlier
  // additions still in it.
  callCallbacks(CallbackKind::kAddMenuItems, p);
  for (const auto& item : bar.items())
    if (item->submenu()) hostUpdateMenu(*item->submenu());
}

void hostUpdateMenu(appkit::Menu& menu) {
  CallbackParams p;
  p.doc = xtGetCurDocRef();
  p.menu = &menu;
  callCallbacks(CallbackKind::kUpdateMenuItems, p);
}

std::unique_ptr<appkit::Menu> hostContextMenu() {
  auto menu = std::make_unique<appkit::Menu>("");
  for (const char* title : {"Cut", "Copy", "Paste"}) menu->addItemWithTitle(title);
  CallbackParams p;
  p.doc = xtGetCurDocRef();
  p.box = xtGetCurBox();
  // Lent to the callbacks for the call; ownership stays with the unique_ptr that is returned.
  p.menu = menu.get();
  callCallbacks(CallbackKind::kContextMenu, p);
  return menu;
}

// ---------------------------------------------------------------------------
// Keys

std::vector<bool> hostHandleKeyEvents() {
  std::vector<bool> consumed;
  auto& app = appkit::Application::shared();
  while (auto key = app.takeCharacterKey()) {
    std::size_t i = 0;
    // Decodes from offset 0 and only once, so a key whose string holds several code points is
    // passed on as its first.
    const char32_t c = base::decodeUTF8(key->character, i);
    std::u16string units;
    // U+1F600, for example, becomes the two units D83D DE00, and only D83D is sent on.
    base::appendUTF16(units, c);
    std::uint32_t modifiers = 0;
    // Each bit is tested by itself, so combinations carry over: shift with command gives kModShift
    // | kModCommand.
    if (key->modifiers & appkit::kShiftKeyMask) modifiers |= kModShift;
    if (key->modifiers & appkit::kControlKeyMask) modifiers |= kModControl;
    if (key->modifiers & appkit::kOptionKeyMask) modifiers |= kModOption;
    if (key->modifiers & appkit::kCommandKeyMask) modifiers |= kModCommand;
    // A character beyond the first plane reaches the callbacks as its first
    // unit, as a key event carries one unit.
    consumed.push_back(hostKeyPress(units.empty() ? u'\0' : units[0], modifiers));
  }
  return consumed;
}

// ---------------------------------------------------------------------------
// Clock

double hostClockSeconds() {
  // An empty function tests false and falls through to the system clock.
  if (const auto& clock = clockSlot()) return clock();
  using namespace std::chrono;
  // The double keeps fractions, so 1500 ms past the epoch reads 1.5. System time can be set back,
  // so successive readings may decrease.
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

void setHostClock(std::function<double()> clock) { clockSlot() = std::move(clock); }

namespace detail {

void resetShell() {
  PanelManager::shared().reset();
  menuBarSlot() = makeMenuBar();
  // Null empties the function, which is the state hostClockSeconds reads as no replacement.
  clockSlot() = nullptr;
}

}  // namespace detail

}  // namespace xt
