/*
 * Steps a modal progress window from inside a long computation. Each step variant changes the
 * label or the bar first and then goes through pass(), so the change is in place when events are
 * processed. The steps share session_, set by beginSession and cleared by endSession, and state_,
 * which the Cancel action changes. beginSession has to come first: without a session the steps
 * answer kCancelled and leave the window alone.
 */
#include "ui/BVProgressController.h"

#include <chrono>

#include "support/Localization.h"
#include "support/Log.h"
#include "ui/Desktop.h"
#include "ui/Localize.h"

namespace {

double wallClock() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

BVProgressController::BVProgressController() : clock_(wallClock) {
  registerOutlet("progressBar", &progressBar);
  registerOutlet("progressLabel", &progressLabel);
  registerAction("doCancelBtn:", [this](appkit::Object* sender) { doCancelBtn(sender); });
}

BVProgressController::~BVProgressController() { endSession(); }

std::unique_ptr<BVProgressController> BVProgressController::progressController(
    std::string_view layoutName) {
  auto controller = std::make_unique<BVProgressController>();
  // This text stands when there is no path, because the condition then stops before loadLayout
  // could fill in its own reason.
  std::string reason = "no layout named '" + std::string(layoutName) + "'";
  std::optional<std::string> path = layoutPathForName(layoutName);
  if (!path || !appkit::loadLayout(*path, *controller, &reason)) {
    // No message of its own: the run stops at its first step.
    MyLog("progressController: %@", reason);
    return controller;
  }
  localizeWindow(controller->window());
  return controller;
}

std::unique_ptr<BVProgressController> BVProgressController::progressController() {
  return progressController("Progress");
}

appkit::ModalSession* BVProgressController::beginSession() {
  if (!window()) return nullptr;
  // A second call while a session is open keeps that session instead of starting another.
  if (!session_) session_ = appkit::Application::shared().beginModalSessionForWindow(*window());
  return session_;
}

long BVProgressController::pass() {
  appkit::Application::shared().runModalSession(session_);
  // Read after the events are processed, so a Cancel click handled in this very pass is already in
  // the result.
  return state_;
}

long BVProgressController::runSession(std::string_view key) {
  if (!session_) return kCancelled;
  setLabel(localizeString(key));
  return pass();
}

long BVProgressController::runSession() {
  if (!session_) return kCancelled;
  increment();
  return pass();
}

long BVProgressController::runSessionAndIncrement(std::string_view key) {
  // The result can be dropped: state_ does not go back to 0, so the second step also reports a
  // cancel from this pass.
  runSession(key);
  return runSession();
}

long BVProgressController::runSessionWithValue(double fraction) {
  if (!session_) return kCancelled;
  if (progressBar) progressBar->setDoubleValue(fraction);
  return pass();
}

void BVProgressController::endSession() {
  if (!session_) return;
  appkit::Application::shared().endModalSession(session_);
  // Makes a second call harmless, such as the destructor's after an explicit endSession.
  session_ = nullptr;
  if (window()) window()->close();
}

void BVProgressController::setValue(double value) {
  value_ = value;
  updateProgressBar();
}

void BVProgressController::updateProgressBar() {
  double t = clock_();
  // After a redraw at 10.0, a call at 10.1 draws nothing and one at 10.3 draws the value stored by
  // then.
  if (t - lastUpdate_ <= kRedrawInterval) return;
  // A run that never set maxValue shows an empty bar rather than dividing
  // by zero.
  if (progressBar) progressBar->setDoubleValue(maxValue_ > 0 ? value_ / maxValue_ : 0);
  lastUpdate_ = t;
}

void BVProgressController::setLabel(std::string_view text) {
  if (progressLabel) progressLabel->setText(std::string(text));
}

void BVProgressController::doCancelBtn(appkit::Object*) { state_ = kCancelled; }

std::string BVProgressController::title() const {
  return window() ? window()->title() : std::string();
}

void BVProgressController::setTitle(std::string_view title) {
  if (window()) window()->setTitle(std::string(title));
}

void BVProgressController::setClock(Clock clock) {
  // Calling an empty std::function throws, so updateProgressBar needs clock_ to be filled.
  clock_ = clock ? std::move(clock) : Clock(wallClock);
}
