// brevora serve PROJECT [FOLDER...] [--data FILE] [--port N] [--open]: the
// palette in a browser. A local web server (127.0.0.1 only) shows the
// project's layout as it prints for any record, the data's columns, the
// boxes with their frame numbers, and the plug-in's dialogs as forms; the
// page's clicks and keys become the events a person makes, so every check
// and handler is the plug-in's own.
//
// Threads: the host, the plug-in and the project live on the main thread,
// which runs the jobs the HTTP threads (ServeHttp: connections and their
// limits; ServeRoutes: what each request asks) hand it one at a time. A job that
// opens a dialog waits there for the page (WebPerson); meanwhile the HTTP
// threads answer status requests from what was published, and refuse other
// host work as busy (503). Ctrl-C and SIGTERM are taken by a thread of
// their own: the run is cancelled, dialogs close unanswered, questions are
// refused, and the server stops; nothing is saved that an action did not
// save.

#include <httplib.h>
#include <poppler.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <pugixml.hpp>
#include <string>
#include <thread>
#include <vector>

#include "Args.h"
#include "Commands.h"
#include "Edit.h"
#include "HostSession.h"
#include "Json.h"
#include "LayoutData.h"
#include "PreviewRecord.h"
#include "ServeHttp.h"
#include "ServePictures.h"
#include "ServePreview.h"
#include "ServeQueue.h"
#include "ServeRoutes.h"
#include "ServeSafety.h"
#include "WebPerson.h"
#include "appkit/Application.h"
#include "appkit/Menu.h"
#include "base/AtomicFile.h"
#include "data/MyTabData.h"
#include "merge/PersonalizeAction.h"
#include "merge/StoryMerge.h"
#include "merge/UnfinishedFiles.h"
#include "meta/Metadata.h"
#include "plugin/BrevoraPanelController.h"
#include "rules/Rule.h"
#include "support/Desktop.h"
#include "support/FileGate.h"
#include "support/Files.h"
#include "support/Localization.h"
#include "support/Paths.h"
#include "support/Prefs.h"
#include "support/Strings.h"
#include "xt/XT.h"

