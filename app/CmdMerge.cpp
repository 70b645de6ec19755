// The merge commands:
//   brevora merge-text --data FILE [--record N] [--keep-empty-lines] [--rules PROJECT]
//   brevora list-merge PROJECT --box ID [--data FILE] [--yes]
//   brevora insert PROJECT --box ID --column NAME [--with-space] [--at POS]
//   brevora tag PROJECT --boxes ID,ID,... --column NAME [--data FILE]
//
// merge-text fills a template read from standard input in a detached story
// of a scratch layout, as a run fills a merge box. The other three act on a
// project as a person at the palette does: the list merge of text-box mode,
// a double click on a column while a text box is selected, and one
// while picture (or empty) boxes are selected. They save the project.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Args.h"
#include "Commands.h"
#include "HostSession.h"
#include "LayoutData.h"
#include "OutputProblems.h"
#include "Palette.h"
#include "data/MyTabData.h"
#include "host/Adapter.h"
#include "merge/MyTextModel.h"
#include "merge/StoryMerge.h"
#include "meta/Metadata.h"
#include "rules/Rule.h"
#include "rules/RuleReport.h"
#include "support/Localization.h"
#include "support/Strings.h"

namespace app {

namespace {

// The palette's controls (resources/layouts/Panel.xml).
constexpr int kModeTag = 10;
constexpr int kActionTag = 15;
constexpr int kTableTag = 20;

// The data of the palette's mode owner (the current box in text-box mode,
// the layout otherwise), chosen and loaded as every command chooses it: a
// --data file that names another file than the stored one with the choose
// button. False (with the reason shown) when the file is not there or the
// palette took no table from it.
bool chooseDataFile(Palette& palette, const HostSession& session, const std::string& path) {
  if (std::string why = inputFileProblem(path); !why.empty()) {
    session.error("the data file: " + why);
    return false;
  }
  BrevoraPanelController& c = palette.controller();
  DataSourceChoice choice;
  choice.file = absolutePath(path);
  const DataSourceResult data =
      useDataSource(c.frontDoc(), c.mode() != 0 ? xtGetCurBox() : nullptr, palette, choice);
  return data.problem == DataSourceProblem::kNone && c.tabData();
}

}  // namespace

const CommandSpec& mergeTextSpec() {
  static const CommandSpec spec = [] {
    CommandSpec s;
    s.name = "merge-text";
    s.synopsis = "--data FILE [--record N] [--keep-empty-lines] [--rules PROJECT]";
    s.description =
        "Fills the template read from standard input (UTF-8; each line is a paragraph)\n"
        "with record N of the data file and prints the result, one line per paragraph.\n"
        "Placeholders are written <<Column>>; see docs/placeholders.md.\n";
    s.options = {
        {"data", "FILE", "the data file, read as the palette reads it", ValueKind::kDataFile},
        {"record", "N", "the record to start from, counted from 1 (default 1)", ValueKind::kNumber,
         1, kMaxRecordNumber},
        {"keep-empty-lines", nullptr, "keep paragraphs that the merge leaves empty"},
        {"rules", "PROJECT",
         "also fill placeholders from the rules of the project's front layout (its character "
         "style sheets apply too)",
         ValueKind::kProject},
    };
    s.ok = "the filled text was printed";
    s.failed =
        "the data file or the project is missing, unreadable or without the\n"
        "     record";
    return s;
  }();
  return spec;
}

const CommandSpec& listMergeSpec() {
  static const CommandSpec spec = [] {
    CommandSpec s;
    s.name = "list-merge";
    s.synopsis = "PROJECT --box ID [--data FILE] [--yes]";
    s.description =
        "The list merge of the palette's text-box mode: the text of the text box ID is\n"
        "the template; it is filled once per record and the copies, one after another,\n"
        "replace the box's text (and flow through its chain). Picture boxes anchored in\n"
        "the text are filled from their column, record by record. The project is saved.\n";
    s.options = {
        {"box", "ID", "the text box (ids as 'brevora info' lists them)", ValueKind::kNumber, 1,
         kMaxBoxId},
        {"data", "FILE",
         "the data file; it becomes the box's data file. Without it the box's own data file is "
         "used",
         ValueKind::kDataFile},
        {"yes", nullptr,
         "answer yes when asked whether to merge a layout that is itself the result of a run"},
    };
    s.positional = ValueKind::kProject;
    s.minPositional = s.maxPositional = 1;
    s.ok = "the records were merged and the project saved";
    s.failed =
        "the project or the data file is missing, unreadable or refused, the\n"
        "     box is no text box, or the project cannot be saved";
    return s;
  }();
  return spec;
}

const CommandSpec& insertSpec() {
  static const CommandSpec spec = [] {
    CommandSpec s;
    s.name = "insert";
    s.synopsis = "PROJECT --box ID --column NAME [--with-space] [--at POS]";
    s.description =
        "Types the placeholder <<NAME>> into the text box ID with a double click on the\n"
        "row NAME of the palette's table, and saves the project. The table lists the\n"
        "columns of the layout's data file and the layout's rules. A box without a\n"
        "frame number gets frame number 1.\n";
    s.options = {
        {"box", "ID", "the text box", ValueKind::kNumber, 1, kMaxBoxId},
        {"column", "NAME", "the column (or rule) name", ValueKind::kText},
        {"with-space", nullptr, "insert <<NAME >>: a space follows the value when it is not empty"},
        {"at", "POS",
         "the position in the box's text (characters from 0); default the end of the text",
         ValueKind::kNumber, 0, kMaxStoryPosition},
    };
    s.positional = ValueKind::kProject;
    s.minPositional = s.maxPositional = 1;
    s.ok = "the placeholder was inserted and the project saved";
    s.failed =
        "the project is missing, unreadable or cannot be saved, the box is no\n"
        "     text box, or the position lies outside its text or inside a character";
    return s;
  }();
  return spec;
}

const CommandSpec& tagSpec() {
  static const CommandSpec spec = [] {
    CommandSpec s;
    s.name = "tag";
    s.synopsis = "PROJECT --boxes ID,ID,... --column NAME [--data FILE]";
    s.description =
        "Tags the given boxes with a column, as a double click on the column's row of\n"
        "the palette's table does while they are selected, and saves the project:\n"
        "picture boxes take the column (their picture file), and so do boxes without\n"
        "content when the column starts with \"BG\" (background colour). Text boxes are\n"
        "left alone. A tagged box without a frame number gets frame number 1. The\n"
        "column must be one the table lists (a column of the data, or a rule).\n";
    s.options = {
        {"boxes", "ID,ID,...", "the boxes, selected together", ValueKind::kText},
        {"column", "NAME", "the column name", ValueKind::kText},
        {"data", "FILE",
         "the data file, chosen with the palette's choose button; it becomes the layout's data "
         "file",
         ValueKind::kDataFile},
    };
    s.positional = ValueKind::kProject;
    s.minPositional = s.maxPositional = 1;
    s.ok = "at least one box was tagged and the project saved";
    s.failed =
        "the project or the data is missing, unreadable or cannot be saved, a\n"
        "     box does not exist, the palette's table has no such column, or no box\n"
        "     was tagged";
    return s;
  }();
  return spec;
}

namespace {

// Why a column name cannot go into a placeholder or a box's tag: "<<" and
// ">>" would open or close a placeholder inside it, and a placeholder never
// spans a line. Empty when the name is fine.
std::string columnNameProblem(const std::string& column) {
  const std::string shown = "--column '" + displayPath(column) + "' ";
  if (column.find(">>") != std::string::npos)
    return shown + "holds \">>\", which ends a placeholder";
  if (column.find("<<") != std::string::npos)
    return shown + "holds \"<<\", which starts a placeholder";
  if (column.find_first_of("\r\n") != std::string::npos) return shown + "holds a line break";
  return {};
}

// The rules that failed in a merge, one line each (and one for each rule
// that was stopped) on standard error. The merge goes on: the failed
// records have the rule's fallback.
void printRuleReport(const char* command, const RuleReport& report) {
  for (const std::string& line : reportLines(report))
    std::fprintf(stderr, "brevora %s: %s\n", command, displayPath(line).c_str());
}

// A box of the front layout by its id, or null.
boxid boxWithId(DocRef doc, long long id) {
  if (id <= 0 || id > kMaxBoxId) return nullptr;
  return xt::boxWithLocalId(doc, static_cast<std::int32_t>(id));
}

// The template: UTF-8 (an initial byte-order mark dropped, invalid bytes
// replaced), each line feed (or CR LF) a paragraph return.
std::u16string templateFromInput(std::string input) {
  if (input.compare(0, 3, "\xEF\xBB\xBF") == 0) input.erase(0, 3);
  std::string text;
  text.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n') continue;
    text.push_back(input[i] == '\n' ? '\r' : input[i]);
  }
  return utf16FromUTF8(text);
}

// Messages of merge-text, which opens no project unless --rules is given.
class TerminalMessages {
 public:
  TerminalMessages() {
    if (!hasStringTable()) setupStrings(kLanguageFromSystem);
    previous_ = setMessageSink([](const Alert& alert) {
      std::fprintf(stderr, "brevora merge-text: %s\n", alert.message.c_str());
      if (!alert.informative.empty()) std::fprintf(stderr, "  %s\n", alert.informative.c_str());
      return alert.alternateButton.empty() ? kAlertDefault : kAlertAlternate;
    });
  }
  ~TerminalMessages() { setMessageSink(previous_); }
  TerminalMessages(const TerminalMessages&) = delete;
  TerminalMessages& operator=(const TerminalMessages&) = delete;

