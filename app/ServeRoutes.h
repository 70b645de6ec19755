#pragma once
// The requests brevora serve answers: the gate every request passes
// (ServeSafety), what each path reads from its query and form, and which
// work it hands to the main thread. The routes know the server behind them
// only as a ServeHost, so the fuzz target runs them without a host.
//
// Form bodies (application/x-www-form-urlencoded, as the page sends them)
// are read here, up to kMaxRequestBytes like every body; a longer one is
// refused with 413 before anything is done.

#include <httplib.h>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ServeSafety.h"
#include "WebPerson.h"
#include "appkit/Events.h"

namespace app {

// The largest request body (a paste, a form) the server reads, in bytes.
constexpr std::size_t kMaxRequestBytes = 1 << 20;
// The largest file the page may upload into the project's folder.
constexpr std::size_t kMaxUploadBytes = 32 << 20;

// Tags of the palette's layout (resources/layouts/Panel.xml).
constexpr int kPaletteChooseTag = 13;
constexpr int kPaletteClipboardTag = 14;
constexpr int kPaletteActionTag = 15;
constexpr int kPaletteMenuTag = 16;
constexpr int kPaletteTableTag = 20;

// A page of the layout drawn for the preview.
struct Drawing {
  std::string png;
  std::string problem;  // why nothing was drawn; empty when png holds the page
  double milliseconds = 0;
};

// What the routes ask of the server. The calls marked "main thread" are
// made only inside a job given to onMainThread or startOnMainThread.
class ServeHost {
 public:
  virtual ~ServeHost() = default;

  // --- any thread ---
  virtual WebPerson& person() = 0;
  virtual const AllowedFolders& folders() const = 0;
  // True when the path has the extension of a data file type.
  virtual bool isDataFile(const std::string& path) const = 0;
  // Runs the job on the main thread and waits for it; false (the job not
  // run) when the server is stopping.
  virtual bool onMainThread(std::function<void()> job) = 0;
  // Starts the job on the main thread; does not wait.
  virtual void startOnMainThread(std::function<void()> job) = 0;
  // The first page of a PDF file as PNG bytes; empty when it cannot be
  // drawn.
  virtual std::string firstPagePNG(const std::string& pdfPath) = 0;

  // The folder uploads are written into (the project's folder).
  virtual std::string uploadFolder() const = 0;

  // --- main thread ---
  virtual std::string stateJson() = 0;
  // The page editor (docs/serve-editor.md): the layout of a page as JSON
  // (with the marks of record R when above 0), an edit with its answer, the
  // font families, the unit preference. status is the HTTP status.
  virtual std::string layoutJson(int page, long long record, int& status) = 0;
  virtual std::string edit(const std::map<std::string, std::string>& fields, int& status) = 0;
  virtual std::string fontsJson() = 0;
  virtual bool setUnit(const std::string& unit) = 0;
  // The margin guides, "TOP,LEFT,BOTTOM,RIGHT" in points or "" for none.
  virtual bool setMargins(const std::string& margins) = 0;
  virtual std::string boxesJson(int page) = 0;
  virtual std::string paletteJson() = 0;
  virtual bool selectBox(long long id, std::optional<long long> at) = 0;
  virtual Drawing preview(long long record, int page, double zoom) = 0;
  // An action ("run" ...) with its dialogs answered by the page.
  virtual void action(const std::string& name) = 0;
  // Events at the palette's view, the text on the pasteboard first when
  // given, as one action.
  virtual void paletteEvents(std::vector<appkit::Event> events,
                             std::optional<std::string> paste) = 0;
};

// An upload's file name: a plain name of letters, digits, spaces, ".",
// "-" and "_" (not starting with "."), at most 128 characters.
bool isUploadName(const std::string& name);
// True when the bytes are a picture the host reads or a PDF, by content:
// PNG, JPEG, TIFF, GIF, BMP, WebP, PDF or SVG.
bool isUploadPicture(std::string_view bytes);
// Writes the bytes into the folder under name, or, when that is taken,
// name-2.ext, name-3.ext ...; never over an existing file, never half
// written. Answers the name used; none when nothing could be written.
std::optional<std::string> writeNewFile(const std::string& folder, const std::string& name,
                                        std::string_view bytes);

// A number for JSON with at most three decimals, trailing zeros dropped.
std::string jsonNumber(double v);

// The pictures and PDFs (told by their first bytes) under the allowed
// folders, for the editor's picture chooser: {"folders":[{"folder":ABS,
// "files":[RELATIVE...]}],"truncated":B}. Hidden entries are left out,
// a name has at most kPictureListDepth parts (three folders down), folders
// are not entered through links, every file passes the folder gate, and at most kPictureListMax
// files are listed in all.
constexpr int kPictureListDepth = 4;
constexpr int kPictureListMax = 500;
std::string pictureFilesJson(const AllowedFolders& folders);

// Installs the gate and every route of the server on `port` with `token`.
// The host must outlive the server.
void route(httplib::Server& http, ServeHost& host, int port, const std::string& token);

}  // namespace app
