// brevora settings PROJECT --data FILE [--sheet NAME] [--json] [changes... --ok] [--yes]
//
// The run dialog "ActionData" as the palette's action button opens it for
// the project's front layout and a data file: the palette loads the data
// (its choose button and sheet pop-up), the settings are set up from the
// layout's metadata and the data, the dialog opens, and what it shows is
// printed. With --ok the person in front of the dialog changes the controls
// the options name and clicks OK; the dialog's own OK check accepts or
// refuses, and the confirmed settings are printed. The project is saved only
// when the stored settings changed.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Args.h"
#include "Commands.h"
#include "HostSession.h"
#include "Json.h"
#include "LayoutData.h"
#include "Palette.h"
#include "RunDialog.h"
#include "appkit/Application.h"
#include "appkit/Events.h"
#include "appkit/View.h"
#include "appkit/Window.h"
#include "base/AtomicFile.h"
#include "data/MyTabData.h"
#include "merge/ActionData.h"
#include "meta/Metadata.h"
#include "support/Xml.h"
#include "ui/BVDlgController.h"

namespace app {

namespace {

// Runs the run dialog with a scripted person in the user's place and turns what it shows into text
// or JSON. cmdSettings checks the options, loads the data through the palette, queues the clicks
// and then installs a SettingsPerson as the application's event source. While the dialog is modal,
// each event asked for first refreshes a DialogState through readDialog: the first reading is the
// dialog as opened, the latest the dialog as it was left. The layout's metadata is captured before
// the palette opens and compared after the dialog closes, which decides whether the project is
// saved.
constexpr const char* kName = "settings";

constexpr const char* kUsage =
    "usage: brevora settings PROJECT --data FILE [--sheet NAME] [--json] [--yes]\n"
    "       brevora settings PROJECT --data FILE [--sheet NAME] [changes] --ok [--json]\n"
    "                        [--yes]\n"
    "\n"
    "Opens the run dialog for the project's front layout and the data file, as the\n"
    "palette's action button does, and prints what it shows: the data file, the\n"
    "records, the record range, step and copies, the stored flags, the PDF style\n"
    "and the background column with the choices the dialog offers.\n"
    "\n"
    "With --ok the dialog is confirmed with the changes below (an option not given\n"
    "keeps what the dialog opened with); its OK check accepts the settings, which\n"
    "are printed, or refuses them with its message. The project is saved only when\n"
    "the stored settings changed. No run is started.\n"
    "\n"
    "changes:\n"
    "  --range A-B            the records to merge, from A to B (or one record: A)\n"
    "  --step N               records from one copy to the next (1 or more)\n"
    "  --cut-and-stack        cut-and-stack order (the step becomes 1)\n"
    "  --pdf-style NAME       make a PDF through this PDF output style\n"
    "  --document             make a merged document instead of a PDF\n"
    "  --var-data-only        export only the numbered boxes\n"
    "  --merge-static         lay a PDF of the other boxes under the pages (PDF\n"
    "                         style and --var-data-only needed)\n"
    "  --remove-empty-lines   remove paragraphs the merge leaves empty\n"
    "  --open                 open the finished PDF\n"
    "  --no-cut-and-stack, --no-var-data-only, --no-merge-static,\n"
    "  --no-remove-empty-lines, --no-open\n"
    "                         clear that box\n"
    "  --overset report|ignore         text that does not fit its box\n"
    "  --missing-images report|ignore  picture files that are missing\n"
    "  --background COLUMN    per-record background PDFs from this column (PDF\n"
    "                         style needed)\n"
    "\n"
    "options:\n"
    "  --data FILE            the data file, chosen with the palette's choose button\n"
    "                         when it is not the layout's own; with --ok it is\n"
    "                         saved as the layout's data file\n"
    "  --sheet NAME           the sheet of a workbook, set in the palette's sheet\n"
    "                         pop-up\n"
    "  --ok                   confirm the dialog\n"
    "  --json                 print the settings as one JSON object\n"
    "  --yes                  answer yes when the layout has no numbered box\n";

// Control tags of the run dialog.
constexpr int kRangeTag = 5, kStepTag = 6, kCopiesTag = 7, kOversetTag = 9, kMissingTag = 10,
              kStyleTag = 11, kVarDataTag = 12, kMergeStaticTag = 13, kEmptyLinesTag = 14,
              kCutTag = 15, kOpenTag = 16, kBackgroundTag = 17;
// The style and background pop-ups list their choices from this item on.
constexpr long kFirstListed = 2;

// The flags the command sets or clears: option name, tag, label.
struct Flag {
  // Written without dashes; the clearing form is made by putting "no-" in front, so "open" yields
  // both --open and --no-open.
  const char* option;
  int tag;
  const char* json;
  const char* label;
};
// One row drives option parsing, the contradiction check, the reading of the box and both printed
// forms, in this order. A new row also needs its line among the done.flags assignments in
// cmdSettings, or the output shows the box as last read and not the confirmed value.
constexpr Flag kFlags[] = {
    {"cut-and-stack", kCutTag, "cutAndStack", "cut and stack"},
    {"var-data-only", kVarDataTag, "varDataOnly", "variable data only"},
    {"merge-static", kMergeStaticTag, "mergeStatic", "merge static PDF"},
    {"remove-empty-lines", kEmptyLinesTag, "removeEmptyLines", "remove empty lines"},
    {"open", kOpenTag, "openPDF", "open PDF"},
};

// What the dialog shows.
struct DialogState {
  std::string dataSource, range;
  long records = 0, step = 0, copies = 0;
  // Item indexes of the two pop-ups: 1 is report, and actionName prints any other value as ignore.
  long overset = 0, missing = 0;
  std::string pdfStyle, background;  // empty: none
  // Only the choices a user can name, without the pop-ups' leading items; the option checks
  // compare against these lists.
  std::vector<std::string> pdfStyles, backgrounds;
  std::map<int, bool> flags;  // tag -> checked
  bool styleEnabled = true, backgroundEnabled = false, mergeStaticEnabled = false;
};

// Null when the window has no such control or it is not a pop-up, so callers test the result
// before using it.
appkit::PopUpButton* popupIn(appkit::Window* w, int tag) {
  return dynamic_cast<appkit::PopUpButton*>(getControl(w, tag));
}

// Copies the controls into plain values, so the result stays usable after the window has closed.
// Every tag in kFlags gets an entry, which the flags.at calls elsewhere rely on.
DialogState readDialog(appkit::Window* w) {
  DialogState s;
  s.dataSource = getControlText(getControl(w, 3)).value_or("");
  s.records = getControlValue(getControl(w, 4));
  s.range = getControlText(getControl(w, kRangeTag)).value_or("");
  s.step = getControlValue(getControl(w, kStepTag));
  s.copies = getControlValue(getControl(w, kCopiesTag));
  auto index = [&](int tag) {
    appkit::PopUpButton* p = popupIn(w, tag);
    // A negative index, meaning no selection, and a missing pop-up both become 0, which prints as
    // ignore.
    return p ? std::max(p->indexOfSelectedItem(), 0L) : 0L;
  };
  s.overset = index(kOversetTag);
  s.missing = index(kMissingTag);
  auto listed = [&](int tag, std::string& selected, std::vector<std::string>& all) {
    appkit::PopUpButton* p = popupIn(w, tag);
    if (!p) return;
    std::vector<std::string> titles = p->itemTitles();
    // With five titles, items 2, 3 and 4 are collected; with two or fewer the list stays empty.
    for (size_t i = kFirstListed; i < titles.size(); ++i) all.push_back(titles[i]);
    // A selection on item 0 or 1 leaves the string empty, which the rest of the file takes as no
    // style or no background.
    if (p->indexOfSelectedItem() >= kFirstListed) selected = p->titleOfSelectedItem();
  };
  listed(kStyleTag, s.pdfStyle, s.pdfStyles);
  listed(kBackgroundTag, s.background, s.backgrounds);
  // Only the value 1 counts as checked; any other value reads as off.
  for (const Flag& f : kFlags) s.flags[f.tag] = getControlValue(getControl(w, f.tag)) == 1;
  if (appkit::View* v = getControl(w, kBackgroundTag))
    if (auto* c = dynamic_cast<appkit::Control*>(v)) s.backgroundEnabled = c->isEnabled();
  if (appkit::View* v = getControl(w, kMergeStaticTag))
    if (auto* c = dynamic_cast<appkit::Control*>(v)) s.mergeStaticEnabled = c->isEnabled();
  return s;
}

// The person at the dialog: reads what the dialog shows before every event
// it is asked for, and checks the wanted changes against what the dialog
// opened with before the first one.
class SettingsPerson : public appkit::ConsoleEventSource {
 public:
  using OpenCheck = std::function<std::string(const DialogState&)>;
  // The check is kept and called later, from inside the modal dialog, so whatever it captures by
  // reference must outlive this object's use as event source.
  explicit SettingsPerson(OpenCheck check) : check_(std::move(check)) {}

