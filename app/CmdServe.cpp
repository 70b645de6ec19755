// brevora serve PROJECT [FOLDER...] [--data FILE] [--port N] [--open]: the
// palette in a browser. A local web server (127.0.0.1 only) shows the
// project's layout as it prints for any record, the data's columns, the
// boxes with their frame numbers, and the plug-in's dialogs as forms; the
// page's clicks and keys become the events a person makes, so every check
// and handler is the plug-in's own.
//
// Threads: the host, the plug-in and the project live on the main thread,
// which runs the jobs the HTTP threads hand it one at a time. A job that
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
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Args.h"
#include "Commands.h"
#include "HostSession.h"
#include "Json.h"
#include "LayoutData.h"
#include "PreviewRecord.h"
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
#include "support/Files.h"
#include "support/Localization.h"
#include "support/Paths.h"
#include "support/Strings.h"
#include "xt/XT.h"

namespace app {

namespace {

namespace fs = std::filesystem;

constexpr const char* kName = "serve";

constexpr const char* kUsage =
    "usage: brevora serve PROJECT [FOLDER...] [--data FILE] [--port N] [--open]\n"
    "\n"
    "The palette in a browser: a web server on this computer only (127.0.0.1)\n"
    "that shows the layout's page as it prints for any record, with the box\n"
    "labels and OMR bars, the data's columns, the boxes with their frame\n"
    "numbers, and runs the merge with its progress. The plug-in's dialogs appear\n"
    "as forms on the page, its messages and questions as the page's dialogs.\n"
    "The address printed on standard output holds a random access token; only\n"
    "requests that carry it are served. Data files are chosen from the project's\n"
    "folder and the folders named after it (and the folder of --data). Ctrl-C\n"
    "stops the server; what an action changed was saved by that action.\n"
    "\n"
    "options:\n"
    "  FOLDER       a further folder the page may choose data files from\n"
    "  --data FILE  the data file; it becomes the layout's data file\n"
    "  --port N     the port (default: a free one)\n"
    "  --open       open the page in the desktop's browser\n";

// The largest request body (a paste, a form) the server reads.
constexpr std::size_t kMaxRequestBytes = 1 << 20;
// Tags of the palette's layout (resources/layouts/Panel.xml).
constexpr int kPaletteChooseTag = 13;
constexpr int kPaletteActionTag = 15;
constexpr int kPaletteClipboardTag = 14;
constexpr int kPaletteMenuTag = 16;
constexpr int kPaletteTableTag = 20;
// The zoom of the page preview unless the page asks for another.
constexpr double kDefaultZoom = 1.0;

// The jobs of the main thread, one at a time, in order.
class MainQueue {
 public:
  // After stop() the job is dropped at once: a caller waiting in call()
  // then gets a broken promise instead of waiting for ever.
  void post(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    jobs_.push_back(std::move(job));
    changed_.notify_all();
  }
  // Runs the job on the main thread and waits for it.
  template <typename T>
  T call(std::function<T()> job) {
    auto task = std::make_shared<std::packaged_task<T()>>(std::move(job));
    std::future<T> result = task->get_future();
    post([task] { (*task)(); });
    return result.get();
  }
  // Runs the jobs until stop(); the jobs waiting then are dropped. Main
  // thread.
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return stopped_ || !jobs_.empty(); });
        if (stopped_) {
          jobs_.clear();
          return;
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }
  void stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
  bool stopped_ = false;
};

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

std::string jsonNumber(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

std::string readWholeFile(const std::string& path) {
  std::string bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    std::fclose(f);
  }
  return bytes;
}

// The first page of a PDF file as PNG bytes, 72 pixels an inch; empty when
// the file cannot be read.
std::string firstPagePNG(const std::string& pdfPath) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(pdfPath.c_str(), nullptr, &error);
  if (!uri) {
    g_clear_error(&error);
    return {};
  }
  PopplerDocument* doc = poppler_document_new_from_file(uri, nullptr, &error);
  g_free(uri);
  if (!doc) {
    g_clear_error(&error);
    return {};
  }
  std::string png;
  if (PopplerPage* page =
          poppler_document_get_n_pages(doc) > 0 ? poppler_document_get_page(doc, 0) : nullptr) {
    double w = 0, h = 0;
    poppler_page_get_size(page, &w, &h);
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, std::max(1, int(w)), std::max(1, int(h)));
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    poppler_page_render_for_printing(page, cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* data, unsigned int length) {
          static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
          return CAIRO_STATUS_SUCCESS;
        },
        &png);
    cairo_surface_destroy(surface);
    g_object_unref(page);
  }
  g_object_unref(doc);
  return png;
}

