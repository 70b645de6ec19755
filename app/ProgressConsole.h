#pragma once
// The console of a command that runs copies (run, check): the console's
// events and messages, and the run's progress as one line on a terminal,
// redrawn in place from the run's progress reports (for all workers
// together), shown once the run has taken a second (or the seconds of
// BREVORA_PROGRESS_AFTER) and closed at 100 %. The progress window's own
// sessions are not drawn beside it. Nothing of progress when standard error
// is not a terminal or the command is quiet.

#include <string_view>

#include "appkit/Events.h"
#include "merge/RunRequest.h"

namespace app {

class ProgressConsole : public appkit::ConsoleEventSource {
 public:
  explicit ProgressConsole(bool quiet);
  // Whether progress reports are drawn at all.
  bool showsProgress() const { return showProgress_; }
  void progress(const RunProgress& at);

  void sessionPassed(appkit::Window&) override {}
  void sessionEnded(appkit::Window&) override {}
  void alertShown(const appkit::ShownAlert& alert) override;
  void note(std::string_view text) override;

 private:
  void breakLine();  // ends a line that is shown, so that a message starts on its own

  bool showProgress_;
  bool lineShown_ = false;
  double quietSeconds_ = 1.0;  // a shorter run shows no progress
};

}  // namespace app
