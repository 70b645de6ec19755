#pragma once
// The progress window of a long run on the main thread. The run begins an
// application-modal session on a small window and, at each step, hands the
// session one pass of event processing while it updates the stage label or
// advances the bar. Cancel only sets state to 2; every step returns state,
// and the run stops at its next check. Without a session every step returns
// 2, which callers treat like a cancel.
//
// Bar redraws are throttled to one per 0.2 seconds of the controller's clock
// (wall-clock seconds since 1970 unless a test sets another); label changes
// and session passes are not.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "appkit/Application.h"
#include "appkit/Layout.h"
#include "appkit/View.h"

class BVProgressController : public appkit::WindowController {
 public:
  using Clock = std::function<double()>;
  static constexpr double kRedrawInterval = 0.2;
  static constexpr long kCancelled = 2;

  // A controller for the window of the layout, its window localized. A
  // missing layout gives a controller without a window.
  static std::unique_ptr<BVProgressController> progressController(std::string_view layoutName);
  // The same with "Progress".
  static std::unique_ptr<BVProgressController> progressController();

  BVProgressController();
  ~BVProgressController() override;

  // Shows the window in a modal session; none without a window.
  appkit::ModalSession* beginSession();
  // Label = localizeString(key), one pass, state; 2 without a session.
  long runSession(std::string_view key);
  // increment, one pass, state; 2 without a session.
  long runSession();
  // runSession(key), then runSession().
  long runSessionAndIncrement(std::string_view key);
  // The bar set to the fraction directly (not throttled), one pass, state;
  // 2 without a session.
  long runSessionWithValue(double fraction);
  // Ends the session and closes the window; nothing without a session.
  void endSession();

  void setMaxValue(double maxValue) { maxValue_ = maxValue; }
  double maxValue() const { return maxValue_; }
  // Stores the value, then updateProgressBar.
  void setValue(double value);
  double value() const { return value_; }
  void increment() { setValue(value_ + 1); }
  // The throttle: redraws the bar with value / maxValue (0 while maxValue is
  // not above 0) only when more than 0.2 s passed since the last redraw.
  void updateProgressBar();
  // The label's text, not localized.
  void setLabel(std::string_view text);
  // The Cancel button: state becomes 2, for good.
  void doCancelBtn(appkit::Object* sender);

  std::string title() const;
  void setTitle(std::string_view title);
  double lastUpdate() const { return lastUpdate_; }
  appkit::ModalSession* session() const { return session_; }
  // 0 while running, 2 once cancelled.
  long state() const { return state_; }

  // Replaces the clock (tests); empty restores the wall clock.
  void setClock(Clock clock);

  // Outlets of the layout (weak).
  appkit::ProgressIndicator* progressBar = nullptr;
  appkit::TextField* progressLabel = nullptr;

 private:
  long pass();

  Clock clock_;
  double value_ = 0;
  double maxValue_ = 0;
  double lastUpdate_ = 0;
  appkit::ModalSession* session_ = nullptr;
  long state_ = 0;
};
