/*
 * Plays queued events against view trees, modal runs, alerts, open panels and context menus, with
 * a pasteboard and a file opener beside them. Events are peeked from the current source, popped,
 * and, when they address a view, given to dispatch, which finds the view by tag and acts on it or
 * notes why it could not. A handler may start a nested run, alert or menu, which reads on from the
 * same queue. The running frames form a stack, and a handler ends the innermost loop by changing
 * its code.
 */
#include "appkit/Application.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/Launcher.h"

namespace appkit {

namespace {

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string describeTarget(const Window* window) {
  if (!window) return "view";
  return window->title().empty() ? std::string("untitled window")
                                 : "window '" + window->title() + "'";
}

}  // namespace

Application& Application::shared() {
  static Application app;
  return app;
}

Application::Application() : defaultSource_(std::make_unique<ScriptedEventSource>()) {}

EventSource& Application::eventSource() { return source_ ? *source_ : *defaultSource_; }

// Answers null when the default was in use. Passing that null back restores the default, so a swap
// can be undone without a special case.
EventSource* Application::setEventSource(EventSource* source) {
  EventSource* old = source_;
  source_ = source;
  return old;
}

bool Application::isViewEvent(const Event& e) const {
  switch (e.type) {
    case EventType::SetText:
    case EventType::ChooseItem:
    case EventType::ChooseTitle:
    case EventType::SetState:
    case EventType::Click:
    case EventType::DoubleClickRow:
    case EventType::RightClickRow:
    case EventType::SelectTab:
    case EventType::Focus:
    case EventType::PressKey:
    case EventType::Modifiers:
      return true;
    default:
      return false;
  }
}

// Answers whether the type is one it handles, not whether the action worked: a refused event is
// noted in the source and still counts as handled. The tag is resolved first, then the enabled
// state, then the type picks the action.
bool Application::dispatch(const Event& e, View& root, Window* window) {
  EventSource& src = eventSource();
  if (e.type == EventType::Modifiers) {
    modifiers_ = static_cast<unsigned>(e.value);
    return true;
  }
  View* view = nullptr;
  // A key press with tag 0 names no view. The other types need one, so past this block only a key
  // press can leave view null.
  if (e.type != EventType::PressKey || e.tag != 0) {
    view = root.viewWithTag(e.tag);
    if (!view) {
      src.note(e.describe() + ": no view with tag " + std::to_string(e.tag) + " in " +
               describeTarget(window));
      return true;
    }
  }
  auto refuse = [&](const char* why) {
    src.note(e.describe() + ": " + why);
    return true;
  };
  auto* control = dynamic_cast<Control*>(view);
  // Focus passes because makeFirstResponder decides on it. An event marked onlyWhenEnabled is
  // dropped without a note, for controls that may or may not be enabled.
  if (control && !control->isEnabled() && e.type != EventType::Focus) {
    if (e.onlyWhenEnabled) return true;
    return refuse("the control is disabled");
  }
  switch (e.type) {
    case EventType::SetText: {
      auto* field = dynamic_cast<TextField*>(view);
      if (!field) return refuse("not a text field");
      if (!field->isEditable()) return refuse("the field is not editable");
      if (!field->acceptsTypedText(e.text)) {
        std::string range = "a whole number";
        if (field->minIntegerValue()) range += " from " + std::to_string(*field->minIntegerValue());
        if (field->maxIntegerValue())
          range += " up to " + std::to_string(*field->maxIntegerValue());
        return refuse(("the field takes " + range).c_str());
      }
      if (window) window->makeFirstResponder(field);
      field->setText(e.text);
      return true;
    }
    case EventType::ChooseItem:
    case EventType::ChooseTitle: {
      auto* popup = dynamic_cast<PopUpButton*>(view);
      if (!popup) return refuse("not a pop-up button");
      // Both ways of choosing end in an index, and the check below covers either end: with 3
      // items, 0 to 2 pass.
      long index = e.type == EventType::ChooseItem ? e.value : popup->indexOfItemWithTitle(e.text);
      if (index < 0 || index >= popup->numberOfItems()) return refuse("no such item");
      popup->selectItemAtIndex(index);
      popup->sendAction();
      return true;
    }
    case EventType::SetState: {
      auto* button = dynamic_cast<Button*>(view);
      if (!button || dynamic_cast<PopUpButton*>(view)) return refuse("not a checkbox");
      // The event gives the wanted state, not a toggle: checking a box that is already checked
      // performs no click and so runs no action.
      if (button->state() != (e.value ? 1 : 0)) button->performClick();
      return true;
    }
    case EventType::Click: {
      if (!control) return refuse("not a control");
      control->performClick();
      return true;
    }
    case EventType::DoubleClickRow: {
      auto* table = dynamic_cast<TableView*>(view);
      if (!table) return refuse("not a table view");
      if (e.value < 0 || e.value >= table->numberOfRows()) return refuse("no such row");
      table->performDoubleClick(e.value);
      return true;
    }
    case EventType::RightClickRow: {
      // The row is set before the menu opens, so the menu's delegate can look at it in
      // menuNeedsUpdate. Other views only need a menu.
      if (auto* table = dynamic_cast<TableView*>(view)) table->setClickedRow(e.value);
      if (!view->menu()) return refuse("the view has no context menu");
      popUpContextMenu(*view->menu(), view);
      return true;
    }
    case EventType::SelectTab: {
      auto* tabs = dynamic_cast<TabView*>(view);
      if (!tabs) return refuse("not a tab view");
      tabs->selectTabViewItemAtIndex(e.value);
      return true;
    }
    case EventType::Focus:
      if (!window || !window->makeFirstResponder(view)) return refuse("cannot take the focus");
      return true;
    case EventType::PressKey:
      if (!window) return refuse("no window to take keys");
      if (view && !window->makeFirstResponder(view)) return refuse("cannot take the focus");
      if (!window->keyDown(e.key)) src.note(e.describe() + ": nothing took the key");
      return true;
    default:
      return false;
  }
}

bool Application::sendEvent(const Event& event, View& root) {
  if (!isViewEvent(event)) return false;
  dispatch(event, root, root.window());
  return true;
}

// Loops until the code in its frame is no longer kModalResponseContinue. The frame lives on this
// stack and frames_ holds only its address, so it is popped before returning. Nested runs push
// theirs on top and pop them first.
long Application::runModalForWindow(Window& window) {
  EventSource& src = eventSource();
  Frame frame{&window};
  frames_.push_back(&frame);
  window.orderFront();
  runPendingTasks();
  while (frame.code == kModalResponseContinue) {
    const Event* next = src.peekEvent();
    // An event that does not address views stays in the queue for whoever reads next, and the run
    // ends as aborted.
    if (!next || !isViewEvent(*next)) {
      src.note(describeTarget(&window) + " aborted: " +
               (next ? "the next event (" + next->describe() + ") is not for it"
                     : std::string("no answer given")));
      frame.code = kModalResponseAbort;
      break;
    }
    // Copied before the pop, which may destroy what next points to; the handlers that dispatch
    // runs may pop further events.
    Event e = *next;
    src.popEvent();
    dispatch(e, *window.contentView(), &window);
    runPendingTasks();
  }
  frames_.pop_back();
  return frame.code;
}

// Only sets the code: the loop that owns the frame sees it once the handler has returned. If a
// handler calls this twice, the last code wins.
void Application::stopModalWithCode(long code) {
  if (frames_.empty()) return;
  frames_.back()->code = code;
}

Window* Application::modalWindow() const {
  return frames_.empty() ? nullptr : frames_.back()->window;
}

ModalSession* Application::beginModalSessionForWindow(Window& window) {
  auto session = std::make_unique<ModalSession>();
  session->window = &window;
  window.orderFront();
  sessions_.push_back(std::move(session));
  return sessions_.back().get();
}

long Application::runModalSession(ModalSession* session) {
  auto it = std::find_if(sessions_.begin(), sessions_.end(),
                         [&](const auto& s) { return s.get() == session; });
  // The pointer is looked up before it is followed, so one whose session has ended is compared but
  // not read.
  if (!session || it == sessions_.end()) return kModalResponseAbort;
  EventSource& src = eventSource();
  Frame frame{session->window};
  frames_.push_back(&frame);
  ++session->passes;
  while (frame.code == kModalResponseContinue) {
    const Event* next = src.peekSessionEvent(session->passes);
    if (!next) break;
    Event e = *next;
    src.popSessionEvent();
    if (!isViewEvent(e)) {
      src.note(e.describe() + ": not for a modal session");
      continue;
    }
    dispatch(e, *session->window->contentView(), session->window);
  }
  frames_.pop_back();
  // The frame is gone by now, so a task that calls stopModal reaches an enclosing run, if any, and
  // not this pass.
  runPendingTasks();
  src.sessionPassed(*session->window);
  return frame.code;
}

void Application::endModalSession(ModalSession* session) {
  auto it = std::find_if(sessions_.begin(), sessions_.end(),
                         [&](const auto& s) { return s.get() == session; });
  if (it == sessions_.end()) return;
  // Erasing destroys the session, so its window is read out first for the report.
  Window* window = session->window;
  sessions_.erase(it);
  eventSource().sessionEnded(*window);
}

long Application::runAlert(const Alert& alert) {
  EventSource& src = eventSource();
  ShownAlert shown{alert.windowTitle, alert.messageText, alert.informativeText, alert.buttons,
                   alert.iconPath};
  if (shown.buttons.empty()) shown.buttons.push_back("OK");
  int count = static_cast<int>(shown.buttons.size());
  // The refusal is button 2 whenever there are two or more: unanswered, an alert with three
  // buttons gives 1001, one with a single button 1000.
  int refusal = count > 1 ? 2 : 1;
  // Modifier changes come before the answer; anything else stays waiting.
  while (const Event* next = src.peekEvent()) {
    if (next->type != EventType::Modifiers) break;
    modifiers_ = static_cast<unsigned>(next->value);
    src.popEvent();
  }
  const Event* next = src.peekEvent();
  if (next && next->type == EventType::AnswerAlert) {
    long button = next->value;
    src.popEvent();
    if (button >= 1 && button <= count) {
      shown.button = static_cast<int>(button);
      shown.answered = true;
    } else {
      src.note("answer alert with button " + std::to_string(button) + ": it has " +
               std::to_string(count) + " button(s)");
    }
  }
  if (!shown.answered) shown.button = refusal;
  src.alertShown(shown);
  return kAlertFirstButtonReturn + shown.button - 1;
}

long OpenPanel::runModal() { return Application::shared().runOpenPanel(*this); }

// Loops because events for the accessory view may come before the choice. Old paths are cleared
// first, so after a cancelled panel paths() is empty.
long Application::runOpenPanel(OpenPanel& panel) {
  EventSource& src = eventSource();
  panel.paths_.clear();
  for (;;) {
    const Event* next = src.peekEvent();
    if (!next) {
      src.note("open panel cancelled: no answer given");
      return kModalResponseCancel;
    }
    if (next->type == EventType::CancelPanel) {
      src.popEvent();
      return kModalResponseCancel;
    }
    if (next->type == EventType::ChooseFiles) {
      Event e = *next;
      src.popEvent();
      std::vector<std::string> chosen;
      std::string refusal;
      if (e.paths.empty()) refusal = "nothing chosen";
      if (e.paths.size() > 1 && !panel.allowsMultipleSelection)
        refusal = "only one item may be chosen";
      for (const auto& p : e.paths) {
        if (!refusal.empty()) break;
        std::error_code ec;
        // lexically_normal works on the text alone, without following links: "/a/b/../c/" becomes
        // "/a/c/", and the slash at the end is cut further down.
        std::filesystem::path abs = std::filesystem::absolute(p, ec).lexically_normal();
        auto st = std::filesystem::status(abs, ec);
        if (ec || !std::filesystem::exists(st)) {
          refusal = p + " does not exist";
        } else if (std::filesystem::is_directory(st)) {
          if (!panel.canChooseDirectories) refusal = p + " is a folder";
        } else {
          if (!panel.canChooseFiles) refusal = p + " is a file";
          std::string ext = lower(abs.extension().string());
          // extension() includes the dot, the allowed types do not: "Photo.JPG" gives ".JPG",
          // lowered to ".jpg", then "jpg". Folders are not held against the list.
          if (!ext.empty()) ext.erase(0, 1);
          bool allowed = panel.allowedFileTypes.empty();
          for (const auto& t : panel.allowedFileTypes)
            if (lower(t) == ext) allowed = true;
          if (!allowed && refusal.empty()) refusal = p + " is not of an allowed type";
        }
        std::string s = abs.string();
        if (s.size() > 1 && s.back() == '/') s.pop_back();
        chosen.push_back(s);
      }
      if (!refusal.empty()) {
        src.note("open panel cancelled: " + refusal);
        return kModalResponseCancel;
      }
      panel.paths_ = std::move(chosen);
      return kModalResponseOK;
    }
    if (panel.accessoryView && isViewEvent(*next)) {
      Event e = *next;
      src.popEvent();
      dispatch(e, *panel.accessoryView, panel.accessoryView->window());
      continue;
    }
    src.note("open panel cancelled: the next event (" + next->describe() + ") is not for it");
    return kModalResponseCancel;
  }
}

// The delegate may change the items, so it is told before the title is looked up. An unknown title
// or disabled item uses up its event; an event of another type stays waiting.
MenuItem* Application::popUpContextMenu(Menu& menu, View* view) {
  EventSource& src = eventSource();
  if (menu.delegate()) menu.delegate()->menuNeedsUpdate(menu);
  menu.update();
  const Event* next = src.peekEvent();
  if (!next || next->type != EventType::ChooseMenuItem) {
    src.note("menu closed: no item chosen");
    return nullptr;
  }
  Event e = *next;
  src.popEvent();
  MenuItem* item = menu.findItemWithTitle(e.text);
  if (!item) {
    src.note(e.describe() + ": no such item");
    return nullptr;
  }
  if (!item->isEnabled()) {
    src.note(e.describe() + ": the item is disabled");
    return nullptr;
  }
  Menu::performActionForItem(*item);
  runPendingTasks();
  return item;
}

// Refused events count as handled too. Tasks run after each event, so the next one meets their
// effects, and once more at the end.
int Application::processEvents(View& root) {
  EventSource& src = eventSource();
  int handled = 0;
  while (const Event* next = src.peekEvent()) {
    if (!isViewEvent(*next)) break;
    Event e = *next;
    src.popEvent();
    dispatch(e, root, root.window());
    runPendingTasks();
    ++handled;
  }
  runPendingTasks();
  return handled;
}

void Application::beep() {
  ++beeps_;
  eventSource().beeped();
}

void Application::performLater(std::function<void()> task) { tasks_.push_back(std::move(task)); }

// Swapping the queue out lets a task call performLater without disturbing the vector being walked.
// New tasks run in the next round of the same call, so a task that queues itself every time would
// keep this from returning.
void Application::runPendingTasks() {
  while (!tasks_.empty()) {
    std::vector<std::function<void()>> now;
    now.swap(tasks_);
    for (auto& t : now) t();
  }
}

Pasteboard& Pasteboard::general() {
  static Pasteboard board;
  return board;
}

void Pasteboard::clearContents() {
  text_.reset();
  ++changes_;
}

void Pasteboard::setString(std::string text) {
  text_ = std::move(text);
  ++changes_;
}

// Collects the whole stream before touching the pasteboard, so a read error also leaves the change
// count alone. An empty stream sets an empty text, not none.
bool Pasteboard::readFromStream(std::FILE* in) {
  if (!in) return false;
  std::string text;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, n);
  if (std::ferror(in)) return false;
  setString(std::move(text));
  return true;
}

