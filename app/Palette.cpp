#include "Palette.h"

#include <chrono>

#include "Args.h"
#include "appkit/Application.h"
#include "support/Localization.h"
#include "xt/XT.h"

namespace app {

namespace {

// The host's time as the palette sees it: the wall clock plus the half
// seconds the program let pass for idle ticks.
double sTickOffset = 0;

// The palette's menu button, sheet pop-up and choose button
// (resources/layouts/Panel.xml).
constexpr int kMenuButtonTag = 16;
constexpr int kSheetPopupTag = 12;
constexpr int kChooseButtonTag = 13;

double systemSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

Palette::Palette(std::string command, FILE* out, bool checkNow)
    : command_(std::move(command)), events_(out, false) {
  open(checkNow);
}

Palette::Palette(std::string command, appkit::ScriptedEventSource& events)
    : command_(std::move(command)), events_(nullptr, false), source_(&events) {
  open(true);
}

void Palette::open(bool checkNow) {
  previous_ = appkit::Application::shared().setEventSource(source_);
  controller_ = brevoraPanelController();
  if (!controller_) {
    printMessage(command_, "the plug-in has no palette", {});
    return;
  }
  xt::setHostClock([] { return systemSeconds() + sTickOffset; });
  controller_->show();
  if (!controller_->visible()) {
    printMessage(command_, "the palette could not be shown", {});
    return;
  }
  if (checkNow) tick();
}

// The palette stays open: the host's shutdown closes it (and saves its
// position), as when a person quits with the palette shown.
Palette::~Palette() {
  xt::setHostClock({});
  appkit::Application::shared().setEventSource(previous_);
}

void Palette::tick() {
  sTickOffset += 0.6;
  xt::hostIdle();
}

void Palette::prepend(std::vector<appkit::Event> first) {
  // The events already waiting (a dialog's answers) follow the new ones.
  while (const appkit::Event* e = source_->peekEvent()) {
    first.push_back(*e);
    source_->popEvent();
  }
  for (auto& e : first) source_->add(std::move(e));
}

bool Palette::press(std::vector<appkit::Event> first) {
  prepend(std::move(first));
  // Only the first event goes to the palette: what follows is for the
  // dialog, panel or menu it opens, which take their events themselves.
  const appkit::Event* e = source_->peekEvent();
  appkit::View* view = controller_ ? controller_->view() : nullptr;
  if (!e || !view) return false;
  const appkit::Event event = *e;
  source_->popEvent();
  appkit::Application& app = appkit::Application::shared();
  app.sendEvent(event, *view);
  app.runPendingTasks();
  // Answers nobody asked for (a refused command opens no dialog) are
  // dropped, so they never reach the palette's own controls.
  source_->clear();
  return controller_->lastActionRan();
}

bool Palette::click(int tag) { return press({appkit::Event{appkit::EventType::Click, tag}}); }

bool Palette::chooseMenuItem(const char* key) {
  appkit::Event choose{appkit::EventType::ChooseMenuItem};
  choose.text = localizeString(key);
  return press({appkit::Event{appkit::EventType::Click, kMenuButtonTag}, choose});
}

void Palette::chooseFile(const std::string& path) {
  events().chooseFiles({path});
  click(kChooseButtonTag);
}

void Palette::chooseSheet(const std::string& sheet) {
  events().chooseTitle(kSheetPopupTag, sheet);
  send();
}

void Palette::send() {
  appkit::Application& app = appkit::Application::shared();
  if (appkit::View* view = controller_ ? controller_->view() : nullptr) app.processEvents(*view);
  app.runPendingTasks();
}

}  // namespace app
