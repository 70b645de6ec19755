#pragma once
// The run dialog "ActionData" answered from command-line options, as a
// person at the dialog would fill it in: the fields, pop-ups and checkboxes
// the options name, Shift held on OK for --keep-static, then OK. An option
// not given leaves the control as the dialog opens it. Shared by the
// commands that show the run dialog.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Args.h"
#include "appkit/Events.h"

namespace app {

struct RunDialogOptions {
  std::optional<std::string> range;  // --range A-B (or A): the record range field
  std::optional<long long> step;     // --step N
  // The checkboxes: true with --NAME, false with --no-NAME, none to leave.
  std::optional<bool> cutAndStack;        // --cut-and-stack
  std::optional<bool> varDataOnly;        // --var-data-only
  std::optional<bool> mergeStatic;        // --merge-static
  std::optional<bool> removeEmptyLines;   // --remove-empty-lines
  std::optional<bool> open;               // --open
  std::optional<std::string> pdfStyle;    // --pdf-style NAME
  bool document = false;                  // --document: no PDF style, a merged document
  bool keepStatic = false;                // --keep-static: Shift held on OK
  std::optional<int> overset;             // --overset report|ignore: 1 or 0
  std::optional<int> missingImages;       // --missing-images report|ignore: 1 or 0
  std::optional<std::string> background;  // --background COLUMN
  bool noBackground = false;              // --no-background: the pop-up's "none" item
};

// The options of the dialog, each checkbox also as --no-NAME, for the
// option tables of the commands that show it (run, check).
const std::vector<Option>& runDialogOptions();

// Reads the options (call before Args::problem, which then also reports a
// bad --step). Answers a usage problem, empty when fine. The record range is
// the dialog's to check.
std::string readRunDialogOptions(const Args& args, RunDialogOptions& options);

// Appends the events that fill the dialog and, with pressOK, press OK.
void scriptRunDialog(const RunDialogOptions& options, appkit::ScriptedEventSource& events,
                     bool pressOK = true);

// What a saved project's stored settings changed: the keys of the layout's
// metadata element (stored XML text before and after) whose values differ,
// in the order the element holds them, as "KEY OLD -> NEW" joined by ", "
// ("(none)" for an absent or empty value; rules are left out). Empty when
// nothing differs.
std::string changedSettings(const std::string& before, const std::string& after);
// After the project was saved: "brevora COMMAND: settings saved to PROJECT:
// CHANGES" on standard error, when changedSettings names something.
void reportSavedSettings(std::string_view command, const std::string& projectPath,
                         const std::string& before, const std::string& after);

}  // namespace app
