// The commands that are the palette itself: its state after the document
// check (palette), choosing a data file (data use), taking data from the
// clipboard (data paste) and the path list (path-list). Each shows the
// palette and does what a person there does: clicks its buttons, chooses
// its menu items, answers its open panels.

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "Args.h"
#include "Commands.h"
#include "HostSession.h"
#include "Json.h"
#include "LayoutData.h"
#include "Palette.h"
#include "appkit/Application.h"
#include "meta/Metadata.h"
#include "support/Localization.h"
#include "support/Paths.h"
#include "xt/XT.h"

namespace app {

namespace {

// The palette's controls, by tag (resources/layouts/Panel.xml).
constexpr int kChooseTag = 13;
constexpr int kClipboardTag = 14;
// The header field of the path list's accessory view (PathList.xml).
constexpr int kPathListHeaderTag = 3;

// Makes the path independent of the current folder: from /work/p, ../data/a.csv becomes
// /work/data/a.csv. The dots are resolved in the text alone, without following symbolic links. If
// the current folder cannot be found out, the path comes back unchanged.
std::string absolute(const std::string& path) {
  std::error_code ec;
  const auto p = std::filesystem::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

// Makes the box with the id the host's current box, as a click on it does.
// False after a message when there is none.
bool selectBox(HostSession& session, std::optional<long long> id) {
  // Without --box the current box stays as the host has it, and that counts as success.
  if (!id) return true;
  // The cast relies on the callers, which both limit the id to the range from 1 to kMaxBoxId
  // before they get here.
  boxid box = xt::boxWithLocalId(session.doc(), static_cast<std::int32_t>(*id));
  if (!box) {
    session.error("no box with id " + std::to_string(*id));
    return false;
  }
  xtSetCurBox(box);
  return true;
}

std::string jsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + jsonString(items[i]);
  return out + "]";
}

}  // namespace

const CommandSpec& paletteSpec() {
  static const CommandSpec spec = [] {
    CommandSpec s;
    s.name = "palette";
    s.synopsis = "PROJECT [--box ID] [--json]";
    s.description =
        "Opens the project, shows the palette and lets it check the front layout (and\n"
        "the current box) as it does every half second, then prints what it shows: the\n"
        "mode, the data source with its sheet and sheets, the rows of its table (the\n"
        "columns, a \"-\" row and the rules) and the items of its menu with their\n"
        "enabled state. Nothing is saved.\n";
    s.options = {
        {"box", "ID", "make that box the current box first (text-box mode reads its data)",
         ValueKind::kNumber, 1, kMaxBoxId},
        {"json", nullptr,
         "print one JSON object: {\"mode\", \"dataSource\", \"sheet\", \"sheets\", \"rows\", "
         "\"menu\": [{\"title\", \"enabled\"}]}"},
    };
    s.positional = ValueKind::kProject;
    s.minPositional = s.maxPositional = 1;
    s.ok = "the palette's state was printed";
    s.failed = "the project cannot be read or the box does not exist";
    return s;
  }();
  return spec;
}

// Only reads: the project is opened, the palette shown, and its controller asked for the table,
// rows and menu. All values are collected before the output form is chosen, so the JSON and the
// plain text describe the same state.
int cmdPalette(int argc, char** argv) {
  constexpr const char* kName = "palette";
  const CommandSpec& spec = paletteSpec();
  Args args(spec, argc, argv);
  if (args.helpWanted()) return printHelp(spec);
  const std::optional<long long> boxId = args.number("box");
  if (auto why = args.problem(spec); !why.empty()) return usageError(kName, why);
  auto session = HostSession::open(args.positional()[0], kName);
  // The box has to be current before the palette is created, because the palette's check reads the
  // current box. selectBox() has given its own message when it returns false.
  if (!session || !selectBox(*session, boxId)) return kExitFailed;
  Palette palette(kName);
  if (!palette.ok()) return kExitFailed;
  BrevoraPanelController& c = palette.controller();

  // No table and a table without a path are kept apart: in JSON the first gives null for
  // dataSource, the second an empty string. The path is copied with a fallback because both
  // pointers may be null.
  const MyTabData* data = c.tabData();
  const std::string path = data && data->path() ? *data->path() : std::string();
  const std::string sheet = data && data->sheet() ? *data->sheet() : std::string();
  const std::vector<std::string> sheets =
      data && data->sheets() ? *data->sheets() : std::vector<std::string>();
  std::vector<std::string> rows;
  if (c.tableView())
    for (long r = 0; r < c.tableView()->numberOfRows(); ++r) rows.push_back(c.placeHolderForRow(r));
  appkit::Menu* menu = c.menuWithIdentifier(BrevoraPanelController::paletteIdentifier());
  // Brings the items' enabled state up to date before it is read below, as a menu does when it
  // opens.
  menu->update();
  const char* mode = c.mode() ? "text box" : "document";

  if (args.has("json")) {
    std::string out = "{\"mode\": " + jsonString(mode) +
                      ", \"dataSource\": " + (data ? jsonString(path) : "null") +
                      ", \"sheet\": " + (data && data->sheet() ? jsonString(sheet) : "null") +
                      // null for a source that is no workbook, as data show has it
                      ", \"sheets\": " + (data && data->sheets() ? jsonList(sheets) : "null") +
                      ", \"rows\": " + jsonList(rows) + ", \"menu\": [";
    // Separators are skipped, so an index could not tell where a comma belongs; `first` is cleared
    // only once an item has been written.
    bool first = true;
    for (const auto& item : menu->items()) {
      if (item->isSeparatorItem()) continue;
      out += std::string(first ? "" : ", ") + "{\"title\": " + jsonString(item->title()) +
             ", \"enabled\": " + (item->isEnabled() ? "true" : "false") + "}";
      first = false;
    }
    std::printf("%s]}\n", out.c_str());
    return kExitOk;
  }
  std::printf("mode: %s\n", mode);
  std::printf("data source: %s\n", data ? displayPath(path).c_str() : "(none)");
  // The sheet lines appear only for a source that has sheets; the JSON form keeps its keys and
  // writes null instead.
  if (!sheets.empty()) {
    std::printf("sheet: %s\nsheets:", sheet.c_str());
    for (const auto& s : sheets) std::printf(" %s", s.c_str());
    std::printf("\n");
  }
  std::printf("rows:\n");
  for (const auto& r : rows) std::printf("  %s\n", r.c_str());
  std::printf("menu:\n");
  for (const auto& item : menu->items())
    if (!item->isSeparatorItem())
      std::printf("  %s%s\n", item->title().c_str(), item->isEnabled() ? "" : " (disabled)");
  return kExitOk;
}

namespace {

// The two data commands have no CommandSpec, so their help is written by hand. A new option has to
// be added to this text and to `known` in takeData(), which refuses names that are not in that
// set.
constexpr const char* kDataUseUsage =
    "usage: brevora data use PROJECT FILE [--box ID] [--encoding NAME]\n"
    "\n"
    "The palette's choose button: FILE is chosen in its open panel and becomes the\n"
    "data source of the front layout (document mode) or, in text-box mode, of the\n"
    "current text box given by --box. The project is saved, atomically.\n"
    "\n"
    "options:\n"
    "  --box ID   make that text box the current box first\n"
    "  --encoding NAME  read FILE, delimited text, in that encoding (UTF-8,\n"
    "             UTF-16LE, UTF-16BE, Windows-1252, Mac OS Roman, ISO-8859-1), not\n"
    "             the guessed one; stored with its path for later runs\n";

constexpr const char* kDataPasteUsage =
    "usage: brevora data paste PROJECT [--box ID] < TEXT\n"
    "\n"
    "The palette's clipboard button, with standard input as the clipboard's text\n"
    "(tab-separated, as a spreadsheet copies cells). The text is written to the\n"
    "file NAME.clipboard.txt beside the project NAME.qxp (NAME.box7.clipboard.txt\n"
    "for --box 7; readable by its owner only), which becomes the data source as\n"
    "with 'data use'. The project is saved, atomically.\n"
    "\n"
    "options:\n"
    "  --box ID   make that text box the current box first\n";

// data use and data paste: after the palette's button, the source it
// stored; saved when it took the data.
int takeData(const char* name, int argc, char** argv, bool paste) {
  // Both commands run the same course: check the arguments, open the project, select the box, show
  // the palette, press its button, confirm that the table changed, and save last. Each failure
  // before the save returns without writing the project file.
  Args args(argc, argv, {});
  if (args.helpWanted())
    return printHelp(paste ? kDataPasteUsage : kDataUseUsage,
                     "the data source was stored and the project saved",
                     "the project cannot be read or saved, no records came, or the palette\n"
                     "     refused (no text box in text-box mode)");
  const std::optional<long long> boxId = args.number("box", 1, kMaxBoxId);
  std::set<std::string> known{"box"};
  if (!paste) known.insert("encoding");
  // data paste takes PROJECT alone and data use takes PROJECT and FILE, so the file can be read
  // from positional()[1] below without a size check.
  if (auto why = args.problem(known, paste ? 1 : 2, paste ? 1 : 2); !why.empty())
    return usageError(name, why);
  if (auto why = encodingOptionProblem(args); !why.empty()) return usageError(name, why);
  std::string file;
  if (!paste) {
    file = args.positional()[1];
    if (std::string why = inputFileProblem(file); !why.empty()) return failure(name, why);
    // The absolute form is needed twice: the stored path must still be right when a later command
    // runs in another folder, and it is compared with `file` after the click.
    file = absolute(file);
  }
  auto session = HostSession::open(args.positional()[0], name);
  if (!session || !selectBox(*session, boxId)) return kExitFailed;
  // The clipboard has to hold the text before the button is clicked, since the button takes its
  // data from there.
  if (paste && !appkit::Pasteboard::general().readFromStream(stdin))
    return failure(name, "standard input cannot be read");
  Palette palette(name);
  if (!palette.ok()) return kExitFailed;
  BrevoraPanelController& c = palette.controller();
  // The button took the data when the palette shows a new table.
  const MyTabData* before = c.tabData();
  if (paste) {
    // The command ends at once, and its private temporary folder with it:
    // the pasted text is kept beside the project, so that the source it
    // stores is still there for the next command.
    c.setClipboardPlace(BrevoraPanelController::ClipboardPlace::kBesideProject);
    palette.click(kClipboardTag);
  } else {
    // The answer is handed over before the click, so that it is ready when the button opens its
    // panel.
    palette.events().chooseFiles({file});
    palette.click(kChooseTag);
  }
  const MyTabData* data = c.tabData();
  const std::optional<std::string> stored = c.dataPathForMode();
  // (data may be read again below, in the encoding --encoding names)
  if (!data || data == before || !data->path() || !stored || *stored != *data->path() ||
      (!paste && *stored != file))
    return kExitFailed;
  // Only data use gets here: for data paste, --encoding is not in `known` and was refused above.
  if (auto encoding = encodingOption(args)) {
    // Read again in the named encoding, which is stored beside the path.
    DataSourceChoice choice;
    choice.encoding = encoding;
    // Mode 0 is document mode, where the source belongs to the layout and no box is passed;
    // otherwise it belongs to the current box.
    const boxid box = modeForDoc(session->doc()) != 0 ? xtGetCurBox() : nullptr;
    const DataSourceResult result = useDataSource(session->doc(), box, palette, choice);
    if (!acceptDataSource(name, result, choice, palette)) return kExitFailed;
    // Reading again can replace the table, so the pointer is fetched anew; the counts printed
    // below must come from the table in the chosen encoding.
    data = palette.table();
  }
  // The only save, reached after the source was taken and, where asked for, read again in its
  // encoding. The line with the counts is printed only once the save has succeeded.
  if (!session->save()) return kExitFailed;
  std::printf("%s: %lld records, %zu columns\n", displayPath(*stored).c_str(),
              static_cast<long long>(data->numberOfRows()), data->keys().size());
  return kExitOk;
}

}  // namespace

int cmdDataUse(int argc, char** argv) { return takeData("data use", argc, argv, false); }
int cmdDataPaste(int argc, char** argv) { return takeData("data paste", argc, argv, true); }

const CommandSpec& pathListSpec() {
  static const CommandSpec spec = [] {
    CommandSpec s;
    s.name = "path-list";
    s.synopsis = "[--header TEXT] [--lf] PATH...";
    s.description =
        "The palette's path list command: the PATHs are chosen in its open panel; a\n"
        "folder stands for the files directly inside it. Files whose name starts with\n"
        "\".\" and files with the extension db are left out; the paths are sorted as the\n"
        "desktop's file lists sort them. The list the palette puts on the clipboard is\n"
        "printed on standard output: lines joined with CR (carriage return), as the\n"
        "clipboard holds them, with no line end after the last.\n";
    s.options = {
        {"header", "TEXT", "typed into the header field: the list's first line", ValueKind::kText},
        {"lf", nullptr, "end every line with LF instead, for a terminal"},
    };
    s.positional = ValueKind::kFile;
    s.minPositional = 1;
    // The largest value of the type, which means no upper limit on the number of PATHs; at least
    // one is required.
    s.maxPositional = static_cast<std::size_t>(-1);
    s.ok = "the list was printed";
    s.failed = "a path does not exist (the open panel was cancelled)";
    return s;
  }();
  return spec;
}

int cmdPathList(int argc, char** argv) {
  constexpr const char* kName = "path-list";
  const CommandSpec& spec = pathListSpec();
  Args args(spec, argc, argv);
  if (args.helpWanted()) return printHelp(spec);
  if (auto why = args.problem(spec); !why.empty()) return usageError(kName, why);
  std::vector<std::string> paths;
  for (const auto& p : args.positional()) {
    // One missing path ends the command before the palette is shown, so no list is made from the
    // remaining ones.
    if (!pathExists(p)) return failure(kName, displayPath(p) + ": no such file or folder");
    paths.push_back(absolute(p));
  }
  // This command opens no project, so it sets up the strings itself when none are loaded, before
  // the palette and its menu need them.
  if (!hasStringTable()) setupStrings(kLanguageFromSystem);
  Palette palette(kName);
  if (!palette.ok()) return kExitFailed;
  appkit::Pasteboard& pb = appkit::Pasteboard::general();
  // Read before the menu item is chosen: a count that has not moved afterwards shows that no list
  // was put on the clipboard, even if older text is still there.
  const long before = pb.changeCount();
  // The header and the files are both handed over before the menu item is chosen, because choosing
  // it runs the whole path list command.
  if (auto header = args.value("header")) palette.events().setText(kPathListHeaderTag, *header);
  palette.events().chooseFiles(paths);
  palette.chooseMenuItem("pathList…");
  if (pb.changeCount() == before || !pb.string()) return failure(kName, "no list was made");
  std::string text = *pb.string();
  // The clipboard's text has CR between lines and nothing after the last, so a CR b becomes a LF b
  // LF. An empty list stays empty and does not turn into a blank line.
  if (args.has("lf")) {
    for (char& ch : text)
      if (ch == '\r') ch = '\n';
    if (!text.empty()) text += '\n';
  }
  // Written by length, so the text goes out exactly as it is and no line end is added.
  std::fwrite(text.data(), 1, text.size(), stdout);
  return kExitOk;
}

}  // namespace app