// The server's state; everything but the gate lives on the main thread.
class Server {
 public:
  Server(HostSession& session, AllowedFolders folders, std::string dataPath)
      : session_(session),
        folders_(std::move(folders)),
        dataPath_(std::move(dataPath)),
        types_(dataFileTypes()) {}

  // The plug-in's palette, shown; null when activation made none.
  void showPalette() {
    palette_ = brevoraPanelController();
    if (!palette_) return;
    xt::setHostClock([this] { return systemSeconds() + clockOffset_; });
    palette_->show();
    tick();
  }
  void hidePalette() {
    if (palette_) xt::setHostClock({});
  }

  // The palette's view and its menu with the enabled states, as JSON; null
  // without a palette.
  std::string paletteJson() {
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
  void paletteEvents(std::vector<appkit::Event> events, std::optional<std::string> paste) {
    person_.begin("palette");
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
    // The palette may have chosen another data file.
    const std::string stored = storedDataPath(session_);
    if (stored != dataPath_) {
      dataPath_ = stored;
      loadData();
    }
    if (xt::docIsChanged(session_.doc())) session_.save();
    person_.end(std::string("{\"action\":\"palette\",\"done\":") + (ran ? "true" : "false") + "}");
  }

  WebPerson& person() { return person_; }
  MainQueue& queue() { return queue_; }
  const AllowedFolders& folders() const { return folders_; }
  const std::vector<std::string>& types() const { return types_; }

  // --- main thread ---

  void loadData() {
    tabData_.reset();
    if (!dataPath_.empty()) tabData_ = readDataFile(session_, dataPath_);
  }

  // What the palette shows: the layout, its data source, the columns.
  std::string stateJson() {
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
  std::string boxesJson(int page) {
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
  bool selectBox(long long id, std::optional<long long> at) {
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

  // The data file the page chose (already resolved inside the folders) as
  // the choose button chooses it; saved with the project.
  void chooseData(const std::string& path) {
    const DocRef doc = session_.doc();
    setDataPathForDoc(doc, path);
    setSheetForDoc(doc, "");
    dataPath_ = path;
    loadData();
    session_.save();
  }

  // The page of the layout as it prints for the record (or the layout as it
  // is, record 0), as PNG bytes; an error text instead after a failure.
  struct Drawing {
    std::string png;
    std::string problem;
    double milliseconds = 0;
  };
  Drawing preview(long long record, int page, double zoom) {
    const auto start = std::chrono::steady_clock::now();
    Drawing d;
    std::unique_ptr<HostSession> copy;
    DocRef doc = session_.doc();
    if (record > 0 && tabData_ && record > tabData_->numberOfRows()) {
      d.problem = "no record " + std::to_string(record) + " (the data has " +
                  std::to_string(tabData_->numberOfRows()) + ")";
      return d;
    }
    if (record > 0) {
      // The record preview fills a layout that is thrown away: a second
      // opening of the project file, which every action saved.
      copy = HostSession::open(session_.path(), kName);
      if (!copy) {
        d.problem = "the project cannot be opened";
        return d;
      }
      // Its messages become the answer's text (the copy puts the sink back).
      setMessageSink([this](const Alert& a) { return collect(a); });
      if (!fillLayoutForRecord(
              *copy, record,
              dataPath_.empty() ? std::nullopt : std::optional<std::string>(dataPath_))) {
        d.problem = problems_.empty() ? "the record cannot be shown" : problems_;
        problems_.clear();
        xt::setCurrentProject(session_.project());
        return d;
      }
      doc = copy->doc();
    }
    const std::string png = previewFile_;
    const PageDrawing drawn = drawPreviewPage(doc, page, zoom, png);
    if (!drawn.problem.empty())
      d.problem = drawn.problem;
    else if (drawn.err != xt::kNoErr)
      d.problem = "the host could not draw the page (error " + std::to_string(drawn.err) + ")";
    else
      d.png = readWholeFile(png);
    removeFile(png);
    copy.reset();
    xt::setCurrentProject(session_.project());
    d.milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return d;
  }

  // An action of the palette: a button or menu item, its dialogs answered
  // by the page. The result goes to the page through the person.
  void action(const std::string& name) {
    const DocRef doc = session_.doc();
    person_.begin(name);
    std::string result = "{\"action\":" + jsonString(name);
    bool done = false;
    if (name == "run") {
      result += runAction();
      done = true;
    }
    if (xt::docIsChanged(doc)) session_.save();
    result += std::string(",\"done\":") + (done ? "true" : "false") + "}";
    person_.end(result);
  }

  std::string pathForOutput() const { return output_; }
  void setPreviewFile(std::string path) { previewFile_ = std::move(path); }

 private:
  int collect(const Alert& a) {
    if (!problems_.empty()) problems_ += "\n";
    problems_ += a.message;
    if (!a.informative.empty()) problems_ += " " + a.informative;
    return kAlertDefault;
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
      std::optional<DataFolderScope> folder;
      if (!dataPath_.empty()) folder.emplace(dataPath_);
      appkit::Application& app = appkit::Application::shared();
      app.processEvents(*view);
      app.runPendingTasks();
      ran = palette_->lastActionRan() && palette_->lastRun();
      if (ran) outcome = *palette_->lastRun();
    } else {
      std::optional<DataFolderScope> folder;
      if (!dataPath_.empty()) folder.emplace(dataPath_);
      ran = doDocumentAction(doc, tabData_.get(), rulesForDoc(doc), &outcome);
    }
    if (outcome.mergedDoc != kNoDocRef) {
      const ProjectRef merged = xt::projectForDoc(outcome.mergedDoc);
      if (xt::saveProject(merged) != 0) {
        removeFile(outcome.outputPath);
        outcome.failure = outcome.outputPath + ": the merged document could not be saved";
        outcome.outputPath.clear();
      }
      removeUnfinishedEntry(outcome.outputPath);
      xt::closeProject(merged);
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
    if (!outcome.failure.empty()) r += ",\"failure\":" + jsonString(outcome.failure);
    return r;
  }

  HostSession& session_;
  AllowedFolders folders_;
  std::string dataPath_;
  std::vector<std::string> types_;
  std::unique_ptr<MyTabData> tabData_;
  std::string output_;
  std::string previewFile_;
  std::string problems_;
  BrevoraPanelController* palette_ = nullptr;
  double clockOffset_ = 0;
  WebPerson person_;
  MainQueue queue_;
};

// The token a request carries: query, header or cookie.
std::string requestToken(const httplib::Request& req, int port) {
  if (req.has_param("token")) return req.get_param_value("token");
  if (req.has_header("X-Brevora-Token")) return req.get_header_value("X-Brevora-Token");
  if (req.has_header("Cookie"))
    if (auto v = cookieValue(req.get_header_value("Cookie"), tokenCookieName(port))) return *v;
  return {};
}

std::optional<long long> intParam(const httplib::Request& req, const char* name, long long min,
                                  long long max) {
  if (!req.has_param(name)) return std::nullopt;
  return parseNumber(req.get_param_value(name), min, max, name);
}

void replyJson(httplib::Response& res, const std::string& json, int status = 200) {
  res.status = status;
  res.set_content(json, "application/json");
}

void replyError(httplib::Response& res, int status, const std::string& message) {
  replyJson(res, "{\"error\":" + jsonString(message) + "}", status);
}

// The page's static files: resources/web/NAME, NAME of letters, digits and
// dashes with a known extension; nothing else of the resources is served.
bool serveStatic(const std::string& name, httplib::Response& res) {
  static const std::regex kName("[a-z0-9-]+\\.(html|js|css|png)");
  if (!std::regex_match(name, kName)) return false;
  const std::string path = gBundle.resourcePath() + "/web/" + name;
  if (!pathIsFile(path)) return false;
  const std::string ext = name.substr(name.rfind('.') + 1);
  const char* type = ext == "html"  ? "text/html; charset=utf-8"
                     : ext == "js"  ? "text/javascript; charset=utf-8"
                     : ext == "css" ? "text/css; charset=utf-8"
                                    : "image/png";
  res.set_content(readWholeFile(path), type);
  return true;
}

void route(httplib::Server& http, Server& s, int port, const std::string& token) {
  http.set_pre_routing_handler([port, token](const httplib::Request& req, httplib::Response& res) {
    RequestFacts facts;
    facts.host = req.get_header_value("Host");
    if (req.has_header("Origin")) facts.origin = req.get_header_value("Origin");
    facts.token = requestToken(req, port);
    if (!requestAllowed(facts, port, token)) {
      res.status = 403;
      return httplib::Server::HandlerResponse::Handled;
    }
    // The page's later requests (images, scripts) carry the cookie.
    if (req.has_param("token"))
      res.set_header("Set-Cookie",
                     tokenCookieName(port) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("X-Frame-Options", "SAMEORIGIN");
    res.set_header("Content-Security-Policy",
                   "default-src 'self'; img-src 'self' blob: data:; frame-ancestors 'self'");
    return httplib::Server::HandlerResponse::Unhandled;
  });

  http.Get("/", [](const httplib::Request&, httplib::Response& res) {
    if (!serveStatic("index.html", res)) res.status = 404;
  });
  http.Get(R"(/web/([^/]+))", [](const httplib::Request& req, httplib::Response& res) {
    if (!serveStatic(req.matches[1], res)) res.status = 404;
  });

  // Host work is refused while an action runs (its dialog or progress).
  auto hostJob = [&s](httplib::Response& res, std::function<void()> job) {
    if (s.person().busy()) {
      replyError(res, 503, "busy");
      return;
    }
    try {
      s.queue().call<int>([&] {
        job();
        return 0;
      });
    } catch (const std::future_error&) {
      replyError(res, 503, "the server is stopping");
    }
  };

  http.Get("/api/state", [&s, hostJob](const httplib::Request&, httplib::Response& res) {
    hostJob(res, [&] { replyJson(res, s.stateJson()); });
  });
  http.Get("/api/status", [&s](const httplib::Request&, httplib::Response& res) {
    replyJson(res, s.person().statusJson());
  });
  http.Get("/api/boxes", [&s, hostJob](const httplib::Request& req, httplib::Response& res) {
    const int page = static_cast<int>(intParam(req, "page", 1, kMaxPageNumber).value_or(1));
    hostJob(res, [&] { replyJson(res, s.boxesJson(page)); });
  });
  http.Get("/api/preview.png", [&s, hostJob](const httplib::Request& req, httplib::Response& res) {
    const auto record = intParam(req, "record", 0, kMaxRecordNumber);
    const auto page = intParam(req, "page", 1, kMaxPageNumber);
    std::optional<double> zoom = kDefaultZoom;
    if (req.has_param("zoom"))
      zoom = parseDecimal(req.get_param_value("zoom"), kMinPreviewZoom, kMaxPreviewZoom, "zoom");
    if ((req.has_param("record") && !record) || (req.has_param("page") && !page) || !zoom) {
      replyError(res, 400, "bad record, page or zoom");
      return;
    }
    hostJob(res, [&] {
      const auto d = s.preview(record.value_or(0), static_cast<int>(page.value_or(1)), *zoom);
      if (!d.problem.empty()) {
        replyError(res, 422, d.problem);
        return;
      }
      res.set_header("X-Brevora-Draw-Ms", jsonNumber(d.milliseconds));
      res.set_content(d.png, "image/png");
    });
  });
  http.Post("/api/select", [&s, hostJob](const httplib::Request& req, httplib::Response& res) {
    const auto id = intParam(req, "box", 1, kMaxBoxId);
    const auto at = intParam(req, "at", 0, kMaxStoryPosition);
    if (!id || (req.has_param("at") && !at))
      return replyError(res, 400, "box must be a box id, at a text position");
    hostJob(res, [&] {
      if (s.selectBox(*id, at))
        replyJson(res, s.stateJson());
      else
        replyError(res, 404, "no box with id " + std::to_string(*id));
    });
  });
  http.Post("/api/data", [&s, hostJob](const httplib::Request& req, httplib::Response& res) {
    const std::string asked = req.get_param_value("path");
    const auto path = s.folders().resolve(asked);
    if (!path || !hasDataFileType(*path, s.types()))
      return replyError(res, 403, "not a data file of the project's folders");
    hostJob(res, [&] {
      s.chooseData(*path);
      replyJson(res, s.stateJson());
    });
  });
  http.Post("/api/action", [&s](const httplib::Request& req, httplib::Response& res) {
    static const std::set<std::string> kActions{"run", "frame-number", "number-sequence", "omr-box",
                                                "copy-frames"};
    const std::string name = req.get_param_value("name");
    if (!kActions.count(name)) return replyError(res, 400, "no such action");
    if (s.person().busy()) return replyError(res, 503, "busy");
    s.person().begin(name);
    s.queue().post([&s, name] { s.action(name); });
    replyJson(res, "{\"started\":" + jsonString(name) + "}", 202);
  });
  http.Post("/api/event", [&s](const httplib::Request& req, httplib::Response& res) {
    static const std::map<std::string, appkit::EventType> kTypes{
        {"text", appkit::EventType::SetText},       {"choose", appkit::EventType::ChooseItem},
        {"check", appkit::EventType::SetState},     {"click", appkit::EventType::Click},
        {"tab", appkit::EventType::SelectTab},      {"key", appkit::EventType::PressKey},
        {"modifiers", appkit::EventType::Modifiers}};
    const auto type = kTypes.find(req.get_param_value("type"));
    const auto tag = intParam(req, "tag", 0, 1 << 30);
    const auto value = intParam(req, "value", -1, 1 << 30);
    if (type == kTypes.end()) return replyError(res, 400, "no such event");
    appkit::Event e;
    e.type = type->second;
    e.tag = static_cast<int>(tag.value_or(0));
    e.value = static_cast<long>(value.value_or(0));
    e.text = req.get_param_value("text");
    if (e.type == appkit::EventType::PressKey)
      e.key = e.text == "escape" ? appkit::Key::Escape
              : e.text == "tab"  ? appkit::Key::Tab
                                 : appkit::Key::Return;
    if (!s.person().post(std::move(e))) return replyError(res, 409, "no dialog is open");
    replyJson(res, "{}");
  });
  http.Get("/api/palette", [&s, hostJob](const httplib::Request&, httplib::Response& res) {
    hostJob(res, [&] { replyJson(res, s.paletteJson()); });
  });
  // The palette's controls: click TAG, choose TAG VALUE (a pop-up),
  // double-click TAG VALUE (a table row), context TAG VALUE TEXT (a table
  // row's context menu item of that title), menu TEXT (the tools menu's item
  // of that title), file PATH (the choose button, answered with a file of
  // the allowed folders), paste TEXT (the clipboard button with the text on
  // the pasteboard).
  http.Post("/api/palette", [&s](const httplib::Request& req, httplib::Response& res) {
    const std::string type = req.get_param_value("type");
    const auto tag = intParam(req, "tag", 0, 1 << 30);
    const auto value = intParam(req, "value", -1, 1 << 30);
    std::vector<appkit::Event> events;
    std::optional<std::string> paste;
    auto event = [](appkit::EventType t, int tag, long value = 0) {
      appkit::Event e;
      e.type = t;
      e.tag = tag;
      e.value = value;
      return e;
    };
    if (type == "click" && tag == kPaletteActionTag) {
      if (s.person().busy()) return replyError(res, 503, "busy");
      s.person().begin("run");
      s.queue().post([&s] { s.action("run"); });
      return replyJson(res, "{\"started\":\"run\"}", 202);
    }
    if (type == "click" && tag) {
      events.push_back(event(appkit::EventType::Click, int(*tag)));
    } else if (type == "choose" && tag && value) {
      events.push_back(event(appkit::EventType::ChooseItem, int(*tag), long(*value)));
    } else if (type == "double-click" && tag && value) {
      events.push_back(event(appkit::EventType::DoubleClickRow, int(*tag), long(*value)));
    } else if (type == "context" && tag && value) {
      events.push_back(event(appkit::EventType::RightClickRow, int(*tag), long(*value)));
      appkit::Event choose = event(appkit::EventType::ChooseMenuItem, 0);
      choose.text = req.get_param_value("text");
      events.push_back(choose);
    } else if (type == "menu") {
      events.push_back(event(appkit::EventType::Click, kPaletteMenuTag));
      appkit::Event choose = event(appkit::EventType::ChooseMenuItem, 0);
      choose.text = req.get_param_value("text");
      events.push_back(choose);
    } else if (type == "file") {
      const auto path = s.folders().resolve(req.get_param_value("path"));
      if (!path || !hasDataFileType(*path, s.types()))
        return replyError(res, 403, "not a data file of the project's folders");
      events.push_back(event(appkit::EventType::Click, kPaletteChooseTag));
      appkit::Event files = event(appkit::EventType::ChooseFiles, 0);
      files.paths = {*path};
      events.push_back(files);
    } else if (type == "paste") {
      paste = req.get_param_value("text");
      events.push_back(event(appkit::EventType::Click, kPaletteClipboardTag));
    } else {
      return replyError(res, 400, "no such palette event");
    }
    if (s.person().busy()) return replyError(res, 503, "busy");
    s.person().begin("palette");
    s.queue().post([&s, events, paste] { s.paletteEvents(events, paste); });
    replyJson(res, "{\"started\":\"palette\"}", 202);
  });
  http.Post("/api/answer", [&s](const httplib::Request& req, httplib::Response& res) {
    const auto button = intParam(req, "button", -1, 1);
    if (!button) return replyError(res, 400, "button must be 1, 0 or -1");
    if (!s.person().answer(static_cast<int>(*button)))
      return replyError(res, 409, "no question waits");
    replyJson(res, "{}");
  });
  http.Post("/api/cancel", [&s](const httplib::Request&, httplib::Response& res) {
    s.person().requestCancel();
    replyJson(res, "{}");
  });
  // The run's PDF and a picture of its first page; only files inside the
  // allowed folders.
  http.Get("/api/output", [&s](const httplib::Request& req, httplib::Response& res) {
    const auto path = s.folders().resolve(req.get_param_value("path"));
    if (!path || fs::path(*path).extension() != ".pdf")
      return replyError(res, 403, "not an output of the project's folders");
    if (req.get_param_value("view") == "first-page") {
      const std::string png = firstPagePNG(*path);
      if (png.empty()) return replyError(res, 422, "the PDF cannot be drawn");
      res.set_content(png, "image/png");
      return;
    }
    res.set_header("Content-Disposition",
                   "inline; filename=\"" + fs::path(*path).filename().string() + "\"");
    res.set_content(readWholeFile(*path), "application/pdf");
  });
}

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

int cmdServe(int argc, char** argv) {
  Args args(argc, argv, {"open"});
  if (args.helpWanted())
    return printHelp(kUsage, "the server was stopped (Ctrl-C)",
                     "the project or the data cannot be read, a folder does not exist, or\n"
                     "     the port cannot be had");
  const auto port = args.number("port", 1, 65535);
  if (auto why = args.problem({"data", "port"}, 1, 64); !why.empty()) return usageError(kName, why);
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
  std::string dataPath = storedDataPath(*session);
  if (!chosenData.empty() && (dataPath.empty() || !base::sameFile(chosenData, dataPath))) {
    setDataPathForDoc(session->doc(), chosenData);
    setSheetForDoc(session->doc(), "");
    if (!session->save()) return kExitFailed;
    dataPath = chosenData;
  }
  const std::string token = makeAccessToken();
  if (token.empty()) return failure(kName, "no random numbers for the access token");

  // A private folder for the drawings and the opener file.
  std::string privateDir = temporaryFolder() + "/brevora-serve-XXXXXX";
  if (!mkdtemp(privateDir.data())) return failure(kName, "no temporary folder");
  struct FolderCleanup {
    std::string path;
    ~FolderCleanup() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } cleanup{privateDir};

  Server server(*session, folders, dataPath);
  server.setPreviewFile(privateDir + "/page.png");
  server.loadData();
  // The session puts its own sink back when it closes.
  setMessageSink([&server](const Alert& a) { return server.person().showAlert(a); });
  appkit::EventSource* previousSource =
      appkit::Application::shared().setEventSource(&server.person());
  server.showPalette();

  httplib::Server http;
  http.set_payload_max_length(kMaxRequestBytes);
  int bound = 0;
  if (port) {
    if (!http.bind_to_port("127.0.0.1", static_cast<int>(*port)))
      return failure(kName, "port " + std::to_string(*port) + " cannot be had");
    bound = static_cast<int>(*port);
  } else {
    bound = http.bind_to_any_port("127.0.0.1");
    if (bound <= 0) return failure(kName, "no free port");
  }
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
  appkit::Application::shared().setEventSource(previousSource);
  return kExitOk;
}

}  // namespace app
