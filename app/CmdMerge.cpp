// The merge commands:
//   brevora merge-text --data FILE [--record N] [--keep-empty-lines] [--rules PROJECT]
//   brevora list-merge PROJECT --box ID [--data FILE] [--yes]
//   brevora insert PROJECT --box ID --column NAME [--with-space] [--at POS]
//   brevora tag PROJECT --boxes ID,ID,... --column NAME
//
// merge-text fills a template read from standard input in a detached story
// of a scratch layout, as a run fills a merge box. The other three act on a
// project as a person at the palette does: the list merge of text-box mode,
// a click on a column while a text box is selected, and a click on a column
// while picture (or empty) boxes are selected. They save the project.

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
#include "data/MyTabData.h"
#include "host/Adapter.h"
#include "merge/MyTextModel.h"
#include "merge/StoryMerge.h"
#include "meta/Metadata.h"
#include "rules/Rule.h"
#include "support/Localization.h"
#include "support/Strings.h"

namespace app {

namespace {

constexpr const char* kMergeTextUsage =
    "usage: brevora merge-text --data FILE [--record N] [--keep-empty-lines] [--rules PROJECT]\n"
    "\n"
    "Fills the template read from standard input (UTF-8; each line is a paragraph)\n"
    "with record N of the data file and prints the result, one line per paragraph.\n"
    "Placeholders are written <<Column>>; see docs/placeholders.md.\n"
    "\n"
    "options:\n"
    "  --data FILE          the data file, read as the palette reads it\n"
    "  --record N           the record to start from, counted from 1 (default 1)\n"
    "  --keep-empty-lines   keep paragraphs that the merge leaves empty\n"
    "  --rules PROJECT      also fill placeholders from the rules of the project's\n"
    "                       front layout (its character style sheets apply too)\n";

constexpr const char* kListMergeUsage =
    "usage: brevora list-merge PROJECT --box ID [--data FILE] [--yes]\n"
    "\n"
    "The list merge of the palette's text-box mode: the text of the text box ID is\n"
    "the template; it is filled once per record and the copies, one after another,\n"
    "replace the box's text (and flow through its chain). Picture boxes anchored in\n"
    "the text are filled from their column, record by record. The project is saved.\n"
    "\n"
    "options:\n"
    "  --box ID     the text box (ids as 'brevora info' lists them)\n"
    "  --data FILE  the data file; it becomes the box's data file. Without it the\n"
    "               box's own data file is used\n"
    "  --yes        answer yes when asked whether to merge a layout that is itself\n"
    "               the result of a run\n";

constexpr const char* kInsertUsage =
    "usage: brevora insert PROJECT --box ID --column NAME [--with-space] [--at POS]\n"
    "\n"
    "Types the placeholder <<NAME>> into the text box ID, as a click on the column\n"
    "in the palette does, and saves the project. A box without a frame number\n"
    "gets frame number 1.\n"
    "\n"
    "options:\n"
    "  --box ID       the text box\n"
    "  --column NAME  the column (or rule) name\n"
    "  --with-space   insert <<NAME >>: a space follows the value when it is not empty\n"
    "  --at POS       the position in the box's text (characters from 0); default\n"
    "                 the end of the text\n";

constexpr const char* kTagUsage =
    "usage: brevora tag PROJECT --boxes ID,ID,... --column NAME\n"
    "\n"
    "Tags the given boxes with a column, as a click on the column in the palette\n"
    "does while they are selected, and saves the project: picture boxes take the\n"
    "column (their picture file), and so do boxes without content when the column\n"
    "starts with \"BG\" (background colour). Text boxes are left alone. A tagged box\n"
    "without a frame number gets frame number 1.\n"
    "\n"
    "options:\n"
    "  --boxes ID,ID,...  the boxes, selected together\n"
    "  --column NAME      the column name\n";

// Checks the options; prints what is wrong and the usage. True when fine.
bool checkUsage(const char* command, const Args& args, const std::set<std::string>& known,
                std::size_t positional, const char* usage) {
  std::vector<std::string> problems;
  if (!args.error().empty()) problems.push_back(args.error());
  for (const std::string& u : args.unknown(known)) problems.push_back("unknown option --" + u);
  if (args.positional().size() != positional)
    problems.push_back(positional ? "give the project file" : "no arguments expected");
  for (const auto& p : problems) std::fprintf(stderr, "brevora %s: %s\n", command, p.c_str());
  if (problems.empty()) return true;
  std::fputs(usage, stderr);
  return false;
}

void usageError(const char* command, const std::string& message, const char* usage) {
  std::fprintf(stderr, "brevora %s: %s\n", command, message.c_str());
  std::fputs(usage, stderr);
}

// A box of the front layout by its id, or null.
boxid boxWithId(DocRef doc, long id) {
  if (id <= 0 || id > INT32_MAX) return nullptr;
  return xt::boxWithLocalId(doc, static_cast<std::int32_t>(id));
}

// Loads a data file as the palette's loader does: a column-count mismatch is
// reported and the table used all the same. Null after a message when the
// file gives no records.
std::unique_ptr<MyTabData> loadTabData(const std::string& path) {
  std::unique_ptr<MyTabData> data = MyTabData::tabDataWithFile(path, std::nullopt);
  if (data && data->numColsMismatch()) {
    data->setNumColsMismatch(false);
    msgBox("numColsMismatch", data->numberOfRows());
  }
  if (!data || data->numberOfRows() == 0) {
    msgBox("invalidDataErr");
    return nullptr;
  }
  return data;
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
  Args args(argc, argv, {"keep-empty-lines", "help"});
  if (args.has("help")) {
    std::fputs(kMergeTextUsage, stdout);
    return kExitOk;
  }
  if (!checkUsage(kName, args, {"data", "record", "keep-empty-lines", "rules"}, 0, kMergeTextUsage))
    return kExitUsage;
  const std::optional<std::string> dataPath = args.value("data");
  if (!dataPath || dataPath->empty()) {
    usageError(kName, "--data FILE is required", kMergeTextUsage);
    return kExitUsage;
  }
  bool badRecord = false;
  const long record = args.integer("record", &badRecord).value_or(1);
  if (badRecord || record < 1) {
    usageError(kName, "--record needs a record number from 1", kMergeTextUsage);
    return kExitUsage;
  }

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
    std::fprintf(stderr, "brevora %s: record %ld is outside the data (%lld records)\n", kName,
                 record, static_cast<long long>(data->numberOfRows()));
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
  setupTextModel(session ? rulesDoc : doc, *data, rules);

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
  Args args(argc, argv, {"yes", "help"});
  if (args.has("help")) {
    std::fputs(kListMergeUsage, stdout);
    return kExitOk;
  }
  if (!checkUsage(kName, args, {"box", "data", "yes"}, 1, kListMergeUsage)) return kExitUsage;
  bool badBox = false;
  const std::optional<long> boxId = args.integer("box", &badBox);
  if (!boxId || badBox) {
    usageError(kName, "--box needs a box id", kListMergeUsage);
    return kExitUsage;
  }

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

  // The data source of text-box mode: a chosen file becomes the box's data
  // file once it gives records; otherwise the box's own data file.
  std::unique_ptr<MyTabData> data;
  if (auto chosen = args.value("data")) {
    std::error_code ec;
    const std::string path = std::filesystem::absolute(*chosen, ec).lexically_normal().string();
    data = loadTabData(ec ? *chosen : path);
    if (!data) return kExitFailed;
    setDataPathForFrame(box, ec ? *chosen : path);
    setSheetForFrame(box, "");
  } else {
    const std::string path = dataPathForFrame(box);
    if (path.empty()) {
      msgBox("invalidDataSrc");
      return kExitFailed;
    }
    data = loadTabData(path);
    if (!data) return kExitFailed;
  }

  // The palette's checks before an action.
  if (!pathForDoc(doc)) {
    msgBox("fileNotSavedErr");
    return kExitFailed;
  }
  if (!stringForDoc(doc, kDocNameKey, "").value_or("").empty() && !msgBoxYesNo("processedErr"))
    return kExitFailed;

  const std::vector<Rule> rules = rulesForDoc(doc);
  setupTextModel(doc, *data, rules);
  processCurrentTextFrame(doc, *data);
  if (!session->save()) return kExitFailed;
  std::printf("merged %lld records into box #%ld\n", static_cast<long long>(data->numberOfRows()),
              *boxId);
  return kExitOk;
}

// ---------------------------------------------------------------------------

int cmdInsert(int argc, char** argv) {
  constexpr const char* kName = "insert";
  Args args(argc, argv, {"with-space", "help"});
  if (args.has("help")) {
    std::fputs(kInsertUsage, stdout);
    return kExitOk;
  }
  if (!checkUsage(kName, args, {"box", "column", "with-space", "at"}, 1, kInsertUsage))
    return kExitUsage;
  bool badBox = false, badAt = false;
  const std::optional<long> boxId = args.integer("box", &badBox);
  const std::optional<long> at = args.integer("at", &badAt);
  const std::string column = args.value("column", "");
  if (!boxId || badBox) {
    usageError(kName, "--box needs a box id", kInsertUsage);
    return kExitUsage;
  }
  if (column.empty()) {
    usageError(kName, "--column needs a column name", kInsertUsage);
    return kExitUsage;
  }
  if (badAt || (at && *at < 0)) {
    usageError(kName, "--at needs a position from 0", kInsertUsage);
    return kExitUsage;
  }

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
  const auto pos = static_cast<std::int32_t>(at.value_or(length));
  xt::setStorySelection(story, pos, pos);

  insertPlaceholder(selectedText(), column, args.has("with-space"));
  makeDocActive(doc);
  if (!session->save()) return kExitFailed;
  std::printf("inserted <<%s%s>> into box #%ld at %d\n", column.c_str(),
              args.has("with-space") ? " " : "", *boxId, pos);
  return kExitOk;
}

// ---------------------------------------------------------------------------

int cmdTag(int argc, char** argv) {
  constexpr const char* kName = "tag";
  Args args(argc, argv, {"help"});
  if (args.has("help")) {
    std::fputs(kTagUsage, stdout);
    return kExitOk;
  }
  if (!checkUsage(kName, args, {"boxes", "column"}, 1, kTagUsage)) return kExitUsage;
  const std::string column = args.value("column", "");
  if (column.empty()) {
    usageError(kName, "--column needs a column name", kTagUsage);
    return kExitUsage;
  }
  std::vector<long> ids;
  {
    const std::string list = args.value("boxes", "");
    std::size_t start = 0;
    bool bad = list.empty();
    while (!bad && start <= list.size()) {
      std::size_t end = list.find(',', start);
      if (end == std::string::npos) end = list.size();
      const std::string item = list.substr(start, end - start);
      char* stop = nullptr;
      const long id = std::strtol(item.c_str(), &stop, 10);
      if (item.empty() || *stop != '\0' || id <= 0)
        bad = true;
      else
        ids.push_back(id);
      start = end + 1;
    }
    if (bad) {
      usageError(kName, "--boxes needs box ids separated by commas", kTagUsage);
      return kExitUsage;
    }
  }

  auto session = HostSession::open(args.positional()[0], kName);
  if (!session) return kExitFailed;
  DocRef doc = frontDocRef();
  std::vector<boxid> boxes;
  for (long id : ids) {
    boxid box = boxWithId(doc, id);
    if (!box) {
      session->error("no box with id " + std::to_string(id));
      return kExitFailed;
    }
    boxes.push_back(box);
  }
  if (xt::selectBoxes(boxes) != xt::kNoErr) {
    session->error("the boxes cannot be selected together");
    return kExitFailed;
  }

  setPlaceholder(doc, column);

  int tagged = 0;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const std::int16_t kind = xt::boxContentKind(boxes[i]);
    if (colNameForFrame(boxes[i]) == column &&
        (kind == xt::kContentPicture || kind == xt::kContentNone)) {
      ++tagged;
      std::printf("box #%ld: column %s, frame number %d\n", ids[i], column.c_str(),
                  frameNumberForFrame(boxes[i]));
    } else {
      std::printf("box #%ld: left alone (%s)\n", ids[i],
                  kind == xt::kContentText   ? "a text box takes placeholders: brevora insert"
                  : kind == xt::kContentNone ? "boxes without content take BG columns only"
                                             : "not a picture box");
    }
  }
  if (tagged == 0) {
    session->error("no box was tagged");
    return kExitFailed;
  }
  if (!session->save()) return kExitFailed;
  return kExitOk;
}

}  // namespace app
