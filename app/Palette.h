#pragma once
// The person at the palette: shows the plug-in's palette, lets the host's
// idle callback run its document-state check, and sends the palette the
// events a person would produce (clicks, menu choices, open panel answers),
// so that a command goes through the palette's own buttons, menus, table
// and dialogs. Events come from a console event source: what the palette
// tells the person (alerts, notes) is printed to standard error.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "appkit/Events.h"
#include "plugin/BrevoraPanelController.h"
#include "plugin/DataSource.h"

namespace app {

// As a DataSourceHolder it is the person choosing a data file with the
// choose button (the open panel answered with the path) and a sheet with
// the sheet pop-up, for useDataSource.
class Palette : public DataSourceHolder {
 public:
  // Shows the palette of the controller activation made and runs one idle
  // tick. The command name prefixes the palette's own messages; what the
  // person is shown (alerts, notes) goes to out, or nowhere when it is null
  // (commands that report the outcome themselves).
  // Without checkNow the palette only opens (its box labels are drawn from
  // then on); the first idle tick is the caller's.
  explicit Palette(std::string command, FILE* out = stderr, bool checkNow = true);
  // The same with the command's own person (a run's console, which also
  // answers the run dialog and shows the progress).
  Palette(std::string command, appkit::ScriptedEventSource& events);
  ~Palette() override;
  Palette(const Palette&) = delete;
  Palette& operator=(const Palette&) = delete;

  // False when activation made no palette or the palette did not open
  // (a message was printed).
  bool ok() const { return controller_ && controller_->visible(); }
  BrevoraPanelController& controller() { return *controller_; }

  // The events to send next.
  appkit::ScriptedEventSource& events() { return *source_; }
  // Half a second of the host's time passes and the host is idle once: a
  // visible palette checks the front document and the current box.
  void tick();
  // Sends the waiting events to the palette's view (until one is not for
  // it), then runs the work they left for the next turn of the event loop.
  void send();
  // Clicks the palette's control with the tag, before the events already
  // waiting (the answers for the dialog or panel it opens, which take them);
  // answers left over afterwards are dropped. True when the button did its
  // work (BrevoraPanelController::lastActionRan).
  bool click(int tag);
  // Sends only the first waiting event to the palette (a right click on
  // its table, say); the rest are for what it opens, as with click.
  bool sendFirst() { return press({}); }
  // Opens the palette menu (the menu button) and chooses the item with the
  // localized title of the key, as click does.
  bool chooseMenuItem(const char* key);

  // --- DataSourceHolder: the palette's table, choose button and sheet pop-up
  MyTabData* table() override { return controller_ ? controller_->tabData() : nullptr; }
  void chooseFile(const std::string& path) override;
  void chooseSheet(const std::string& sheet) override;

 private:
  void open(bool checkNow);
  void prepend(std::vector<appkit::Event> first);
  bool press(std::vector<appkit::Event> first);

  std::string command_;
  BrevoraPanelController* controller_ = nullptr;
  appkit::ConsoleEventSource events_;
  appkit::ScriptedEventSource* source_ = &events_;
  appkit::EventSource* previous_ = nullptr;
};

}  // namespace app
