#pragma once
// The person in front of the screen. Everything a person would do (type
// into a field, choose a pop-up item, check a box, hold Shift, click a
// button, press Escape, choose files in an open panel, answer an alert,
// choose a menu item) is an Event taken from the application's event source.
//
// Two queues: ordinary events, taken in order by modal runs, alerts, open
// panels, context menus and processEvents; and session events, taken by the
// passes of a modal session (a progress window) once their pass is due. Each
// taker looks at the first waiting event; one that is not for it (an alert
// answer while a dialog runs) stays waiting, and the taker ends as a person
// who does nothing would end it: a modal run is aborted, an alert gets its
// refusal, an open panel is cancelled, a menu closes. The same happens when
// no event is waiting at all, so a script that runs dry never hangs.
//
// ScriptedEventSource plays a prepared script (tests); ConsoleEventSource is
// the same queue filled by the brevora program from its options, and prints
// messages and alerts to stderr and draws progress windows there.

#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appkit/Window.h"

namespace appkit {

struct Alert;

enum class EventType {
  SetText,         // tag, text: types the text into the field (replacing it)
  ChooseItem,      // tag, value: chooses the item at that index of a pop-up
  ChooseTitle,     // tag, text: chooses the pop-up item with that title
  SetState,        // tag, value 0/1: clicks the checkbox when its state differs
  Click,           // tag: clicks the control
  DoubleClickRow,  // tag, value: double-clicks that row of a table
  RightClickRow,   // tag, value: right-clicks that row (or the view): its context menu opens
  SelectTab,       // tag, value: selects that tab of a tab view
  Focus,           // tag: puts the keyboard focus into the view
  PressKey,        // key, tag (0: wherever the focus is): presses Return, Escape or Tab
  Modifiers,       // value: the modifier keys held from now on (0 releases them)
  ChooseMenuItem,  // text: chooses the item with that title in the open menu or a submenu
  ChooseFiles,     // paths: chooses these items in the open panel and confirms
  CancelPanel,     // cancels the open panel
  AnswerAlert,     // value: presses the alert's button with that number (1 = first)
  TypeCharacter,   // text, value: a key with that character (UTF-8), with these modifier
                   // keys held besides the ones held already, pressed in the document
                   // window (the host takes it, not a dialog: Application::takeCharacterKey)
};

struct Event {
  EventType type = EventType::Click;
  int tag = 0;
  long value = 0;
  std::string text;
  std::vector<std::string> paths;
  Key key = Key::Return;
  // Set for session events: the pass of a modal session (1 = the first) from
  // which on the event is due.
  std::optional<int> sessionPass;
  // A person who looks first: a disabled control is left alone without a
  // note (its value does not act), instead of refusing the event.
  bool onlyWhenEnabled = false;

  // One line for transcripts: "click tag 1", "answer alert with button 2".
  std::string describe() const;
};

// What was shown by an alert and how it was answered.
struct ShownAlert {
  std::string title;
  std::string message;
  std::string informative;
  std::vector<std::string> buttons;
  std::string iconPath;
  int button = 0;         // the button pressed, from 1
  bool answered = false;  // false: nobody answered, the refusal was taken
};

class EventSource {
 public:
  virtual ~EventSource() = default;
  // The first waiting ordinary event, or null. Not taken yet.
  virtual const Event* peekEvent() = 0;
  virtual void popEvent() = 0;
  // The first session event due at this pass of a session, or null.
  virtual const Event* peekSessionEvent(int pass) = 0;
  virtual void popSessionEvent() = 0;

  // What the application tells the person.
  virtual void alertShown(const ShownAlert& alert) {}
  virtual void sessionPassed(Window& window) {}
  virtual void sessionEnded(Window& window) {}
  virtual void fileOpened(const std::string& path, bool launched) {}
  virtual void beeped() {}
  // A line about the script itself: an event that found no control, a
  // dialog ended because nobody answered it.
  virtual void note(std::string_view text) {}
};

class ScriptedEventSource : public EventSource {
 public:
  ScriptedEventSource() = default;