 private:
  MessageSink previous_;
};

}  // namespace

// ---------------------------------------------------------------------------

int cmdMergeText(int argc, char** argv) {
  constexpr const char* kName = "merge-text";
  const CommandSpec& spec = mergeTextSpec();
  Args args(spec, argc, argv);
  if (args.helpWanted()) return printHelp(spec);
  const long long record = args.number("record").value_or(1);
  if (auto why = args.problem(spec); !why.empty()) return usageError(kName, why);
  const std::optional<std::string> dataPath = args.value("data");
  if (!dataPath || dataPath->empty()) return usageError(kName, "--data FILE is required");

  std::unique_ptr<HostSession> session;
  std::optional<TerminalMessages> messages;
  if (auto project = args.value("rules")) {
    session = HostSession::open(*project, kName);
    if (!session) return kExitFailed;
  } else {
    messages.emplace();
  }

  std::unique_ptr<MyTabData> data = loadTabData(*dataPath);
  if (!data) return kExitFailed;
  if (record > data->numberOfRows()) {
    std::fprintf(stderr, "brevora %s: record %lld is outside the data (%s)\n", kName, record,
                 plural(data->numberOfRows(), "record").c_str());
    return kExitFailed;
  }

  const std::string input((std::istreambuf_iterator<char>(std::cin)),
                          std::istreambuf_iterator<char>());

  // The rules and style sheets come from the project's front layout; the
  // text is filled in a scratch layout of its own.
  const DocRef rulesDoc = session ? session->doc() : kNoDocRef;
  const ProjectRef scratch = xt::newProject();
  DocRef doc =
      xt::layoutsOfProject(scratch).empty() ? kNoDocRef : xt::layoutsOfProject(scratch).front();
  const std::vector<Rule> rules = session ? rulesForDoc(rulesDoc) : std::vector<Rule>{};
  RuleReport report;
  setupTextModel(session ? rulesDoc : doc, *data, rules, &report);
  printRuleReport(kName, report);

  xt::StoryRef story = createStory(doc);
  if (!story) {
    std::fprintf(stderr, "brevora %s: the host could not create a story\n", kName);
    xt::closeProject(scratch);
    return kExitFailed;
  }
  xt::insertStoryChars(story, 0, templateFromInput(input));
  processTextModel(story, data->rows(), record - 1, !args.has("keep-empty-lines"));
  std::string out = utf8FromUTF16(xt::storyText(story));
  for (char& c : out)
    if (c == '\r') c = '\n';
  out.push_back('\n');
  deleteStory(story);
  xt::closeProject(scratch);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return kExitOk;
}

