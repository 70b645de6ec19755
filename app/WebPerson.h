#pragma once
// The person at the browser for brevora serve: the events a person makes at
// the page reach the plug-in through this event source, and what the
// plug-in shows (dialogs, messages, questions, the progress window) is
// published for the page to draw.
//
// Threads: the host and the plug-in run on the main thread only; the HTTP
// threads post events and answers and read the published state. While a
// modal dialog is open and no event waits, the main thread waits here for
// the page's next event, as a dialog waits for a person; a question waits
// for the page's answer. shutdown() ends every wait: the dialog is then
// closed as a person who walks away leaves it (aborted), the question is
// refused.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "appkit/Events.h"
#include "appkit/View.h"
#include "support/Localization.h"

namespace app {

// The shown controls of a view tree as JSON objects separated by commas:
// tag, kind (label, field, checkbox, radio, button, popup, box, tabs,
// table, progress), frame in the root's coordinates from the bottom left
// (as the layouts give them), enabled, and what the kind shows (text,
// title and state, items and selected, rows). Main thread.
void describeView(appkit::View& view, double originX, double originY, std::string& out);

class WebPerson : public appkit::ScriptedEventSource {
 public:
  WebPerson() = default;

  // --- HTTP threads ---
  // An event for the open dialog. False when no dialog is open.
  bool post(appkit::Event event);
  // The answer to the waiting question (1 default, 0 alternate, -1 other).
  // False when none waits.
  bool answer(int button);
  // Presses Cancel in the progress window at its next pass.
  void requestCancel();
  // The published state as a JSON object: busy (what the host is doing,
  // null when idle), dialog, question, progress, messages (each once: they
  // are taken), result of the last action, finished (how many actions have
  // ended: two that end alike still differ in it).
  std::string statusJson();
  // True while the main thread works on an action.
  bool busy();
  // Ends every wait for good.
  void shutdown();

  // --- main thread ---
  // The action starts or ends; the result is a JSON value kept for the page.
  void begin(const std::string& what);
  void end(const std::string& resultJson);
  // The message sink: messages are queued for the page and answered with
  // the default; questions wait for the page's answer.
  int showAlert(const Alert& alert);

  const appkit::Event* peekEvent() override;
  const appkit::Event* peekSessionEvent(int pass) override;
  void sessionPassed(appkit::Window& window) override;
  void sessionEnded(appkit::Window& window) override;
  void alertShown(const appkit::ShownAlert& alert) override;
  void note(std::string_view text) override {}

 private:
  void publishDialog(appkit::Window* window);

  std::mutex mutex_;
  std::condition_variable changed_;
  bool shutdown_ = false;
  std::optional<std::string> busy_;
  std::string result_ = "null";
  long long finished_ = 0;
  std::deque<appkit::Event> incoming_;
  std::string dialog_ = "null";  // the open dialog's controls as JSON
  bool dialogOpen_ = false;
  std::string question_ = "null";
  std::optional<int> answer_;
  std::string messages_;  // JSON objects separated by commas
  std::string progress_ = "null";
  double progressStart_ = 0;
  bool cancel_ = false;
  appkit::Event cancelClick_;
};

}  // namespace app