  // The script; every call appends an ordinary event.
  ScriptedEventSource& setText(int tag, std::string text);
  ScriptedEventSource& chooseItem(int tag, long index);
  ScriptedEventSource& chooseTitle(int tag, std::string title);
  ScriptedEventSource& check(int tag, bool on = true);
  // The same, but a disabled checkbox is left as it is, without a note.
  ScriptedEventSource& checkWhenEnabled(int tag, bool on);
  ScriptedEventSource& click(int tag);
  ScriptedEventSource& doubleClickRow(int tag, long row);
  ScriptedEventSource& rightClickRow(int tag, long row);
  ScriptedEventSource& selectTab(int tag, long index);
  ScriptedEventSource& focus(int tag);
  ScriptedEventSource& pressKey(Key key, int tag = 0);
  ScriptedEventSource& pressReturn() { return pressKey(Key::Return); }
  ScriptedEventSource& pressEscape() { return pressKey(Key::Escape); }
  ScriptedEventSource& holdModifiers(unsigned flags);
  ScriptedEventSource& holdShift();
  ScriptedEventSource& holdOption();
  // A character key for the document window ("5"), with extra modifier
  // keys held just for it (kCommandKeyMask ...).
  ScriptedEventSource& typeCharacter(std::string character, unsigned modifiers = 0);
  ScriptedEventSource& releaseKeys() { return holdModifiers(0); }
  ScriptedEventSource& chooseMenuItem(std::string title);
  ScriptedEventSource& chooseFiles(std::vector<std::string> paths);
  ScriptedEventSource& cancelPanel();
  ScriptedEventSource& answerAlert(int button);
  // Makes the event added last a session event, due from that pass of the
  // next modal session on (1 = its first pass). Passes count per session.
  ScriptedEventSource& duringSession(int pass = 1);
  ScriptedEventSource& add(Event event);
  // Reads a script, one event per line or ";"-separated (the format is in
  // docs/layout-format.md): "text 5 1-10", "choose 11 2", "title 11 Default",
  // "check 15", "uncheck 15", "click 1", "double-click 20 3", "right-click 20 3",
  // "tab 8 1", "focus 5", "return", "escape", "tab-key", "shift", "option",
  // "release", "menu Edit…", "files A B", "cancel-panel", "answer 2",
  // "key 5", "key 5 command" (also shift, option, control),
  // "session N click 2". False with a message naming the piece when one is
  // not understood; nothing is added then.
  bool addScript(std::string_view script, std::string* error);

  // Events not taken yet, both queues.
  size_t pending() const { return events_.size(); }
  void clear() { events_.clear(); }

  const std::vector<ShownAlert>& alerts() const { return alerts_; }
  const std::vector<std::string>& notes() const { return notes_; }
  const std::vector<std::string>& openedFiles() const { return opened_; }

  const Event* peekEvent() override;
  void popEvent() override;
  const Event* peekSessionEvent(int pass) override;
  void popSessionEvent() override;
  void alertShown(const ShownAlert& alert) override { alerts_.push_back(alert); }
  void fileOpened(const std::string& path, bool launched) override { opened_.push_back(path); }
  void note(std::string_view text) override { notes_.emplace_back(text); }

 private:
  std::deque<Event> events_;
  std::vector<ShownAlert> alerts_;
  std::vector<std::string> notes_;
  std::vector<std::string> opened_;
};

// The brevora program's person: a script filled from the command line, that
// prints what a person would see to a stream (stderr): messages and alerts
// with the answer given, the files it opens, and the progress of a modal
// session: a bar redrawn in place on a terminal, plain lines otherwise (one
// per stage label and per tenth of the bar).
class ConsoleEventSource : public ScriptedEventSource {
 public:
  // terminal: draw the bar in place; by default when the stream is a tty.
  explicit ConsoleEventSource(FILE* out = stderr, std::optional<bool> terminal = std::nullopt);

  void alertShown(const ShownAlert& alert) override;
  void sessionPassed(Window& window) override;
  void sessionEnded(Window& window) override;
  void fileOpened(const std::string& path, bool launched) override;
  void note(std::string_view text) override;

 private:
  FILE* out_;
  bool terminal_;
  bool barShown_ = false;
  std::string lastLabel_;
  int lastTenth_ = -1;
  int lastPercent_ = -1;
};

}  // namespace appkit
