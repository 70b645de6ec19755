#pragma once
// The application: modal runs and modal sessions, alerts, open panels,
// context menus, the modifier keys, the beep and deferred work. Events come
// from the event source (Events.h); with none set, an empty script is used,
// so every modal run ends at once as aborted.
//
// Modal runs nest (an alert inside a dialog's handler); stopModal and
// abortModal end the innermost one. Main thread only.

#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "appkit/Events.h"
#include "appkit/Menu.h"
#include "appkit/Window.h"

namespace appkit {

// Results of modal runs and sessions.
constexpr long kModalResponseStop = -1000;
constexpr long kModalResponseAbort = -1001;
constexpr long kModalResponseContinue = -1002;
// Results of open panels.
constexpr long kModalResponseOK = 1;
constexpr long kModalResponseCancel = 0;
// Results of alerts: the first, second and third button.
constexpr long kAlertFirstButtonReturn = 1000;
constexpr long kAlertSecondButtonReturn = 1001;
constexpr long kAlertThirdButtonReturn = 1002;

// Modifier keys.
constexpr unsigned kShiftKeyMask = 1u << 17;
constexpr unsigned kControlKeyMask = 1u << 18;
constexpr unsigned kOptionKeyMask = 1u << 19;
constexpr unsigned kCommandKeyMask = 1u << 20;

struct Alert {
  std::string windowTitle;
  std::string messageText;
  std::string informativeText;
  // Titles in order; the first is the default (Return). Empty: one "OK".
  std::vector<std::string> buttons;
  std::string iconPath;  // an image file, or empty
};

// Choosing files and folders. runModal() answers kModalResponseOK with the
// chosen absolute paths in paths(), or kModalResponseCancel. A choice the
// panel would not allow (a missing item, a folder when only files may be
// chosen or the reverse, a type not allowed, several items when only one may
// be) cancels the panel.
class OpenPanel {
 public:
  bool canChooseFiles = true;
  bool canChooseDirectories = false;
  bool allowsMultipleSelection = false;
  bool canCreateDirectories = false;
  // Extensions without ".", compared ignoring case; empty allows all.
  std::vector<std::string> allowedFileTypes;
  std::string directory;  // where the panel starts
  std::string title;
  std::string message;
  std::string prompt;  // the confirming button's title
  // Shown below the file list; events can type into it while the panel is
  // open. Not owned.
  View* accessoryView = nullptr;
  bool accessoryViewExpanded = false;

  long runModal();
  const std::vector<std::string>& paths() const { return paths_; }

 private:
  friend class Application;
  std::vector<std::string> paths_;
};

// A modal session: begun on a window, run one pass at a time, ended.
struct ModalSession {
  Window* window = nullptr;
  int passes = 0;
};

class Application {
 public:
  static Application& shared();

  EventSource& eventSource();
  // Sets the source (not owned) and answers the one it replaces; null
  // restores the empty default.
  EventSource* setEventSource(EventSource* source);

  // Shows the window and dispatches events to it until a handler stops or
  // aborts the run; answers the code (kModalResponseStop for stopModal). The
  // window stays open.
  long runModalForWindow(Window& window);
  void stopModal() { stopModalWithCode(kModalResponseStop); }
  void stopModalWithCode(long code);
  void abortModal() { stopModalWithCode(kModalResponseAbort); }
  // The window of the innermost modal run or session, or null.
  Window* modalWindow() const;

  // Shows the window and answers the session (owned by the application until
  // endModalSession).
  ModalSession* beginModalSessionForWindow(Window& window);
  // One pass: handles the session events due now and returns at once with
  // kModalResponseContinue, or with the code a handler stopped the session
  // with. A null or ended session answers kModalResponseAbort.
  long runModalSession(ModalSession* session);
  void endModalSession(ModalSession* session);

  // Shows the alert (without a beep: callers beep when they want one) and
  // answers kAlertFirstButtonReturn + the index of the button pressed. Unanswered: the only button,
  // or the second one (the refusal) when there are several.
  long runAlert(const Alert& alert);
  long runOpenPanel(OpenPanel& panel);
  // Opens a context menu: tells its delegate, updates the enabling, and
  // performs the item a ChooseMenuItem event names. Answers that item, or
  // null when the menu was closed without a choice.
  MenuItem* popUpContextMenu(Menu& menu, View* view);

  // Handles the waiting ordinary events addressed to a non-modal view tree
  // (the palette's view; its window when it has one) until one is not for
  // it or none is left; answers how many it handled.
  int processEvents(View& root);
  // Handles one event against a view tree; false when it is not one that
  // addresses views (an alert answer), in which case nothing happened.
  bool sendEvent(const Event& event, View& root);

  // A key with a character for the document window: when the first waiting
  // ordinary event is a TypeCharacter (modifier changes before it are taken
  // on the way), it is taken and answered with the modifier keys held with
  // it; otherwise none and nothing is taken.
  struct CharacterKey {
    std::string character;  // UTF-8
    unsigned modifiers = 0;
  };
  std::optional<CharacterKey> takeCharacterKey();

  unsigned modifierFlags() const { return modifiers_; }
  void setModifierFlags(unsigned flags) { modifiers_ = flags; }

  void beep();
  int beepCount() const { return beeps_; }

  // Runs the task on the next turn of the event loop: after the event being
  // handled, or at runPendingTasks.
  void performLater(std::function<void()> task);
  void runPendingTasks();

 private:
  struct Frame {
    Window* window;
    long code = kModalResponseContinue;
  };
  Application();
  bool isViewEvent(const Event& e) const;
  bool dispatch(const Event& e, View& root, Window* window);

  EventSource* source_ = nullptr;
  std::unique_ptr<EventSource> defaultSource_;
  std::vector<Frame*> frames_;
  std::list<std::unique_ptr<ModalSession>> sessions_;
  std::vector<std::function<void()>> tasks_;
  unsigned modifiers_ = 0;
  int beeps_ = 0;
};

// Plain text on the clipboard, inside this process.
class Pasteboard {
 public:
  static Pasteboard& general();
  void clearContents();
  void setString(std::string text);
  // None when it holds no text.
  const std::optional<std::string>& string() const { return text_; }
  // Grows with every change.
  long changeCount() const { return changes_; }
  // The program's clipboard to and from its standard streams: reads the
  // whole stream as the pasteboard's text (false, nothing changed, when it
  // cannot be read), and writes the text (nothing when there is none).
  bool readFromStream(std::FILE* in);
  bool writeToStream(std::FILE* out) const;

 private:
  std::optional<std::string> text_;
  long changes_ = 0;
};

// Opening files with their applications.
class Workspace {
 public:
  using Launcher = std::function<bool(const std::vector<std::string>& argv)>;
  static Workspace& shared();
  // A desktop to open files on (base::hasDesktop): $DISPLAY or
  // $WAYLAND_DISPLAY is set and xdg-open is on $PATH.
  static bool hasDesktop();
  // Opens the file or folder with its application through the one desktop
  // launcher (base::openOnDesktop): xdg-open with the absolute path as its
  // only argument, started directly and detached (no shell, so the path can
  // never be read as an option or a command). Without a desktop nothing is
  // started. Either way the event source hears of it. False when the path
  // does not exist or nothing was started.
  bool openFile(const std::string& path);
  const std::vector<std::string>& openedFiles() const { return opened_; }
  // Replaces how programs are started (tests); empty restores the default.
  void setLauncher(Launcher launcher) { launcher_ = std::move(launcher); }

 private:
  std::vector<std::string> opened_;
  Launcher launcher_;
};

}  // namespace appkit