namespace app {

namespace {

namespace fs = std::filesystem;

constexpr const char* kName = "serve";
// The preference holding the page editor's unit (mm, cm, in, pt).
constexpr const char* kUnitKey = "editorUnit";
// The preference holding its margin guides ("TOP,LEFT,BOTTOM,RIGHT", points).
constexpr const char* kMarginsKey = "editorMargins";

// The file types a data source can be: the child elements of MyTabData.xml.
std::vector<std::string> dataFileTypes() {
  std::vector<std::string> types;
  const auto path = pathForResource("MyTabData", "xml");
  pugi::xml_document doc;
  if (!path || !doc.load_file(path->c_str())) return types;
  for (pugi::xml_node n : doc.document_element().children())
    if (n.type() == pugi::node_element) types.emplace_back(n.name());
  return types;
}

bool hasDataFileType(const std::string& path, const std::vector<std::string>& types) {
  std::string ext = fs::path(path).extension().string();
  if (ext.empty()) return false;
  ext = ext.substr(1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return std::find(types.begin(), types.end(), ext) != types.end();
}

// What tells a file's versions apart: another file in its place, another
// size or modification time. All zero for a file that cannot be seen.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long long modified = 0;  // nanoseconds
  bool operator==(const FileStamp&) const = default;
};

FileStamp fileStamp(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, st.st_size,
          static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

// The server's state; everything but the gate lives on the main thread.
class Server : public ServeHost {
 public:
  Server(HostSession& session, AllowedFolders folders, std::string dataPath)
      : uploadFolder_(fs::path(absolutePath(session.path())).parent_path().string()),
        session_(session),
        folders_(std::move(folders)),
        dataPath_(std::move(dataPath)),
        types_(dataFileTypes()) {}

  // The plug-in's palette, shown; null when activation made none.
  void showPalette() {
    palette_ = brevoraPanelController();
    if (!palette_) return;
    // A paste is saved with the project, which outlives this process.
    palette_->setClipboardPlace(BrevoraPanelController::ClipboardPlace::kBesideProject);
    xt::setHostClock([this] { return systemSeconds() + clockOffset_; });
    palette_->show();
    tick();
  }
  void hidePalette() {
    if (palette_) xt::setHostClock({});
  }

  // The palette's view and its menu with the enabled states, as JSON; null
  // without a palette.
  std::string paletteJson() override {
    appkit::View* view = palette_ ? palette_->view() : nullptr;
    if (!view || !palette_->visible()) return "null";
    std::string controls;
    describeView(*view, 0, 0, controls);
    std::string menu;
    if (appkit::Menu* m =
            palette_->menuWithIdentifier(BrevoraPanelController::paletteIdentifier())) {
      for (const auto& item : m->items()) {
        if (item->isSeparatorItem()) continue;
        if (!menu.empty()) menu += ",";
        menu += "{\"title\":" + jsonString(item->title()) +
                ",\"enabled\":" + (palette_->validateMenuItem(*item) ? "true" : "false") + "}";
      }
    }
    // The placeholder table's context menu (the rules), for the row the
    // page right-clicks; its enabled states are the palette's at that click.
    std::string context;
    if (appkit::View* table = view->viewWithTag(kPaletteTableTag))
      if (appkit::Menu* m = table->menu()) {
        palette_->menuNeedsUpdate(*m);
        for (const auto& item : m->items()) {
          if (item->isSeparatorItem()) continue;
          context += (context.empty() ? "" : ",") + jsonString(item->title());
        }
      }
    return "{\"contextMenu\":[" + context + "],\"width\":" + jsonNumber(view->frame().width) +
           ",\"height\":" + jsonNumber(view->frame().height) + ",\"controls\":[" + controls +
           "],\"menu\":[" + menu + "]}";
  }

  // Events a person makes at the palette, sent to its view as one action;
  // the dialogs they open wait for the page.
  void paletteEvents(std::vector<appkit::Event> events, std::optional<std::string> paste) override {
    person_.begin("palette");
    const bool ran = sendToPalette(std::move(events), std::move(paste));
    reportRefusedFiles();
    person_.end(std::string("{\"action\":\"palette\",\"done\":") + (ran ? "true" : "false") + "}");
  }

  // The events at the palette's view, and what they changed: the data
  // read again, the project saved. True when the palette's button did its
  // work.
  bool sendToPalette(std::vector<appkit::Event> events, std::optional<std::string> paste) {
    bool ran = false;
    if (appkit::View* view = palette_ ? palette_->view() : nullptr) {
      if (paste) appkit::Pasteboard::general().setString(*paste);
      for (auto& e : events) person_.add(std::move(e));
      appkit::Application& app = appkit::Application::shared();
      app.processEvents(*view);
      app.runPendingTasks();
      tick();
      ran = palette_->lastActionRan();
    }
    // The palette may have chosen another data file, or pasted a new text
    // into the same one.
    const std::string stored =
        storedDataSource(session_.doc(), 0, nullptr).path.value_or(std::string());
    if (stored != dataPath_ || fileStamp(stored) != dataStamp_) {
      dataPath_ = stored;
      loadData();
    }
    if (xt::docIsChanged(session_.doc())) session_.save();
    return ran;
  }

  // The file as the palette's choose button takes it (document mode: the
  // layout's data file, saved). False when the palette refused it, after
  // its message, or there is no palette.
  bool takeDataFile(const std::string& file) {
    if (!palette_) {
      session_.error("the plug-in has no palette");
      return false;
    }
    const MyTabData* before = palette_->tabData();
    appkit::Event files{appkit::EventType::ChooseFiles, 0};
    files.paths = {file};
    // Not an action of the page: nothing is published for it.
    sendToPalette({appkit::Event{appkit::EventType::Click, kPaletteChooseTag}, files},
                  std::nullopt);
    const MyTabData* data = palette_->tabData();
    return data && data != before && data->path() && base::sameFile(*data->path(), file);
  }

  // A file named by data that the process may not read (main thread): the
  // page is told once the work that asked for it ends.
  void refusedFile(const std::string& path) {
    if (std::find(refused_.begin(), refused_.end(), path) == refused_.end())
      refused_.push_back(path);
  }

  WebPerson& person() override { return person_; }
  MainQueue& queue() { return queue_; }
  const AllowedFolders& folders() const override { return folders_; }
  bool isDataFile(const std::string& path) const override { return hasDataFileType(path, types_); }
  bool onMainThread(std::function<void()> job) override {
    try {
      queue_.call<int>([&] {
        job();
        return 0;
      });
      return true;
    } catch (const std::future_error&) {
      return false;
    }
  }
  void startOnMainThread(std::function<void()> job) override { queue_.post(std::move(job)); }
  std::string firstPagePNG(const std::string& pdfPath) override {
    return app::firstPagePNG(pdfPath);
  }

  // --- main thread ---

  void loadData() {
    dataStamp_ = fileStamp(dataPath_);
    // The data as the run chooses and loads it: the layout's own, a
    // relative path taken from the project's folder.
    LayoutDataSource source(session_.doc());
    tabData_ =
        useDataSource(session_.doc(), nullptr, source, {}).table ? source.release() : nullptr;
  }

  // What the palette shows: the layout, its data source, the columns.
  std::string stateJson() override {
    const DocRef doc = session_.doc();
    std::u16string project;
    xt::projectName(session_.project(), project);
    std::string out = "{\"project\":" + jsonString(utf8FromUTF16(project));
    out += ",\"layout\":" + jsonString(utf8FromUTF16(xt::layoutName(doc)));
    out += ",\"mode\":" + std::to_string(modeForDoc(doc));
    out += ",\"pages\":" + std::to_string(xt::pageCount(doc));
    out += ",\"pageWidth\":" + jsonNumber(xt::fromFixed(xt::pageWidth(doc)));
    out += ",\"pageHeight\":" + jsonNumber(xt::fromFixed(xt::pageHeight(doc)));
    out += ",\"data\":" + (dataPath_.empty() ? std::string("null") : jsonString(dataPath_));
    out += ",\"records\":" + std::to_string(tabData_ ? tabData_->numberOfRows() : 0);
    out += ",\"columns\":[";
    if (tabData_) {
      const auto& keys = tabData_->keys();
      for (std::size_t i = 0; i < keys.size(); ++i) out += (i ? "," : "") + jsonString(keys[i]);
    }
    out += "],\"dataFiles\":[";
    bool first = true;
    for (const std::string& folder : folders_.folders()) {
      std::error_code ec;
      std::vector<std::string> found;
      for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file(ec) && hasDataFileType(entry.path().string(), types_))
          found.push_back(entry.path().string());
      std::sort(found.begin(), found.end());
      for (const std::string& f : found) {
        out += (first ? "" : ",") + jsonString(f);
        first = false;
      }
    }
    const boxid current = xt::xtGetCurBox();
    out += "],\"selectedBox\":" +
           (current ? std::to_string(xt::boxLocalId(current)) : std::string("null"));
    out += ",\"output\":" + (output_.empty() ? std::string("null") : jsonString(output_));
    return out + "}";
  }

  // The boxes of a page: id, kind, frame number, column, OMR number and
  // bounds in points from the page's top left corner.
  std::string boxesJson(int page) override {
    const DocRef doc = session_.doc();
    const std::int16_t spread = xt::spreadOfPage(doc, static_cast<std::int16_t>(page));
    const fixedrect pageRect = xt::pageRectInSpread(doc, static_cast<std::int16_t>(page));
    std::string out = "[";
    bool first = true;
    for (boxid box : xt::boxesOfSpread(doc, spread)) {
      if (xt::pageOfBox(box) != page) continue;
      const fixedrect r = xt::boxBounds(box);
      out += first ? "" : ",";
      first = false;
      out += "{\"id\":" + std::to_string(xt::boxLocalId(box)) +
             ",\"kind\":" + std::to_string(xt::boxContentKind(box)) +
             ",\"name\":" + jsonString(utf8FromUTF16(xt::boxName(box))) +
             ",\"frameNumber\":" + std::to_string(frameNumberForFrame(box)) +
             ",\"column\":" + jsonString(colNameForFrame(box)) +
             ",\"omr\":" + std::to_string(omrNumberForFrame(box)) +
             ",\"left\":" + jsonNumber(xt::fromFixed(r.left - pageRect.left)) +
             ",\"top\":" + jsonNumber(xt::fromFixed(r.top - pageRect.top)) +
             ",\"right\":" + jsonNumber(xt::fromFixed(r.right - pageRect.left)) +
             ",\"bottom\":" + jsonNumber(xt::fromFixed(r.bottom - pageRect.top)) + "}";
    }
    return out + "]";
  }

  // Selects the box as a click with the content tool does; in a text box
  // the caret goes to `at` (UTF-16 units, kept off the middle of a
  // surrogate pair), by default to the end of the text, where the palette's
  // table then types its placeholders.
  bool selectBox(long long id, std::optional<long long> at) override {
    boxid box = xt::boxWithLocalId(session_.doc(), static_cast<std::int32_t>(id));
    if (!box || xt::xtSetCurBox(box) != xt::kNoErr) return false;
    if (isTextFrame(box)) {
      xt::StoryRef story = storyForFrame(box);
      const std::u16string text = xt::storyText(story);
      std::size_t pos = at ? std::min<std::size_t>(std::size_t(*at), text.size()) : text.size();
      if (pos > 0 && pos < text.size() && text[pos - 1] >= 0xD800 && text[pos - 1] <= 0xDBFF &&
          text[pos] >= 0xDC00 && text[pos] <= 0xDFFF)
        ++pos;
      xt::setStorySelection(story, std::int32_t(pos), std::int32_t(pos));
    }
    return true;
  }

  std::unique_ptr<HostSession> recordLayout(long long record, std::string& problem) {
    return app::recordLayout(session_, record, tabData_ ? tabData_->numberOfRows() : -1, dataPath_,
                             problem);
  }

  // The page of the layout as it prints for the record (or the layout as it
  // is, record 0), as PNG bytes; an error text instead after a failure.
  Drawing preview(long long record, int page, double zoom) override {
    const auto start = std::chrono::steady_clock::now();
    Drawing d;
    std::unique_ptr<HostSession> copy;
    DocRef doc = session_.doc();
    if (record > 0) {
      copy = recordLayout(record, d.problem);
      if (!copy) return d;
      doc = copy->doc();
    }
    const PagePicture picture = drawPagePicture(doc, page, zoom, previewFile_);
    d.problem = picture.problem;
    d.png = picture.png;
    copy.reset();
    xt::setCurrentProject(session_.project());
    reportRefusedFiles();
    d.milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return d;
  }

  // --- the page editor ---

  EditView editView() const {
    EditView view;
    if (tabData_) view.columns = tabData_->keys();
    const std::string unit = prefsStringForKey(kUnitKey, "mm");
    view.unit = isEditorUnit(unit) ? unit : "mm";
    view.margins = prefsStringForKey(kMarginsKey, "");
    view.projectFolder = fs::path(absolutePath(session_.path())).parent_path().string();
    return view;
  }

  std::string layoutJson(int page, long long record, int& status) override {
    EditView view = editView();
    const DocRef doc = session_.doc();
    if (page > xt::pageCount(doc)) {
      status = 400;
      return "{\"error\":\"no page " + std::to_string(page) + "\"}";
    }
    if (record > 0) {
      std::string problem;
      std::unique_ptr<HostSession> copy = recordLayout(record, problem);
      if (!copy) {
        status = 400;
        return "{\"error\":" + jsonString(problem) + "}";
      }
      view.marks = templateMarks(copy->doc());
      view.record = record;
      copy.reset();
      xt::setCurrentProject(session_.project());
      reportRefusedFiles();
    } else {
      view.marks = templateMarks(doc);
    }
    status = 200;
    return "{" + layoutFields(doc, page, view) + "}";
  }

  std::string edit(const std::map<std::string, std::string>& fields, int& status) override {
    EditView view = editView();
    const EditResult r = applyEdit(session_, fields, view, folders_);
    status = r.status;
    if (r.status != 200) return "{\"ok\":false,\"error\":" + jsonString(r.error) + "}";
    view.marks = templateMarks(session_.doc());
    std::string made = "[";
    for (std::size_t i = 0; i < r.made.size(); ++i)
      made += (i ? "," : "") + std::to_string(r.made[i]);
    return "{\"ok\":true,\"made\":" + made + "]," + layoutFields(session_.doc(), r.page, view) +
           "}";
  }

  std::string fontsJson() override {
    std::string out = "{\"fonts\":[";
    const std::vector<std::string> families = fontFamilies();
    for (std::size_t i = 0; i < families.size(); ++i)
      out += (i ? "," : "") + jsonString(families[i]);
    return out + "]}";
  }

  bool setUnit(const std::string& unit) override {
    return isEditorUnit(unit) && gPrefs && gPrefs->setStringForKey(kUnitKey, unit, true);
  }
  bool setMargins(const std::string& margins) override {
    return gPrefs && gPrefs->setStringForKey(kMarginsKey, margins, true);
  }

  std::string uploadFolder() const override { return uploadFolder_; }

  // An action of the palette: a button or menu item, its dialogs answered
  // by the page. The result goes to the page through the person.
  void action(const std::string& name) override {
    const DocRef doc = session_.doc();
    person_.begin(name);
    std::string result = "{\"action\":" + jsonString(name);
    bool done = false;
    if (name == "run") {
      result += runAction();
      done = true;
    }
    if (xt::docIsChanged(doc)) session_.save();
    reportRefusedFiles();
    result += std::string(",\"done\":") + (done ? "true" : "false") + "}";
    person_.end(result);
  }

  std::string pathForOutput() const { return output_; }
  void setPreviewFile(std::string path) { previewFile_ = std::move(path); }

 private:
  void reportRefusedFiles() {
    for (const std::string& path : refused_) {
      Alert a;
      a.message = displayPath(path) + ": not shown, the file lies outside the folders serve opens";
      a.informative = "Its box shows the layout's own picture, as for a missing file.";
      person_.showAlert(a);
    }
    refused_.clear();
  }

  static double systemSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
  }
  // Half a second of the host's time passes and the host is idle once: the
  // palette checks the front document and loads its data.
  void tick() {
    clockOffset_ += 0.6;
    xt::hostIdle();
  }