// ---------------------------------------------------------------------------

int cmdListMerge(int argc, char** argv) {
  constexpr const char* kName = "list-merge";
  const CommandSpec& spec = listMergeSpec();
  Args args(spec, argc, argv);
  if (args.helpWanted()) return printHelp(spec);
  const std::optional<long long> boxId = args.number("box");
  if (auto why = args.problem(spec); !why.empty()) return usageError(kName, why);
  if (!boxId) return usageError(kName, "--box ID is required");

  auto session = HostSession::open(args.positional()[0], kName);
  if (!session) return kExitFailed;
  session->answerQuestions(args.has("yes"));
  DocRef doc = frontDocRef();
  if (doc == kNoDocRef) {
    msgBox("noDocOpen");
    return kExitFailed;
  }
  boxid box = boxWithId(doc, *boxId);
  if (!box) {
    session->error("no box with id " + std::to_string(*boxId));
    return kExitFailed;
  }
  xtSetCurBox(box);
  if (!isTextFrame(xtGetCurBox())) {
    msgBox("noTextFrame");
    return kExitFailed;
  }

  // The palette in text-box mode with the box current: a chosen file
  // becomes the box's data file (the choose button) once it gives records;
  // otherwise the palette reads the box's own. Then the action button.
  Palette palette(kName, nullptr);
  if (!palette.ok()) return kExitFailed;
  BrevoraPanelController& c = palette.controller();
  const int stored = modeForDoc(doc);
  if (stored != 1) {
    palette.events().chooseItem(kModeTag, 1);
    palette.send();
    palette.tick();
  }
  if (auto chosen = args.value("data"); chosen && !chooseDataFile(palette, *session, *chosen))
    return kExitFailed;
  const bool merged = palette.click(kActionTag);
  printRuleReport(kName, c.lastRuleReport());
  if (stored != 1) {
    // Back to the layout's own mode, as it was.
    palette.events().chooseItem(kModeTag, stored);
    palette.send();
  }
  if (!merged) return kExitFailed;
  const std::int64_t records = c.tabData() ? c.tabData()->numberOfRows() : 0;
  if (!session->save()) return kExitFailed;
  reportOutputProblems(kName, doc, false);
  std::printf("merged %s into box #%lld\n", plural(records, "record").c_str(), *boxId);
  return kExitOk;
}