  // Takes its reading before handing out the event, so last_ shows the dialog as it stood before
  // that event acted. Outside a modal window nothing is read and the events pass through
  // unchanged.
  const appkit::Event* peekEvent() override {
    if (appkit::Window* w = appkit::Application::shared().modalWindow()) {
      last_ = readDialog(w);
      if (!opened_) {
        // Set once, before the check runs; later peeks find it filled, so the options are checked
        // a single time against the untouched dialog.
        opened_ = last_;
        problem_ = check_(*opened_);
        // Clearing drops the queued changes, the OK click and the closing click together, so no
        // part of a refused request reaches the dialog.
        if (!problem_.empty()) clear();  // nobody answers: the dialog is cancelled
      }
    }
    // Names ScriptedEventSource directly, so a peekEvent of ConsoleEventSource's own would be
    // bypassed.
    return ScriptedEventSource::peekEvent();
  }

  // Empty as long as no event was asked for with a modal window up; cmdSettings uses that to tell
  // that the dialog never opened.
  const std::optional<DialogState>& opened() const { return opened_; }
  const std::optional<DialogState>& last() const { return last_; }
  const std::string& problem() const { return problem_; }

 private:
  OpenCheck check_;
  std::optional<DialogState> opened_, last_;
  // The check's refusal text; empty means the changes were acceptable.
  std::string problem_;
};

const char* actionName(long index) { return index == 1 ? "report" : "ignore"; }

std::string jsonList(const std::vector<std::string>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + jsonString(list[i]);
  return out + "]";
}

// For messages and the text output, where an empty list must still read as something; jsonList
// gives [] instead.
std::string joined(const std::vector<std::string>& list) {
  if (list.empty()) return "(none)";
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + list[i];
  return out;
}

// The saved argument has three states: empty for a mere look, which prints no confirmation, true
// for confirmed and stored, false for confirmed with nothing changed.
void printSettings(const DialogState& s, const std::string& dataPath, const std::string& sheet,
                   bool json, std::optional<bool> saved) {
  if (json) {
    std::string out = "{";
    // The path and sheet come from the caller's ActionData, while the text form below prints the
    // data source as the dialog displays it.
    out += "\"data\": " + jsonString(dataPath) + ", \"sheet\": " + jsonString(sheet);
    out += ", \"records\": " + std::to_string(s.records);
    out += ", \"range\": " + jsonString(s.range);
    out += ", \"step\": " + std::to_string(s.step);
    out += ", \"copies\": " + std::to_string(s.copies);
    for (const Flag& f : kFlags)
      out += std::string(", \"") + f.json + "\": " + (s.flags.at(f.tag) ? "true" : "false");
    out += std::string(", \"overset\": \"") + actionName(s.overset) + "\"";
    out += std::string(", \"missingImages\": \"") + actionName(s.missing) + "\"";
    out += ", \"pdfStyle\": " + jsonString(s.pdfStyle);
    out += ", \"pdfStyles\": " + jsonList(s.pdfStyles);
    out += ", \"background\": " + jsonString(s.background);
    out += ", \"backgrounds\": " + jsonList(s.backgrounds);
    if (saved)
      out += std::string(", \"confirmed\": true, \"saved\": ") + (*saved ? "true" : "false");
    std::printf("%s}\n", out.c_str());
    return;
  }
  std::printf("data:               %s\n", displayPath(s.dataSource).c_str());
  std::printf("records:            %ld\n", s.records);
  std::printf("range:              %s\n", s.range.c_str());
  std::printf("step:               %ld\n", s.step);
  std::printf("copies:             %ld\n", s.copies);
  // The label and its colon are padded to 19 characters plus a space, matching the 20-column
  // literals around it. "remove empty lines:" fills the 19 exactly, so a longer label would push
  // its value out of line.
  for (const Flag& f : kFlags)
    std::printf("%-19s %s\n", (std::string(f.label) + ":").c_str(),
                s.flags.at(f.tag) ? "yes" : "no");
  std::printf("overset text:       %s\n", actionName(s.overset));
  std::printf("missing images:     %s\n", actionName(s.missing));
  std::printf("PDF style:          %s (offered: %s)\n",
              s.pdfStyle.empty() ? "none, a merged document" : s.pdfStyle.c_str(),
              joined(s.pdfStyles).c_str());
  std::printf("background:         %s (offered: %s)\n",
              s.background.empty() ? "none" : s.background.c_str(), joined(s.backgrounds).c_str());
  if (saved)
    std::printf("%s\n", *saved ? "confirmed; settings saved" : "confirmed; nothing changed");
}

// Exact comparison: a style or column name must match the dialog's title in case and spacing.
bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

// Option errors are reported before the project is opened. After that, each failure returns before
// the save near the end, so a refused or cancelled dialog never reaches it.
int cmdSettings(int argc, char** argv) {
  std::set<std::string> flagNames = {"json", "ok", "yes", "document"};
  for (const Flag& f : kFlags) {
    flagNames.insert(f.option);
    flagNames.insert(std::string("no-") + f.option);
  }
  Args args(argc, argv, flagNames);
  if (args.helpWanted())
    return printHelp(kUsage,
                     "the settings were printed (and, with --ok, confirmed; the project saved\n"
                     "     when they changed)",
                     "the project or the data file is missing or unreadable, a change names\n"
                     "     something the dialog does not offer, the dialog refused the settings,\n"
                     "     or the project cannot be saved");
  const std::optional<long long> step = args.number("step", 1, 2147483647);
  // Starts from the options without a value and adds those that take one; a name missing from this
  // set is reported as a problem.
  std::set<std::string> known = flagNames;
  for (const char* o :
       {"data", "sheet", "range", "step", "pdf-style", "overset", "missing-images", "background"})
    known.insert(o);
  if (auto why = args.problem(known, 1, 1); !why.empty()) return usageError(kName, why);
  const std::optional<std::string> dataOption = args.value("data");
  if (!dataOption) return usageError(kName, "--data FILE is required");
  for (const Flag& f : kFlags)
    if (args.has(f.option) && args.has(std::string("no-") + f.option))
      return usageError(
          kName, std::string("--") + f.option + " and --no-" + f.option + " contradict each other");
  if (args.has("pdf-style") && args.has("document"))
    return usageError(kName, "--pdf-style and --document contradict each other");
  // Keeps three cases apart: empty when the option is absent, 0 or 1 for a valid word, and -1 for
  // any other word, which is refused just below.
  auto action = [&](const char* option) -> std::optional<long> {
    auto v = args.value(option);
    if (!v) return std::nullopt;
    if (*v == "ignore") return 0;
    if (*v == "report") return 1;
    return -1;
  };
  const std::optional<long> overset = action("overset");
  const std::optional<long> missing = action("missing-images");
  if (overset == -1) return usageError(kName, "--overset must be report or ignore");
  if (missing == -1) return usageError(kName, "--missing-images must be report or ignore");
  const bool confirm = args.has("ok");
  // overset and missing are tested for presence, not value, so --overset ignore, stored as 0,
  // still counts as a change.
  bool changes = args.has("range") || step || args.has("pdf-style") || args.has("document") ||
                 overset || missing || args.has("background");
  for (const Flag& f : kFlags)
    changes = changes || args.has(f.option) || args.has(std::string("no-") + f.option);
  if (changes && !confirm) return usageError(kName, "changes to the settings need --ok");

  auto session = HostSession::open(args.positional()[0], kName);
  if (!session) return kExitFailed;
  session->answerQuestions(args.has("yes"));
  DocRef doc = frontDocRef();
  if (doc == kNoDocRef) {
    msgBox("noDocOpen");
    return kExitFailed;
  }
  // Taken before the palette opens, so that a data file or sheet chosen through it also counts as
  // a change when the dialog is confirmed.
  const std::string storedBefore = xmlStringForNode(nodeForDoc(doc));

  // The palette, opened on the layout, loads its data file; --data is the
  // choose button when it names another file, --sheet the sheet pop-up.
  Palette palette(kName);
  if (!palette.ok()) return kExitFailed;
  BrevoraPanelController& c = palette.controller();
  const DataSourceChoice choice = dataSourceChoice(args);
  // The dereference relies on the earlier refusal of a command line without --data.
  if (std::string why = inputFileProblem(*choice.file); !why.empty()) return failure(kName, why);
  const DataSourceResult chosen = useDataSource(doc, nullptr, palette, choice);
  if (!acceptDataSource(kName, chosen, choice, palette)) return kExitFailed;
  // Fetched only after the data source was chosen, since choosing may replace the table. The
  // palette keeps ownership, so it must stay alive while the dialog uses the data.
  const MyTabData* data = c.tabData();
  if (!data || data->numberOfRows() == 0) return failure(kName, "the data file has no records");

  // What the person does, checked first against what the dialog offers.
  SettingsPerson person([&](const DialogState& opened) -> std::string {
    if (auto style = args.value("pdf-style"); style && !contains(opened.pdfStyles, *style))
      return "no PDF style named " + *style + " (offered: " + joined(opened.pdfStyles) + ")";
    // Works out whether a PDF style will be set once the changes are made: --pdf-style says yes,
    // --document says no, otherwise the opened dialog decides. So --document with --background is
    // refused even if the dialog opened with a style.
    const bool pdf = args.has("pdf-style") || (!args.has("document") && !opened.pdfStyle.empty());
    if (auto column = args.value("background")) {
      if (!contains(opened.backgrounds, *column))
        return "no data column named " + *column + " (offered: " + joined(opened.backgrounds) + ")";
      if (!pdf) return "--background needs a PDF style";
    }
    // The same rule for the box: with it checked at opening, --merge-static alone passes this half
    // of the test, but adding --no-var-data-only makes varData false and the request is refused.
    const bool varData = args.has("var-data-only") ||
                         (!args.has("no-var-data-only") && opened.flags.at(kVarDataTag));
    if (args.has("merge-static") && !(pdf && varData))
      return "--merge-static needs a PDF style and --var-data-only";
    return {};
  });
  if (confirm) {
    // The same answers as brevora run gives the dialog.
    RunDialogOptions answers;
    readRunDialogOptions(args, answers);
    scriptRunDialog(answers, person);
  }
  // Looking only, or after a refusal: the person closes the dialog.
  person.click(2);
  // Installed after the palette has done its work, so these events go to the run dialog; the
  // previous source is put back before person goes out of scope.
  appkit::EventSource* previous = appkit::Application::shared().setEventSource(&person);

  ActionData ad;
  setupActionData(ad, doc, *data);
  const bool confirmed = getActionData(ad);
  appkit::Application::shared().setEventSource(previous);

  // Tested first because a failed check also leaves the dialog unconfirmed, and its text names the
  // actual cause.
  if (!person.problem().empty()) return failure(kName, person.problem());
  if (session->refusedQuestion()) return kExitFailed;
  // Also guards the dereferences of opened() and last() below, since both readings are first set
  // in the same peek.
  if (!person.opened()) return failure(kName, "the run dialog did not open");
  // Must come before the test of confirmed: a mere look always ends with the closing click, which
  // is no refusal. It returns ahead of the save.
  if (!confirm) {
    printSettings(*person.opened(), ad.dataPath, ad.sheet, args.has("json"), std::nullopt);
    return kExitOk;
  }
  if (!confirmed) return failure(kName, "the run dialog refused the settings; nothing saved");

  // The confirmed settings: the record's values, the range as typed.
  DialogState done = *person.last();
  done.step = ad.offset;
  done.copies = ad.copiesTotal;
  done.overset = ad.oversetAction;
  done.missing = ad.missingImgAction;
  done.pdfStyle = ad.pdfStyleName;
  done.background = ad.background;
  // cutAndStaple is the field behind the cut-and-stack box, as mergeData is behind merge-static
  // and offset behind the step.
  done.flags[kCutTag] = ad.cutAndStaple;
  done.flags[kVarDataTag] = ad.varDataOnly;
  done.flags[kMergeStaticTag] = ad.mergeData;
  done.flags[kEmptyLinesTag] = ad.rmvEmptyLines;
  done.flags[kOpenTag] = ad.openPDF;
  // Compares the whole metadata text, so confirming with unchanged values leaves the project file
  // untouched.
  const bool changed = xmlStringForNode(nodeForDoc(doc)) != storedBefore;
  // A failed save returns before anything is printed, so the output never reports settings as
  // saved when they were not.
  if (changed && !session->save()) return kExitFailed;
  printSettings(done, ad.dataPath, ad.sheet, args.has("json"), changed);
  return kExitOk;
}

}  // namespace app