  // The action button in document mode: the run with its dialog, as brevora
  // run makes it. Answers the outcome's fields for the result object.
  std::string runAction() {
    DocRef doc = session_.doc();
    if (modeForDoc(doc) != 0) return ",\"failure\":\"the layout takes its data per text box\"";
    if (!tabData_ && !dataPath_.empty()) loadData();
    RunOutcome outcome;
    bool ran = false;
    if (appkit::View* view = palette_ ? palette_->view() : nullptr) {
      // The palette's action button, its run dialog answered by the page.
      person_.add(appkit::Event{appkit::EventType::Click, kPaletteActionTag});
      appkit::Application& app = appkit::Application::shared();
      app.processEvents(*view);
      app.runPendingTasks();
      ran = palette_->lastActionRan() && palette_->lastRun();
      if (ran) outcome = *palette_->lastRun();
    } else {
      ran = doDocumentAction(doc, tabData_.get(), rulesForDoc(doc), RunRequest(), &outcome);
    }
    // The merged document was saved by the run.
    if (outcome.mergedDoc != kNoDocRef) {
      xt::closeProject(xt::projectForDoc(outcome.mergedDoc));
      xt::setCurrentProject(session_.project());
    }
    if (!outcome.outputPath.empty() && outcome.failure.empty() && !outcome.cancelled)
      output_ = outcome.outputPath;
    std::string r = ",\"ran\":" + std::string(ran ? "true" : "false");
    r += ",\"path\":" + (outcome.outputPath.empty() || outcome.cancelled
                             ? std::string("null")
                             : jsonString(outcome.outputPath));
    r += ",\"pages\":" + std::to_string(outcome.pages);
    r += ",\"records\":" + std::to_string(outcome.records);
    r += ",\"seconds\":" + jsonNumber(outcome.seconds);
    r += ",\"cancelled\":" + std::string(outcome.cancelled ? "true" : "false");
    r += ",\"oversetPage\":" + std::to_string(outcome.oversetPage);
    r += ",\"missingPage\":" + std::to_string(outcome.missingPage);
    if (!outcome.failure.empty()) r += ",\"failure\":" + jsonString(outcome.failure.text());
    return r;
  }