namespace {

// The row of the palette's table that shows the column (or rule) name, as a
// person finds it to double-click it; -1 with a message naming the rows the
// table has when none does. The "-" row between columns and rules counts
// only as a rule's name.
long tableRow(const char* command, BrevoraPanelController& c, const std::string& column) {
  std::string listed;
  const long rows = c.tableView() ? c.tableView()->numberOfRows() : 0;
  for (long r = 0; r < rows; ++r) {
    const std::string text = c.placeHolderForRow(r);
    const bool separator = text == "-" && !c.ruleForRow(r);
    if (text == column && !separator) return r;
    if (!separator && !text.empty()) listed += (listed.empty() ? "" : ", ") + displayPath(text);
  }
  failure(command, "the palette's table has no row " + displayPath(column) +
                       " (it lists the layout's data columns and its rules: " +
                       (listed.empty() ? std::string("none") : listed) + ")");
  return -1;
}

}  // namespace

// ---------------------------------------------------------------------------

int cmdInsert(int argc, char** argv) {
  constexpr const char* kName = "insert";
  const CommandSpec& spec = insertSpec();
  Args args(spec, argc, argv);
  if (args.helpWanted()) return printHelp(spec);
  const std::optional<long long> boxId = args.number("box");
  const std::optional<long long> at = args.number("at");
  if (auto why = args.problem(spec); !why.empty()) return usageError(kName, why);
  const std::string column = args.value("column", "");
  if (!boxId) return usageError(kName, "--box ID is required");
  if (column.empty()) return usageError(kName, "--column needs a column name");
  if (auto why = columnNameProblem(column); !why.empty()) return usageError(kName, why);

  auto session = HostSession::open(args.positional()[0], kName);
  if (!session) return kExitFailed;
  DocRef doc = frontDocRef();
  boxid box = boxWithId(doc, *boxId);
  if (!box) {
    session->error("no box with id " + std::to_string(*boxId));
    return kExitFailed;
  }
  xtSetCurBox(box);
  if (!isTextFrame(xtGetCurBox())) {
    msgBox("noTextFrame");
    return kExitFailed;
  }
  xt::StoryRef story = storyForFrame(box);
  const std::int32_t length = getStoryLen(story);
  if (at && *at > length) {
    session->error("position " + std::to_string(*at) + " is outside the box's text (0 to " +
                   std::to_string(length) + ")");
    return kExitFailed;
  }
  // Positions count UTF-16 units: one between the two halves of a character
  // outside the Basic Multilingual Plane would split it.
  if (at && *at > 0 && *at < length) {
    const std::u16string text = xt::storyText(story);
    const auto i = static_cast<std::size_t>(*at);
    if (i < text.size() && text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF && text[i] >= 0xDC00 &&
        text[i] <= 0xDFFF) {
      session->error("position " + std::to_string(*at) +
                     " lies inside a character (a surrogate pair); use " + std::to_string(*at - 1) +
                     " or " + std::to_string(*at + 1));
      return kExitFailed;
    }
  }
  const auto pos = static_cast<std::int32_t>(at.value_or(length));
  xt::setStorySelection(story, pos, pos);

  // A double click on the column's row of the palette's table, with Option
  // held for the space.
  Palette palette(kName, nullptr);
  if (!palette.ok()) return kExitFailed;
  BrevoraPanelController& c = palette.controller();
  const long row = tableRow(kName, c, column);
  if (row < 0) return kExitFailed;
  if (args.has("with-space")) palette.events().holdOption();
  palette.events().doubleClickRow(kTableTag, row).releaseKeys();
  palette.send();
  if (!session->save()) return kExitFailed;
  std::printf("inserted <<%s%s>> into box #%lld at %d\n", column.c_str(),
              args.has("with-space") ? " " : "", *boxId, pos);
  return kExitOk;
}

