#include "Palette.h"

#include <chrono>

#include "Args.h"
#include "appkit/Application.h"
#include "xt/XT.h"

namespace app {

namespace {

// The host's time as the palette sees it: the wall clock plus the half
// seconds the program let pass for idle ticks.
double sTickOffset = 0;

double systemSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

Palette::Palette(std::string command) : command_(std::move(command)) {
  previous_ = appkit::Application::shared().setEventSource(&events_);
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
  tick();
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

void Palette::send() {
  appkit::Application& app = appkit::Application::shared();
  if (appkit::View* view = controller_ ? controller_->view() : nullptr) app.processEvents(*view);
  app.runPendingTasks();
}

}  // namespace app
