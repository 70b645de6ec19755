/*
 * Translates the run dialog's command-line options into scripted events, and reports which stored
 * settings a save changed. readRunDialogOptions fills a RunDialogOptions from the parsed
 * arguments, where an empty optional means that the control is left alone. scriptRunDialog then
 * appends events for the members that are set, in an order that matters because some controls
 * rewrite or enable others. Apart from that, reportSavedSettings prints what changedSettings finds
 * between two XML texts, and stays silent when they agree.
 */
#include "RunDialog.h"

#include <utility>
#include <vector>

#include "meta/Metadata.h"
#include "support/Xml.h"

namespace app {

namespace {

// Tags of the run dialog (resources/layouts/ActionData.xml).
constexpr int kOK = 1;
constexpr int kRange = 5;
constexpr int kStep = 6;
constexpr int kOverset = 9;
constexpr int kMissing = 10;
constexpr int kPdfStyle = 11;
constexpr int kVarDataOnly = 12;
constexpr int kMergeData = 13;
constexpr int kRemoveEmptyLines = 14;
constexpr int kCutAndStack = 15;
constexpr int kOpen = 16;
constexpr int kBackground = 17;

// The checkboxes and their option names.
struct Checkbox {
  const char* option;
  int tag;
  // A pointer to member, so that one loop can fill all the checkbox fields from the table.
  std::optional<bool> RunDialogOptions::*field;
};
// Each name here needs two entries in runDialogOptions, the plain one and the one with "no-" in
// front, since readRunDialogOptions looks for both spellings.
constexpr Checkbox kCheckboxes[] = {
    {"cut-and-stack", kCutAndStack, &RunDialogOptions::cutAndStack},
    {"var-data-only", kVarDataOnly, &RunDialogOptions::varDataOnly},
    {"merge-static", kMergeData, &RunDialogOptions::mergeStatic},
    {"remove-empty-lines", kRemoveEmptyLines, &RunDialogOptions::removeEmptyLines},
    {"open", kOpen, &RunDialogOptions::open},
};

// An empty result means either that the option was not given or that its value is wrong. Only the
// second writes to why, so the caller has to look at why to tell them apart.
std::optional<int> reportOrIgnore(const Args& args, const std::string& name, std::string& why) {
  const std::optional<std::string> v = args.value(name);
  if (!v) return std::nullopt;
  if (*v == "report") return 1;
  if (*v == "ignore") return 0;
  why = "--" + name + " must be report or ignore (not '" + displayPath(*v) + "')";
  return std::nullopt;
}

}  // namespace

const std::vector<Option>& runDialogOptions() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const std::vector<Option> options = {
      {"range", "A-B", "the records to merge, counted from 1 (or A alone); default all records",
       ValueKind::kText},
      {"step", "N",
       "records from one copy of the pages to the next; default the number of numbered slots",
       ValueKind::kNumber, 1, 2147483647},
      {"cut-and-stack", nullptr,
       "cut-and-stack order: the records run down the stack of printed sheets"},
      {"no-cut-and-stack", nullptr, "clear --cut-and-stack"},
      {"pdf-style", "NAME", "make one PDF through this PDF output style", ValueKind::kOutputStyle},
      {"document", nullptr, "make a merged document instead of a PDF"},
      {"var-data-only", nullptr, "export only the numbered boxes"},
      {"no-var-data-only", nullptr, "clear --var-data-only"},
      {"merge-static", nullptr,
       "with --var-data-only: export the other boxes first and lay that PDF under the pages"},
      {"no-merge-static", nullptr, "clear --merge-static"},
      {"keep-static", nullptr, "keep that static PDF (Shift held on OK)"},
      {"remove-empty-lines", nullptr, "remove paragraphs the merge leaves empty"},
      {"no-remove-empty-lines", nullptr, "clear --remove-empty-lines"},
      {"overset", "report|ignore", "stop at text that does not fit its box", ValueKind::kChoice, 0,
       0, "report|ignore"},
      {"missing-images", "report|ignore", "stop at a picture file that is missing",
       ValueKind::kChoice, 0, 0, "report|ignore"},
      {"background", "COLUMN", "a data column naming one background PDF per record",
       ValueKind::kText},
      {"no-background", nullptr, "no background PDFs"},
      {"open", nullptr, "open the finished PDF"},
      {"no-open", nullptr, "clear --open"},
  };
  return options;
}

std::string readRunDialogOptions(const Args& args, RunDialogOptions& o) {
  std::string why;
  o.range = args.value("range");
  // The bounds repeat those of the "step" entry in runDialogOptions; change both together.
  o.step = args.number("step", 1, 2147483647);
  for (const Checkbox& c : kCheckboxes) {
    const bool on = args.has(c.option), off = args.has(std::string("no-") + c.option);
    if (on && off)
      return std::string("--") + c.option + " and --no-" + c.option + " contradict each other";
    // With --open the field becomes true, with --no-open false; with neither it is not touched and
    // scriptRunDialog adds no event for it.
    if (on || off) o.*c.field = on;
  }
  o.pdfStyle = args.value("pdf-style");
  o.document = args.has("document");
  o.keepStatic = args.has("keep-static");
  o.overset = reportOrIgnore(args, "overset", why);
  // Looked at before the next option is read, so the first wrong value is the one reported. On any
  // fault the options are only partly filled.
  if (!why.empty()) return why;
  o.missingImages = reportOrIgnore(args, "missing-images", why);
  if (!why.empty()) return why;
  o.background = args.value("background");
  o.noBackground = args.has("no-background");
  if (o.background && o.noBackground)
    return "--background and --no-background contradict each other";
  if (o.pdfStyle && o.document) return "--pdf-style and --document contradict each other";
  if (o.pdfStyle && o.pdfStyle->empty()) return "--pdf-style needs a style name";
  return {};
}