// ---------------------------------------------------------------------------

int cmdTag(int argc, char** argv) {
  constexpr const char* kName = "tag";
  const CommandSpec& spec = tagSpec();
  Args args(spec, argc, argv);
  if (args.helpWanted()) return printHelp(spec);
  if (auto why = args.problem(spec); !why.empty()) return usageError(kName, why);
  const std::string column = args.value("column", "");
  if (column.empty()) return usageError(kName, "--column needs a column name");
  if (auto why = columnNameProblem(column); !why.empty()) return usageError(kName, why);
  std::vector<long long> ids;
  {
    const std::string list = args.value("boxes", "");
    if (list.empty()) return usageError(kName, "--boxes needs box ids separated by commas");
    for (std::size_t start = 0; start <= list.size();) {
      std::size_t end = list.find(',', start);
      if (end == std::string::npos) end = list.size();
      std::string why;
      const auto id = parseNumber(std::string_view(list).substr(start, end - start), 1, kMaxBoxId,
                                  "each id of --boxes", &why);
      if (!id) return usageError(kName, why);
      ids.push_back(*id);
      start = end + 1;
    }
  }

  auto session = HostSession::open(args.positional()[0], kName);
  if (!session) return kExitFailed;
  DocRef doc = frontDocRef();
  std::vector<boxid> boxes;
  for (long long id : ids) {
    boxid box = boxWithId(doc, id);
    if (!box) {
      session->error("no box with id " + std::to_string(id));
      return kExitFailed;
    }
    boxes.push_back(box);
  }
  // The boxes are selected with one that is not a text box current: with a
  // text box current a double click on the table types the placeholder into
  // its text instead.
  std::vector<boxid> selection = boxes;
  std::stable_partition(selection.begin(), selection.end(),
                        [](boxid box) { return !isTextFrame(box); });
  if (xt::selectBoxes(selection) != xt::kNoErr) {
    session->error("the boxes cannot be selected together");
    return kExitFailed;
  }

  // The palette loads the layout's data (or --data, chosen with the choose
  // button); a double click on the column's row of its table tags the
  // selected boxes.
  Palette palette(kName);
  if (!palette.ok()) return kExitFailed;
  BrevoraPanelController& c = palette.controller();
  if (auto chosen = args.value("data"); chosen && !chooseDataFile(palette, *session, *chosen))
    return kExitFailed;
  const long row = tableRow(kName, c, column);
  if (row < 0) return kExitFailed;

  // What each box held before, so that only a real change counts as tagged.
  std::vector<std::pair<std::string, int>> before;
  for (boxid box : boxes) before.emplace_back(colNameForFrame(box), frameNumberForFrame(box));
  if (!isTextFrame(xtGetCurBox())) {
    palette.events().doubleClickRow(kTableTag, row);
    palette.send();
  }

  std::vector<std::string> lines;
  int tagged = 0;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const std::int16_t kind = xt::boxContentKind(boxes[i]);
    const bool takes = colNameForFrame(boxes[i]) == column &&
                       (kind == xt::kContentPicture || kind == xt::kContentNone);
    const bool changed =
        before[i] != std::make_pair(colNameForFrame(boxes[i]), frameNumberForFrame(boxes[i]));
    std::string line = "box #" + std::to_string(ids[i]) + ": ";
    if (takes && changed) {
      ++tagged;
      line += "tagged with column " + displayPath(column) + ", frame number " +
              std::to_string(frameNumberForFrame(boxes[i]));
    } else if (takes) {
      line += "unchanged (already tagged with column " + displayPath(column) + ")";
    } else {
      line += std::string("left alone (") +
              (kind == xt::kContentText   ? "a text box takes placeholders: brevora insert"
               : kind == xt::kContentNone ? "boxes without content take BG columns only"
                                          : "not a picture box") +
              ")";
    }
    lines.push_back(std::move(line));
  }
  if (tagged == 0) {
    for (const std::string& line : lines) session->error(line);
    session->error("no box changed; the project is left as it was");
    return kExitFailed;
  }
  if (!session->save()) return kExitFailed;
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  return kExitOk;
}

}  // namespace app
