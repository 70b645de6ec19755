#pragma once
// The host's shell around its documents: the palette manager, the host's
// menus, and the clock that drives the idle callback. The palettes and menus
// are the application framework's views and menus (platform/appkit), as the
// host's own are. Part of the API that XT.h includes.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "appkit/Menu.h"
#include "appkit/View.h"

namespace xt {

// ---------------------------------------------------------------------------
// The palette manager

// What a palette's provider answers the manager (one provider may serve
// several identifiers; it is not owned).
class PanelProvider {
 public:
  virtual ~PanelProvider() = default;
  // The palette's content view for the identifier, or null (then the palette
  // is not shown). The provider keeps owning it.
  virtual appkit::View* viewWithIdentifier(const std::string& identifier) = 0;
  // The title of the palette's window.
  virtual std::string nameWithIdentifier(const std::string& identifier) = 0;
  // The path of the palette's icon image, empty for none.
  virtual std::string iconWithIdentifier(const std::string& identifier) { return {}; }
  // The palette's menu, or null; owned by the provider.
  virtual appkit::Menu* menuWithIdentifier(const std::string& identifier) { return nullptr; }
  // After the palette was shown, and before it is hidden.
  virtual void didOpenPanelView(appkit::View* view) {}
  virtual void willClosePanelView(appkit::View* view) {}
};

struct PanelOrigin {
  double x = 0, y = 0;
  bool operator==(const PanelOrigin&) const = default;
};

// The host's palette manager. Main thread only; resetHost() forgets every
// registration.
class PanelManager {
 public:
  static PanelManager& shared();

  // Registers the provider under the identifier; false when the identifier
  // is empty, already registered, or the provider is null.
  bool registerPanel(const std::string& identifier, PanelProvider* provider);
  // Hides the palette when it is shown (the provider hears of it), then
  // forgets it; false when the identifier is not registered.
  bool unregisterPanel(const std::string& identifier);
  bool isRegistered(const std::string& identifier) const;

  // Asks the provider for the view, puts the palette's window at the origin
  // (screen points) and shows it, then tells the provider didOpenPanelView.
  // A palette already shown only moves. False when the identifier is not
  // registered or the provider gives no view.
  bool showPanel(const std::string& identifier, PanelOrigin origin);
  // Tells the provider willClosePanelView, then hides the window; false when
  // the palette is not shown.
  bool hidePanel(const std::string& identifier);
  bool isPanelVisible(const std::string& identifier) const;
  // The window's origin: where it was shown or last moved to; none before
  // it was first shown.
  std::optional<PanelOrigin> panelOrigin(const std::string& identifier) const;
  // The person dragging the palette's window.
  bool movePanel(const std::string& identifier, PanelOrigin origin);
  // The view of a shown palette (events for it go there), else null.
  appkit::View* panelView(const std::string& identifier) const;
  // The window title, from the provider.
  std::string panelTitle(const std::string& identifier) const;

  // Forgets every palette without telling the providers (resetHost).
  void reset();

 private:
  PanelManager() = default;
  struct Panel;
  Panel* find(const std::string& identifier) const;
  std::vector<std::unique_ptr<Panel>> panels_;
};

// ---------------------------------------------------------------------------
// The host's menus

// The tag of the menu bar item whose submenu lists the palettes.
constexpr int kWindowMenuTag = 10;

// The host's menu bar: "File" (tag 1), "Edit" (tag 2), "Window" (tag 10),
// each with a submenu. Rebuilt by resetHost().
appkit::Menu& hostMenuBar();
// The host building its menus: the add-menu-items callbacks get the menu
// bar (CallbackParams::menu), then every submenu of the bar is updated
// (hostUpdateMenu).
void hostBuildMenus();
// A menu about to show: the update-menu-items callbacks get it.
void hostUpdateMenu(appkit::Menu& menu);
// The context menu the host raises over its current box: the host's own
// items ("Cut", "Copy", "Paste"), then the context menu callbacks add
// theirs (CallbackParams::menu, box, doc). The caller owns the menu; it is
// not shown (appkit::Application::popUpContextMenu shows it).
std::unique_ptr<appkit::Menu> hostContextMenu();

// ---------------------------------------------------------------------------
// Keys

// The document window taking the person's character keys: every waiting
// character key of the application's event source
// (appkit::Application::takeCharacterKey) goes to the keyboard callbacks as
// a key press (hostKeyPress, with the modifier keys mapped to kMod*).
// Answers, per key, whether a callback consumed it. A key nobody consumes is
// left alone: this host does not type into stories from keys.
std::vector<bool> hostHandleKeyEvents();

// ---------------------------------------------------------------------------
// The clock

// Wall-clock seconds since 1970, as the host reads them for its idle time.
double hostClockSeconds();
// Replaces the clock (tests); an empty function restores the system clock.
// resetHost() restores it too.
void setHostClock(std::function<double()> clock);

}  // namespace xt