  const std::string uploadFolder_;
  HostSession& session_;
  AllowedFolders folders_;
  std::string dataPath_;
  FileStamp dataStamp_;  // of dataPath_ when it was read
  std::vector<std::string> types_;
  std::unique_ptr<MyTabData> tabData_;
  std::string output_;
  std::string previewFile_;
  std::vector<std::string> refused_;
  BrevoraPanelController* palette_ = nullptr;
  double clockOffset_ = 0;
  WebPerson person_;
  MainQueue queue_;
};

// The page's address with its token, in a file only the user can read that
// redirects to it: the desktop's browser opens the file, so the token never
// shows in the list of processes.
std::string writeOpener(const std::string& folder, const std::string& url) {
  const std::string path = folder + "/open.html";
  const std::string html = "<!DOCTYPE html><meta http-equiv=\"refresh\" content=\"0;url=" + url +
                           "\"><a href=\"" + url + "\">Brevora</a>\n";
  if (!writeFileAtomically(path, html)) return {};
  ::chmod(path.c_str(), 0600);
  return path;
}

}  // namespace

const CommandSpec& serveSpec() {
  static const CommandSpec spec = [] {
    CommandSpec s;
    s.name = kName;
    s.synopsis = "PROJECT [FOLDER...] [--data FILE] [--port N] [--open]";
    s.description =
        "The palette in a browser: a web server on this computer only (127.0.0.1)\n"
        "that shows the layout's page as it prints for any record, with the box\n"
        "labels and OMR bars, the data's columns, the boxes with their frame\n"
        "numbers, and runs the merge with its progress. The plug-in's dialogs appear\n"
        "as forms on the page, its messages and questions as the page's dialogs.\n"
        "The address printed on standard output holds a random access token; only\n"
        "requests that carry it are served. Data files are chosen from the project's\n"
        "folder and the folders named after it (each FOLDER, a further folder the\n"
        "page may choose data files from) and the folder of --data. Ctrl-C stops the\n"
        "server; what an action changed was saved by that action.\n";
    s.options = {
        {"data", "FILE", "the data file, chosen as the palette's choose button takes it",
         ValueKind::kDataFile},
        {"encoding", "NAME",
         "read the delimited data file in that encoding (UTF-8, UTF-16LE, UTF-16BE, "
         "Windows-1252, Mac OS Roman, ISO-8859-1)",
         ValueKind::kText},
        {"port", "N", "the port (default: a free one)", ValueKind::kNumber, 1, 65535},
        {"open", nullptr, "open the page in the desktop's browser"},
    };
    s.positional = ValueKind::kProject;
    s.minPositional = 1;
    s.maxPositional = 64;
    s.ok = "the server was stopped (Ctrl-C)";
    s.failed =
        "the project or the data cannot be read, a folder does not exist, or\n"
        "     the port cannot be had";
    return s;
  }();
  return spec;
}