std::string changedSettings(const std::string& before, const std::string& after) {
  // The keys with their values, in the element's order.
  auto values = [](const std::string& text) {
    // A list of pairs rather than a map, because the report follows the order of the elements.
    std::vector<std::pair<std::string, std::string>> out;
    const XmlElement element = nodeWithXMLString(text);
    // Text that gives no element counts as having no settings, so each non-empty value on the
    // other side is reported as a change.
    if (!element) return out;
    for (pugi::xml_node child : element.node().children()) {
      if (child.type() != pugi::node_element || std::string_view(child.name()) == kRulesKey)
        continue;
      out.emplace_back(child.name(), stringValue(child));
    }
    return out;
  };
  const auto old = values(before), now = values(after);
  // The pointer leads into the list searched, so it is good only while old and now live; null
  // means that the key is absent.
  auto find = [](const auto& list, const std::string& key) -> const std::string* {
    for (const auto& [k, v] : list)
      if (k == key) return &v;
    return nullptr;
  };
  auto shown = [](const std::string* v) { return v && !v->empty() ? *v : std::string("(none)"); };
  std::string out;
  auto add = [&](const std::string& key, const std::string* from, const std::string* to) {
    // Compares the texts as shown, so a key that goes from absent to empty is no change: both read
    // "(none)".
    if (shown(from) == shown(to)) return;
    out += (out.empty() ? "" : ", ") + key + " " + shown(from) + " -> " + shown(to);
  };
  // Keys of the new text come first, then those that only the old one had. From A=1, B=2 to B=3,
  // C=4 the result is "B 2 -> 3, C (none) -> 4, A 1 -> (none)".
  for (const auto& [key, value] : now) add(key, find(old, key), &value);
  for (const auto& [key, value] : old)
    if (!find(now, key)) add(key, &value, nullptr);
  return out;
}

void reportSavedSettings(std::string_view command, const std::string& projectPath,
                         const std::string& before, const std::string& after) {
  const std::string changes = changedSettings(before, after);
  if (!changes.empty())
    printMessage(command, "settings saved to " + projectPath + ": " + changes, "");
}

void scriptRunDialog(const RunDialogOptions& o, appkit::ScriptedEventSource& events, bool pressOK) {
  // Cut and stack first: its handler rewrites the step field.
  if (o.cutAndStack) events.check(kCutAndStack, *o.cutAndStack);
  if (o.range) events.setText(kRange, *o.range);
  // Set after the cut-and-stack box, so that an explicit --step is what remains in the field.
  if (o.step) events.setText(kStep, std::to_string(*o.step));
  // The 1 or 0 from reportOrIgnore serves directly as the item number in the pop-up.
  if (o.overset) events.chooseItem(kOverset, *o.overset);
  if (o.missingImages) events.chooseItem(kMissing, *o.missingImages);
  // The style and the variable-data flag before the controls they enable
  // (the static merge and the background column), so that those are set in
  // the state the run will have. Clearing the static merge is looked at
  // first: a disabled checkbox is left alone, its value does not act, so
  // --no-var-data-only --no-merge-static reaches the state with both off
  // from any stored one.
  if (o.pdfStyle) events.chooseTitle(kPdfStyle, *o.pdfStyle);
  // readRunDialogOptions refuses --document together with --pdf-style, so options read there never
  // choose twice in this pop-up.
  if (o.document) events.chooseItem(kPdfStyle, 0);
  if (o.varDataOnly) events.check(kVarDataOnly, *o.varDataOnly);
  if (o.mergeStatic && *o.mergeStatic) events.check(kMergeData, true);
  if (o.mergeStatic && !*o.mergeStatic) events.checkWhenEnabled(kMergeData, false);
  if (o.background) events.chooseTitle(kBackground, *o.background);
  if (o.noBackground) {
    // Item 1 of the pop-up stands for no column; a disabled pop-up (no PDF
    // style) already means none.
    appkit::Event none;
    none.type = appkit::EventType::ChooseItem;
    none.tag = kBackground;
    none.value = 1;
    none.onlyWhenEnabled = true;
    events.add(std::move(none));
  }
  if (o.removeEmptyLines) events.check(kRemoveEmptyLines, *o.removeEmptyLines);
  if (o.open) events.check(kOpen, *o.open);
  // Without the press the dialog is filled in but not answered, and keepStatic has no effect.
  if (!pressOK) return;
  // Shift has to be down before the click and is let go right after it, so that events added later
  // do not run with the key held.
  if (o.keepStatic) events.holdShift();
  events.click(kOK);
  if (o.keepStatic) events.releaseKeys();
}

}  // namespace app