bool Pasteboard::writeToStream(std::FILE* out) const {
  if (!out) return false;
  if (!text_) return true;
  return std::fwrite(text_->data(), 1, text_->size(), out) == text_->size() &&
         std::fflush(out) == 0;
}

// Modifier events taken on the way stay in force even when no key follows. The key's own flags
// count for this answer only: with Shift held and a key carrying Command, both are answered and
// modifiers_ keeps just Shift.
std::optional<Application::CharacterKey> Application::takeCharacterKey() {
  EventSource& src = eventSource();
  while (const Event* e = src.peekEvent()) {
    if (e->type == EventType::Modifiers) {
      modifiers_ = static_cast<unsigned>(e->value);
      src.popEvent();
      continue;
    }
    if (e->type != EventType::TypeCharacter) return std::nullopt;
    CharacterKey key{e->text, modifiers_ | static_cast<unsigned>(e->value)};
    src.popEvent();
    return key;
  }
  return std::nullopt;
}

Workspace& Workspace::shared() {
  static Workspace ws;
  return ws;
}

bool Workspace::hasDesktop() { return base::hasDesktop(); }

// The path is recorded before anything is started, so openedFiles() also lists files that no
// program was started for. A launcher that was set is used without asking for a desktop.
bool Workspace::openFile(const std::string& path) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec)) return false;
  // An absolute path never starts with "-", so the opener cannot take it
  // for an option.
  const std::string abs = base::absoluteArgument(path);
  opened_.push_back(abs);
  bool launched = false;
  if (launcher_) {
    launched = launcher_({"xdg-open", abs});
  } else if (hasDesktop()) {
    launched = base::openOnDesktop(abs);
  } else {
    // Nothing was started: the person hears of the file all the same.
    Application::shared().eventSource().fileOpened(abs, false);
    return false;
  }
  Application::shared().eventSource().fileOpened(abs, launched);
  return launched;
}

}  // namespace appkit