int cmdServe(int argc, char** argv) {
  const CommandSpec& spec = serveSpec();
  Args args(spec, argc, argv);
  if (args.helpWanted()) return printHelp(spec);
  const auto port = args.number("port");
  if (auto why = args.problem(spec); !why.empty()) return usageError(kName, why);
  if (auto why = encodingOptionProblem(args); !why.empty()) return usageError(kName, why);
  const std::vector<std::string>& positional = args.positional();
  AllowedFolders folders;
  for (std::size_t i = 1; i < positional.size(); ++i) {
    std::error_code ec;
    if (!fs::is_directory(positional[i], ec))
      return failure(kName, displayPath(positional[i]) + ": no such folder");
    folders.add(positional[i]);
  }
  std::string chosenData;
  if (auto data = args.value("data")) {
    if (std::string problem = inputFileProblem(*data); !problem.empty())
      return failure(kName, problem);
    chosenData = absolutePath(*data);
    folders.add(fs::path(chosenData).parent_path().string());
  }

  auto session = HostSession::open(positional[0], kName);
  if (!session) return kExitFailed;
  folders.add(fs::path(absolutePath(session->path())).parent_path().string());
  const std::string token = makeAccessToken();
  if (token.empty()) return failure(kName, "no random numbers for the access token");

  // A private folder for the drawings and the opener file.
  const std::string privateDir = privateTemporarySubfolder("serve");
  if (privateDir.empty()) return failure(kName, "no private temporary folder");
  struct FolderCleanup {
    std::string path;
    ~FolderCleanup() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } cleanup{privateDir};

  Server server(*session, folders,
                storedDataSource(session->doc(), 0, nullptr).path.value_or(std::string()));
  // Files named by data are read only in the folders the page may name,
  // and the pictures the process makes itself (codes, workbook pictures)
  // in its private temporary folder.
  limitDataFiles(folders.folders(), {privateTemporaryFolder()},
                 [&server](const std::string& path) { server.refusedFile(path); });
  server.setPreviewFile(privateDir + "/page.png");
  appkit::EventSource* previousSource =
      appkit::Application::shared().setEventSource(&server.person());
  struct SourceReset {
    appkit::EventSource* previous;
    ~SourceReset() { appkit::Application::shared().setEventSource(previous); }
  } sourceReset{previousSource};
  server.showPalette();
  // --data answers the palette's choose button, as with data use: what it
  // refuses (no records, no such sheet ...) ends the command with its
  // message.
  if (!chosenData.empty() && !server.takeDataFile(chosenData)) return kExitFailed;
  // --encoding is stored with the data path, which every later load reads.
  if (auto encoding = encodingOption(args)) storeDataEncoding(session->doc(), 0, nullptr, encoding);
  server.loadData();
  // The session puts its own sink back when it closes.
  setMessageSink([&server](const Alert& a) { return server.person().showAlert(a); });

  // A request may carry an upload (the page editor's pictures); forms are
  // held to their own, smaller limit by the routes.
  ConnectionLimits limits;
  limits.maxRequestBytes = kMaxUploadBytes + (64 << 10);
  GuardedServer http(limits);
  const int bound = http.bindLoopback(port ? static_cast<int>(*port) : 0);
  if (bound == 0)
    return failure(kName, port ? "port " + std::to_string(*port) + " cannot be had"
                               : std::string("no free port"));
  route(http, server, bound, token);

  // Signals go to one thread, which stops everything in order.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::atomic<bool> listening{true};
  std::thread listener([&http, &listening] {
    http.listen_after_bind();
    listening = false;
  });
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    server.person().shutdown();
    // The server's stop does nothing until its listening loop has begun, and
    // a signal can come that early: ask again until the loop has ended.
    while (listening) {
      http.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    server.queue().post([&server] { server.queue().stop(); });
  });

  const std::string url = "http://127.0.0.1:" + std::to_string(bound) + "/?token=" + token;
  std::printf("%s\n", url.c_str());
  std::fflush(stdout);
  if (args.has("open")) {
    const std::string opener = writeOpener(privateDir, url);
    if (opener.empty() || !appkit::Workspace::shared().openFile(opener))
      printMessage(kName, "the browser could not be opened; open the address above", "");
  }

  server.queue().run();
  listener.join();
  stopper.join();
  server.hidePalette();
  return kExitOk;
}

}  // namespace app
