/*
 * Builds, queues and describes events, reads them from a text script, and reports progress, alerts
 * and notes on a console stream. The builder methods and addScript append to one queue in call
 * order. Ordinary events and those bound to a session pass share that queue, but each kind has its
 * own peek and pop, which skip the other kind. The console source remembers the label and
 * percentage it last showed, to avoid repeats, and whether a bar is on the current line, to know
 * when a line break is due.
 */
#include "appkit/Events.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "appkit/Application.h"

namespace appkit {

std::string Event::describe() const {
  std::string t = std::to_string(tag);
  std::string v = std::to_string(value);
  std::string s;
  switch (type) {
    case EventType::SetText:
      s = "type \"" + text + "\" into tag " + t;
      break;
    case EventType::ChooseItem:
      s = "choose item " + v + " of tag " + t;
      break;
    case EventType::ChooseTitle:
      s = "choose \"" + text + "\" in tag " + t;
      break;
    case EventType::SetState:
      s = std::string(value ? "check" : "uncheck") + " tag " + t;
      break;
    case EventType::Click:
      s = "click tag " + t;
      break;
    case EventType::DoubleClickRow:
      s = "double-click row " + v + " of tag " + t;
      break;
    case EventType::RightClickRow:
      s = "right-click row " + v + " of tag " + t;
      break;
    case EventType::SelectTab:
      s = "select tab " + v + " of tag " + t;
      break;
    case EventType::Focus:
      s = "focus tag " + t;
      break;
    case EventType::PressKey:
      s = std::string("press ") + (key == Key::Return   ? "Return"
                                   : key == Key::Escape ? "Escape"
                                                        : "Tab");
      if (tag) s += " in tag " + t;
      break;
    case EventType::Modifiers:
      if (!value) {
        s = "release the modifier keys";
      } else {
        s = "hold";
        if (value & kShiftKeyMask) s += " Shift";
        if (value & kOptionKeyMask) s += " Option";
        if (value & kControlKeyMask) s += " Control";
        if (value & kCommandKeyMask) s += " Command";
      }
      break;
    case EventType::TypeCharacter:
      s = "type the key \"" + text + "\"";
      if (value & kShiftKeyMask) s += " with Shift";
      if (value & kOptionKeyMask) s += " with Option";
      if (value & kControlKeyMask) s += " with Control";
      if (value & kCommandKeyMask) s += " with Command";
      break;
    case EventType::ChooseMenuItem:
      s = "choose menu item \"" + text + "\"";
      break;
    case EventType::ChooseFiles: {
      s = "choose";
      for (const auto& p : paths) s += " " + p;
      break;
    }
    case EventType::CancelPanel:
      s = "cancel the open panel";
      break;
    case EventType::AnswerAlert:
      s = "answer alert with button " + v;
      break;
  }
  if (sessionPass) s += " (session pass " + std::to_string(*sessionPass) + ")";
  return s;
}

namespace {

Event make(EventType type, int tag = 0, long value = 0, std::string text = {}) {
  Event e;
  e.type = type;
  e.tag = tag;
  e.value = value;
  e.text = std::move(text);
  return e;
}

}  // namespace

// Answers the source itself so calls can be chained; duringSession then applies to the event added
// last.
ScriptedEventSource& ScriptedEventSource::add(Event event) {
  events_.push_back(std::move(event));
  return *this;
}

ScriptedEventSource& ScriptedEventSource::setText(int tag, std::string text) {
  return add(make(EventType::SetText, tag, 0, std::move(text)));
}
ScriptedEventSource& ScriptedEventSource::chooseItem(int tag, long index) {
  return add(make(EventType::ChooseItem, tag, index));
}
ScriptedEventSource& ScriptedEventSource::chooseTitle(int tag, std::string title) {
  return add(make(EventType::ChooseTitle, tag, 0, std::move(title)));
}
ScriptedEventSource& ScriptedEventSource::check(int tag, bool on) {
  return add(make(EventType::SetState, tag, on ? 1 : 0));
}
ScriptedEventSource& ScriptedEventSource::checkWhenEnabled(int tag, bool on) {
  Event e = make(EventType::SetState, tag, on ? 1 : 0);
  e.onlyWhenEnabled = true;
  return add(std::move(e));
}
ScriptedEventSource& ScriptedEventSource::click(int tag) {
  return add(make(EventType::Click, tag));
}
ScriptedEventSource& ScriptedEventSource::doubleClickRow(int tag, long row) {
  return add(make(EventType::DoubleClickRow, tag, row));
}
ScriptedEventSource& ScriptedEventSource::rightClickRow(int tag, long row) {
  return add(make(EventType::RightClickRow, tag, row));
}
ScriptedEventSource& ScriptedEventSource::selectTab(int tag, long index) {
  return add(make(EventType::SelectTab, tag, index));
}
ScriptedEventSource& ScriptedEventSource::focus(int tag) {
  return add(make(EventType::Focus, tag));
}
ScriptedEventSource& ScriptedEventSource::pressKey(Key key, int tag) {
  Event e = make(EventType::PressKey, tag);
  e.key = key;
  return add(std::move(e));
}
// The flags replace the whole set rather than adding to it: holdOption after holdShift leaves only
// Option held, and 0 releases them all.
ScriptedEventSource& ScriptedEventSource::holdModifiers(unsigned flags) {
  return add(make(EventType::Modifiers, 0, static_cast<long>(flags)));
}
ScriptedEventSource& ScriptedEventSource::holdShift() { return holdModifiers(kShiftKeyMask); }
ScriptedEventSource& ScriptedEventSource::holdOption() { return holdModifiers(kOptionKeyMask); }
// The modifiers travel in the event's value and count for this key only; takeCharacterKey adds
// them to those already held.
ScriptedEventSource& ScriptedEventSource::typeCharacter(std::string character, unsigned modifiers) {
  return add(make(EventType::TypeCharacter, 0, static_cast<long>(modifiers), std::move(character)));
}
ScriptedEventSource& ScriptedEventSource::chooseMenuItem(std::string title) {
  return add(make(EventType::ChooseMenuItem, 0, 0, std::move(title)));
}
ScriptedEventSource& ScriptedEventSource::chooseFiles(std::vector<std::string> paths) {
  Event e = make(EventType::ChooseFiles);
  e.paths = std::move(paths);
  return add(std::move(e));
}
ScriptedEventSource& ScriptedEventSource::cancelPanel() {
  return add(make(EventType::CancelPanel));
}
ScriptedEventSource& ScriptedEventSource::answerAlert(int button) {
  return add(make(EventType::AnswerAlert, 0, button));
}
// Binds the last added event to a session pass, so it has to follow the call that added it, as in
// click(5).duringSession(2). A pass below 1 becomes 1, since runModalSession counts from 1; with
// an empty queue nothing happens.
ScriptedEventSource& ScriptedEventSource::duringSession(int pass) {
  if (!events_.empty()) events_.back().sessionPass = pass < 1 ? 1 : pass;
  return *this;
}

// The pointer leads into the queue, so callers must take what they need from the event before
// popEvent erases it.
const Event* ScriptedEventSource::peekEvent() {
  for (const auto& e : events_)
    if (!e.sessionPass) return &e;
  return nullptr;
}

void ScriptedEventSource::popEvent() {
  for (auto it = events_.begin(); it != events_.end(); ++it)
    if (!it->sessionPass) {
      events_.erase(it);
      return;
    }
}

// Only the first session event is considered, which keeps their order: with one for pass 5
// followed by one for pass 2, both wait until pass 5. An event can also come out late: one for
// pass 2 is still due in pass 4.
const Event* ScriptedEventSource::peekSessionEvent(int pass) {
  for (const auto& e : events_)
    if (e.sessionPass) return *e.sessionPass <= pass ? &e : nullptr;
  return nullptr;
}

void ScriptedEventSource::popSessionEvent() {
  for (auto it = events_.begin(); it != events_.end(); ++it)
    if (it->sessionPass) {
      events_.erase(it);
      return;
    }
}

// A given terminal value overrides the check of the stream. Without one, a null stream counts as
// no terminal, and testing it first keeps fileno from being called on null.
ConsoleEventSource::ConsoleEventSource(FILE* out, std::optional<bool> terminal)
    : out_(out), terminal_(terminal ? *terminal : (out && isatty(fileno(out)))) {}

namespace {

// The first non-editable text field with text: the stage label.
TextField* findLabel(View* view) {
  // A hidden view hides its whole subtree, so a label inside it is passed over. The search is
  // depth first and tests a view before its children.
  if (!view || view->isHidden()) return nullptr;
  if (auto* f = dynamic_cast<TextField*>(view); f && !f->isEditable() && !f->text().empty())
    return f;
  for (const auto& sub : view->subviews())
    if (TextField* f = findLabel(sub.get())) return f;
  return nullptr;
}

ProgressIndicator* findBar(View* view) {
  if (!view) return nullptr;
  if (auto* p = dynamic_cast<ProgressIndicator*>(view)) return p;
  for (const auto& sub : view->subviews())
    if (ProgressIndicator* p = findBar(sub.get())) return p;
  return nullptr;
}

}  // namespace

void ConsoleEventSource::alertShown(const ShownAlert& alert) {
  ScriptedEventSource::alertShown(alert);
  if (!out_) return;
  // The bar is drawn without a line break, so one is written before other text. Clearing the flag
  // makes the next pass draw the bar afresh even if nothing changed.
  if (barShown_) {
    std::fputc('\n', out_);
    barShown_ = false;
  }
  std::fprintf(out_, "brevora: %s\n", alert.message.c_str());
  if (!alert.informative.empty()) std::fprintf(out_, "         %s\n", alert.informative.c_str());
  if (alert.buttons.size() > 1) {
    std::string choices;
    for (size_t i = 0; i < alert.buttons.size(); ++i)
      choices += (i ? " / " : "") + std::to_string(i + 1) + " " + alert.buttons[i];
    std::fprintf(out_, "         [%s] -> %s%s\n", choices.c_str(),
                 alert.buttons[static_cast<size_t>(alert.button - 1)].c_str(),
                 alert.answered ? "" : " (no answer given)");
  }
  std::fflush(out_);
}

void ConsoleEventSource::sessionPassed(Window& window) {
  if (!out_) return;
  TextField* label = findLabel(window.contentView());
  ProgressIndicator* bar = findBar(window.contentView());
  std::string text = label ? label->text() : window.title();
  double span = bar ? bar->maxValue() - bar->minValue() : 0;
  // The range need not start at 0: from 100 to 300 with the value at 150, the fraction is 50 / 200
  // = 0.25, so 25 percent. An empty range, or no bar at all, gives 0 instead of a division by
  // zero.
  double fraction = span > 0 ? (bar->doubleValue() - bar->minValue()) / span : 0;
  int percent = static_cast<int>(std::lround(fraction * 100));
  if (terminal_) {
    // Redraw only what changed: a run passes thousands of times.
    if (barShown_ && text == lastLabel_ && percent == lastPercent_) return;
    constexpr int kWidth = 30;
    // Rounded down: 0.25 of 30 cells is 7.5, so 7 marks and 23 dashes.
    int filled = static_cast<int>(fraction * kWidth);
    std::string barText(static_cast<size_t>(filled), '#');
    barText.append(static_cast<size_t>(kWidth - filled), '-');
    // The carriage return goes back to the start of the line and the escape sequence erases it to
    // the end, so a shorter label leaves nothing of a longer one behind.
    std::fprintf(out_, "\r\x1b[K%s [%s] %3d%%", text.c_str(), barText.c_str(), percent);
    barShown_ = true;
  } else {
    // Away from a terminal a line appears only when the label changes or the percentage enters
    // another tenth: under one label, 20 to 29 percent print once, at the first value seen.
    int tenth = percent / 10;
    if (text == lastLabel_ && tenth == lastTenth_) return;
    std::fprintf(out_, "%s %d%%\n", text.c_str(), percent);
  }
  lastLabel_ = text;
  lastTenth_ = percent / 10;
  lastPercent_ = percent;
  std::fflush(out_);
}

void ConsoleEventSource::sessionEnded(Window& window) {
  if (out_ && barShown_) {
    std::fputc('\n', out_);
    std::fflush(out_);
  }
  barShown_ = false;
  lastLabel_.clear();
  // Neither -1 here nor the one below matches a percentage from 0 up, so the next session's first
  // pass prints even with an empty label at 0 percent.
  lastTenth_ = -1;
  lastPercent_ = -1;
}

void ConsoleEventSource::fileOpened(const std::string& path, bool launched) {
  ScriptedEventSource::fileOpened(path, launched);
  if (!out_) return;
  std::fprintf(out_, launched ? "brevora: opened %s\n" : "brevora: to open: %s\n", path.c_str());
  std::fflush(out_);
}

void ConsoleEventSource::note(std::string_view text) {
  ScriptedEventSource::note(text);
  if (!out_) return;
  if (barShown_) {
    std::fputc('\n', out_);
    barShown_ = false;
  }
  std::fprintf(out_, "brevora: %.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(out_);
}

namespace {

std::vector<std::string> splitWords(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    words.emplace_back(line.substr(i, j - i));
    i = j;
  }
  return words;
}

// Accepts a whole word only: "12x" fails at *end, and a number too large for long sets errno,
// which is why errno is cleared first. The target is written only on success.
bool parseLong(const std::string& s, long* out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (errno || *end) return false;
  *out = v;
  return true;
}

// The rest of the line after the first n words, as typed.
std::string restAfter(std::string_view line, size_t n) {
  // Works on the line instead of the split words so that spacing inside the text survives: "text 5
  // a  b" after 2 words gives "a  b" with both spaces.
  size_t i = 0;
  for (size_t w = 0; w < n; ++w) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
  }
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  std::string_view rest = line.substr(i);
  // Trailing blanks go, as does the carriage return of a line that ended in CR LF.
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r'))
    rest.remove_suffix(1);
  return std::string(rest);
}

// Appends at most one event. A blank line succeeds without adding one; a failure leaves out
// unchanged and explains itself in error when that is given.
bool parseOne(std::string_view line, std::vector<Event>& out, std::string* error) {
  std::vector<std::string> w = splitWords(line);
  if (w.empty()) return true;
  auto fail = [&](const std::string& why) {
    if (error) *error = "event \"" + std::string(line) + "\": " + why;
    return false;
  };
  std::optional<int> pass;
  size_t first = 0;
  if (w[0] == "session") {
    long p = 0;
    if (w.size() < 3 || !parseLong(w[1], &p) || p < 1)
      return fail("session needs a pass and an event");
    pass = static_cast<int>(p);
    // The prefix moves the verb along by two words: in "session 3 click 5" first is 2 and args is
    // 1, so the checks below work the same with and without it.
    first = 2;
  }
  const std::string& verb = w[first];
  size_t args = w.size() - first - 1;
  Event e;
  long a = 0, b = 0;
  auto tagArg = [&]() { return args >= 1 && parseLong(w[first + 1], &a); };
  if (verb == "text") {
    if (!tagArg()) return fail("text needs a tag");
    e = make(EventType::SetText, static_cast<int>(a), 0, restAfter(line, first + 2));
  } else if (verb == "choose" || verb == "double-click" || verb == "right-click" || verb == "tab") {
    if (args != 2 || !tagArg() || !parseLong(w[first + 2], &b))
      return fail("needs a tag and a number");
    EventType t = verb == "choose"         ? EventType::ChooseItem
                  : verb == "double-click" ? EventType::DoubleClickRow
                  : verb == "right-click"  ? EventType::RightClickRow
                                           : EventType::SelectTab;
    e = make(t, static_cast<int>(a), b);
  } else if (verb == "title") {
    if (!tagArg() || args < 2) return fail("title needs a tag and an item title");
    e = make(EventType::ChooseTitle, static_cast<int>(a), 0, restAfter(line, first + 2));
  } else if (verb == "check" || verb == "uncheck" || verb == "click" || verb == "focus") {
    if (args != 1 || !tagArg()) return fail("needs a tag");
    if (verb == "click")
      e = make(EventType::Click, static_cast<int>(a));
    else if (verb == "focus")
      e = make(EventType::Focus, static_cast<int>(a));
    else
      e = make(EventType::SetState, static_cast<int>(a), verb == "check" ? 1 : 0);
  } else if (verb == "return" || verb == "escape" || verb == "tab-key") {
    e = make(EventType::PressKey, 0);
    if (args == 1 && !tagArg()) return fail("the key takes an optional tag");
    if (args > 1) return fail("the key takes an optional tag");
    // Without a tag, a is still 0, which dispatch takes as a key for the window and not for a
    // certain view.
    e.tag = static_cast<int>(a);
    e.key = verb == "return" ? Key::Return : verb == "escape" ? Key::Escape : Key::Tab;
  } else if (verb == "shift" || verb == "option" || verb == "release") {
    if (args) return fail("takes nothing");
    unsigned flags = verb == "shift" ? kShiftKeyMask : verb == "option" ? kOptionKeyMask : 0;
    e = make(EventType::Modifiers, 0, static_cast<long>(flags));
  } else if (verb == "key") {
    if (!args) return fail("key needs a character");
    unsigned flags = 0;
    // Words after the character are modifier names in any order: "key a command shift" sets both
    // flags.
    for (size_t i = first + 2; i < w.size(); ++i) {
      if (w[i] == "command")
        flags |= kCommandKeyMask;
      else if (w[i] == "shift")
        flags |= kShiftKeyMask;
      else if (w[i] == "option")
        flags |= kOptionKeyMask;
      else if (w[i] == "control")
        flags |= kControlKeyMask;
      else
        return fail("unknown modifier key \"" + w[i] + "\"");
    }
    e = make(EventType::TypeCharacter, 0, static_cast<long>(flags), w[first + 1]);
  } else if (verb == "menu") {
    if (!args) return fail("menu needs an item title");
    e = make(EventType::ChooseMenuItem, 0, 0, restAfter(line, first + 1));
  } else if (verb == "files") {
    if (!args) return fail("files needs at least one path");
    e = make(EventType::ChooseFiles);
    // Each word is a path of its own, so a path with a space or tab in it cannot be written in a
    // script; chooseFiles takes such paths.
    e.paths.assign(w.begin() + static_cast<long>(first) + 1, w.end());
  } else if (verb == "cancel-panel") {
    e = make(EventType::CancelPanel);
  } else if (verb == "answer") {
    // Only the lower limit can be checked here; runAlert knows how many buttons there are.
    if (args != 1 || !tagArg() || a < 1) return fail("answer needs a button number from 1");
    e = make(EventType::AnswerAlert, 0, a);
  } else {
    return fail("unknown event");
  }
  e.sessionPass = pass;
  out.push_back(std::move(e));
  return true;
}

}  // namespace

// Events are collected first and added only when the whole script has parsed, so a mistake in the
// last line leaves the queue as it was. Semicolons split like line breaks do, so a text or title
// cannot contain one.
bool ScriptedEventSource::addScript(std::string_view script, std::string* error) {
  std::vector<Event> events;
  size_t start = 0;
  // The <= lets an empty last piece through as a blank line. When end is the script's size, start
  // becomes one more than that and the loop ends.
  while (start <= script.size()) {
    size_t end = script.find_first_of(";\n", start);
    if (end == std::string_view::npos) end = script.size();
    if (!parseOne(script.substr(start, end - start), events, error)) return false;
    start = end + 1;
  }
  for (auto& e : events) add(std::move(e));
  return true;
}

}  // namespace appkit
