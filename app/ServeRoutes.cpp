/*
 * Maps HTTP requests to the host's work and checks what a client sends on the way. route() first
 * installs a handler that lets a request through when requestAllowed accepts its host, origin and
 * token, then the routes. Routes that need the layout hand a job to the main thread and answer
 * from inside it; actions and palette events are marked as begun, started there and answered with
 * 202 at once. Status, dialog events, answers and cancelling go straight to person(), since the
 * main thread may be busy with an action then. Uploads, the picture list and run outputs are
 * handled on the request's own thread.
 */
#include "ServeRoutes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <future>
#include <map>
#include <regex>
#include <set>

#include "Args.h"
#include "Edit.h"
#include "Json.h"
#include "PreviewRecord.h"
#include "support/Files.h"
#include "support/Paths.h"

namespace app {

namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

// The zoom range of the editor's page pictures.
constexpr double kMinEditorZoom = 0.1;
constexpr double kMaxEditorZoom = 8;

// The zoom of the page preview unless the page asks for another.
constexpr double kDefaultZoom = 1.0;

// The token a request carries: query, header or cookie.
std::string requestToken(const httplib::Request& req, int port) {
  // The first place that carries a token decides, even when its value is wrong: a bad query token
  // is not made good by a valid cookie. An empty result means no token came.
  if (req.has_param("token")) return req.get_param_value("token");
  if (req.has_header("X-Brevora-Token")) return req.get_header_value("X-Brevora-Token");
  if (req.has_header("Cookie"))
    if (auto v = cookieValue(req.get_header_value("Cookie"), tokenCookieName(port))) return *v;
  return {};
}

std::optional<long long> intParam(const httplib::Request& req, const char* name, long long min,
                                  long long max) {
  // An absent parameter and one that parseNumber refuses both come back empty. Callers that must
  // tell them apart ask has_param as well: present but empty means bad input.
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
  // No slash can match, so a name cannot lead out of the web folder. Exactly one dot is allowed:
  // "app.js" passes, "app.min.js" does not.
  static const std::regex kName("[a-z0-9-]+\\.(html|js|css|png)");
  if (!std::regex_match(name, kName)) return false;
  const std::string path = gBundle.resourcePath() + "/web/" + name;
  if (!pathIsFile(path)) return false;
  const auto bytes = dataWithContentsOfFile(path);
  if (!bytes) return false;
  // The pattern leaves four extensions, so the last case below can be png alone; an extension
  // added to the pattern needs its type here too.
  const std::string ext = name.substr(name.rfind('.') + 1);
  const char* type = ext == "html"  ? "text/html; charset=utf-8"
                     : ext == "js"  ? "text/javascript; charset=utf-8"
                     : ext == "css" ? "text/css; charset=utf-8"
                                    : "image/png";
  res.set_content(*bytes, type);
  return true;
}

// A POST whose form fields (from the query and the body) the handler reads
// as parameters. The body is read here, whatever its length says, up to
// kMaxRequestBytes: the HTTP library's own form reading stops far below.
using FormHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

// Wraps a handler so that it sees query and body fields in one request object. Reading errors are
// answered here, and the handler then does not run.
void postForm(httplib::Server& http, const std::string& pattern, FormHandler handler) {
  http.Post(pattern, [handler](const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader& content) {
    std::string body;
    bool tooLong = false;
    const bool read = content([&](const char* data, std::size_t length) {
      // Written as a subtraction because body.size() never exceeds the limit, so nothing can wrap.
      // With 10 bytes left, a piece of 10 is taken and one of 11 ends the reading.
      if (length > kMaxRequestBytes - body.size()) {
        tooLong = true;
        return false;
      }
      body.append(data, length);
      return true;
    });
    // The library sets 413 itself when its own payload limit is passed, and the read then fails as
    // well; testing this before read keeps the more exact answer.
    if (tooLong || res.status == 413)
      return replyError(
          res, 413, "the request is larger than " + std::to_string(kMaxRequestBytes) + " bytes");
    if (!read) return replyError(res, 400, "the request's body cannot be read");
    // The request is const, so the fields go into a copy that already holds the query's. A name
    // given in both keeps two values, and get_param_value returns the query's, which came first.
    httplib::Request form = req;
    // Tests the start alone, so a charset after the type does no harm. With another type the body
    // stays unparsed, and the handler finds just the query's parameters.
    if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0)
      httplib::detail::parse_query_text(body, form.params);
    form.body = std::move(body);
    // Back to the library's mark for "not set", so that a handler that sets no status gets the
    // default one.
    res.status = -1;
    handler(form, res);
  });
}

appkit::Event paletteEvent(appkit::EventType t, int tag, long value = 0) {
  appkit::Event e;
  e.type = t;
  e.tag = tag;
  e.value = value;
  return e;
}

// The choose button, answered with a data file of the allowed folders.
// False when the path names none.
bool chooseFileEvents(ServeHost& host, const std::string& asked,
                      std::vector<appkit::Event>& events) {
  const auto path = host.folders().resolve(asked);
  if (!path || !host.isDataFile(*path)) return false;
  // The order matters: the click opens the file panel, and the next event answers it. Nothing is
  // added for a refused path, and the event carries the resolved path rather than the text asked
  // for.
  events.push_back(paletteEvent(appkit::EventType::Click, kPaletteChooseTag));
  appkit::Event files = paletteEvent(appkit::EventType::ChooseFiles, 0);
  files.paths = {*path};
  events.push_back(files);
  return true;
}

// Starts the palette events as one action; 202 when started.
void startPaletteEvents(ServeHost& host, httplib::Response& res, std::vector<appkit::Event> events,
                        std::optional<std::string> paste) {
  if (host.person().busy()) return replyError(res, 503, "busy");
  // Marked as begun on this thread, before the work is handed over, so the action is already on
  // record when the client gets its 202.
  host.person().begin("palette");
  // The lambda owns the events and the text, because this function returns, and its parameters
  // end, without waiting for the main thread.
  host.startOnMainThread([&host, events = std::move(events), paste = std::move(paste)] {
    host.paletteEvents(events, paste);
  });
  replyJson(res, "{\"started\":\"palette\"}", 202);
}

}  // namespace

// Allows 1 to 128 characters with no slash and no leading dot, so the file stays in its folder and
// is not hidden. "My logo 2.png" passes; ".logo.png" and "a..png" do not. The extension is not
// judged here; isUploadPicture looks at the content.
bool isUploadName(const std::string& name) {
  static const std::regex kName("[A-Za-z0-9 _-][A-Za-z0-9 ._-]{0,127}");
  return std::regex_match(name, kName) && name.find("..") == std::string::npos;
}

// Judges by the leading bytes, not by a name or a declared type. Uploads and the picture list both
// use it, so a kind added here is taken by both.
bool isUploadPicture(std::string_view bytes) {
  auto starts = [&bytes](std::string_view magic, std::size_t at = 0) {
    // The size is tested first because substr throws when it starts past the end: the check for
    // WEBP at 8 needs at least 12 bytes.
    return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
  };
  // The sv suffix keeps the zero bytes: as a plain literal "MM\0*" would end at the zero and match
  // anything that starts with MM. In a RIFF file bytes 4 to 7 are a length, so WEBP is looked for
  // at 8.
  if (starts("\x89PNG\r\n\x1a\n") || starts("\xff\xd8\xff") || starts("II*\0"sv) ||
      starts("MM\0*"sv) || starts("GIF87a") || starts("GIF89a") || starts("BM") ||
      (starts("RIFF") && starts("WEBP", 8)) || starts("%PDF-"))
    return true;
  // SVG: XML text whose first element is svg.
  std::string_view head = bytes.substr(0, 4096);
  // A byte order mark is not whitespace to the search below, so it has to go first. Just the first
  // 4096 bytes count: an svg tag that comes later, say after a long comment, is not found.
  if (starts("\xef\xbb\xbf")) head.remove_prefix(3);
  const std::size_t lead = head.find_first_not_of(" \t\r\n");
  if (lead == std::string_view::npos || head[lead] != '<') return false;
  // An XML declaration, comments and a doctype may come before the tag, but no other element:
  // "<!-- a --><svg>" passes, "<html><svg>" does not. The character after the name keeps "<svgx>"
  // out.
  static const std::regex kSvg(
      R"(^\s*(<\?xml[^>]*\?>\s*)?(<!--[\s\S]*?-->\s*|<!DOCTYPE[^>]*>\s*)*<svg[\s>])");
  return std::regex_search(std::string(head), kSvg);
}

// Returns the name the file really got, which may differ from the one asked for, or nothing when
// it could not be written or named.
std::optional<std::string> writeNewFile(const std::string& folder, const std::string& name,
                                        std::string_view bytes) {
  const fs::path want(name);
  // For "logo.png" these are "logo" and ".png", so the names tried are logo.png, logo-2.png, and
  // so on up to logo-1000.png.
  const std::string stem = want.stem().string(), ext = want.extension().string();
  // Written under a private name first, then given its name with link(),
  // which never replaces a file: a name taken meanwhile tries the next.
  const std::string temporary = (fs::path(folder) / ("." + stem + ".upload-XXXXXX")).string();
  // mkstemp writes the final name into its argument, so it needs a buffer of its own that ends in
  // a zero. The name's leading dot also keeps a half-written file out of pictureFilesJson.
  std::vector<char> tmpl(temporary.begin(), temporary.end());
  tmpl.push_back('\0');
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return std::nullopt;
  const std::string tmp(tmpl.data());
  // A picture of the project, readable as the project's other files are.
  ::fchmod(fd, 0644);
  std::size_t done = 0;
  // One write may take fewer bytes than asked, hence the loop. An error leaves done short, which
  // makes ok false below.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += std::size_t(n);
  }
  // Flushed to disk before the link, so that the final name does not appear ahead of the content.
  const bool ok = done == bytes.size() && ::fsync(fd) == 0;
  ::close(fd);
  std::optional<std::string> result;
  // Just a taken name leads to another try; a different error ends the loop with no result. The
  // temporary name is removed in each case, and after a successful link the data lives on under
  // the new one.
  for (int i = 1; ok && i <= 1000 && !result; ++i) {
    const std::string candidate = i == 1 ? name : stem + "-" + std::to_string(i) + ext;
    if (::link(tmp.c_str(), (fs::path(folder) / candidate).c_str()) == 0)
      result = candidate;
    else if (errno != EEXIST)
      break;
  }
  ::unlink(tmp.c_str());
  return result;
}

// Three decimals at most, without trailing zeros: 12.5 gives "12.5", 0.0004 gives "0". Since the
// format always writes a point, 100 is first "100.000" and the stripping stops there, leaving
// "100".
std::string jsonNumber(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

// Walks the folders on the caller's thread and recognises pictures by their first bytes. Entries
// that cannot be read are passed over, so the list may be shorter than the folder but the call
// still answers.
std::string pictureFilesJson(const AllowedFolders& folders) {
  namespace fs = std::filesystem;
  int listed = 0;
  bool truncated = false;
  std::string out = "{\"folders\":[";
  bool firstFolder = true;
  std::string head(4096, '\0');
  for (const std::string& folder : folders.folders()) {
    std::vector<std::string> found;
    std::error_code ec;
    // With the error code a folder that cannot be opened gives an empty list instead of an
    // exception. An error while stepping ends this folder's walk and keeps what was found.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const fs::directory_entry& entry = *it;
      const std::string name = entry.path().filename().string();
      std::error_code kind;
      const bool isFolder = entry.is_directory(kind);
      // Entries directly in the folder have depth 0. Were the limit 3, folders at depth 0 and 1
      // would be entered and those at depth 2 would not.
      if (isFolder &&
          (name[0] == '.' || it.depth() + 1 >= kPictureListDepth || entry.is_symlink(kind)))
        it.disable_recursion_pending();
      if (isFolder || name[0] == '.' || !entry.is_regular_file(kind)) continue;
      // The same check as for paths that clients send, so a file is listed under the rule by which
      // it could be asked for.
      const auto resolved = folders.resolve(entry.path().string());
      if (!resolved) continue;
      // Without O_NONBLOCK, opening a pipe that took the file's place since the check above would
      // wait for a writer and hold the thread.
      const int fd = ::open(resolved->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      // The buffer is used again for each file, so just the bytes got now may be looked at; the
      // rest is left from an earlier one. Its 4096 bytes are as many as isUploadPicture searches
      // for an svg tag.
      const ssize_t got = ::read(fd, head.data(), head.size());
      ::close(fd);
      if (got <= 0 || !isUploadPicture(std::string_view(head.data(), std::size_t(got)))) continue;
      // Tested when one more picture turns up, so a list of exactly the maximum is not called
      // truncated. The count runs over all folders together; the folder that reaches it is still
      // written out, later ones are not.
      if (listed == kPictureListMax) {
        truncated = true;
        break;
      }
      ++listed;
      found.push_back(entry.path().lexically_relative(folder).generic_string());
    }
    // Directory order is arbitrary, so the names are sorted for a steady list. This comes after
    // the cut: a truncated list holds the first files found, not the first by name.
    std::sort(found.begin(), found.end());
    out +=
        std::string(firstFolder ? "" : ",") + "{\"folder\":" + jsonString(folder) + ",\"files\":[";
    firstFolder = false;
    for (std::size_t i = 0; i < found.size(); ++i) out += (i ? "," : "") + jsonString(found[i]);
    out += "]}";
    if (truncated) break;
  }
  return out + "],\"truncated\":" + (truncated ? "true" : "false") + "}";
}

bool isEditorUnit(const std::string& unit) {
  return unit == "mm" || unit == "cm" || unit == "in" || unit == "pt";
}

// Empty text is valid and means four zeros. After a false return the array may hold the values
// read so far, so it must not be used.
bool parseEditorMargins(const std::string& text, std::array<double, 4>& margins) {
  margins = {};
  if (text.empty()) return true;
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    // The last piece runs to the end of the text. For "10,20,30,40" the commas are at 2, 5 and 8,
    // the last piece ends at 11, and at finishes as 12, the size plus one. "10,20,30" fails when
    // the third comma is missing.
    const std::size_t comma = i < 3 ? text.find(',', at) : text.size();
    if (comma == std::string::npos) return false;
    std::string why;
    auto v = parseDecimal(text.substr(at, comma - at), 0, 16000, "a margin", &why);
    if (!v) return false;
    margins[i] = *v;
    at = comma + 1;
  }
  return at == text.size() + 1;
}

// The handlers keep references to the host, so it must outlive the server; port and token are
// copied into them.
void route(httplib::Server& http, ServeHost& s, int port, const std::string& token) {
  // Uploads may be larger than any other request; forms are held to
  // kMaxRequestBytes by postForm.
  http.set_payload_max_length(kMaxUploadBytes);
  // Runs ahead of the routes, so none of them checks the token itself. Handled ends a refused
  // request with a bare 403, without the headers set below.
  http.set_pre_routing_handler([port, token](const httplib::Request& req, httplib::Response& res) {
    RequestFacts facts;
    facts.host = req.get_header_value("Host");
    // Left unset when the header is absent, so that requestAllowed can tell no origin from an
    // empty one.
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
    // The jobs capture the handler's locals and the response by reference, so this relies on
    // onMainThread returning after the job has run or was refused. Work that outlives its request
    // goes through startOnMainThread with copies instead.
    if (s.person().busy()) return replyError(res, 503, "busy");
    if (!s.onMainThread(std::move(job))) replyError(res, 503, "the server is stopping");
  };

  http.Get("/api/state", [&s, hostJob](const httplib::Request&, httplib::Response& res) {
    hostJob(res, [&] { replyJson(res, s.stateJson()); });
  });
  // Not a hostJob: the page asks for this while an action runs, when hostJob would answer busy.
  http.Get("/api/status", [&s](const httplib::Request&, httplib::Response& res) {
    replyJson(res, s.person().statusJson());
  });
  http.Get("/api/boxes", [&s, hostJob](const httplib::Request& req, httplib::Response& res) {
    // A bad page number falls back to 1 here, where the preview routes refuse it.
    const int page = static_cast<int>(intParam(req, "page", 1, kMaxPageNumber).value_or(1));
    hostJob(res, [&] { replyJson(res, s.boxesJson(page)); });
  });
  http.Get("/api/preview.png", [&s, hostJob](const httplib::Request& req, httplib::Response& res) {
    const auto record = intParam(req, "record", 0, kMaxRecordNumber);
    const auto page = intParam(req, "page", 1, kMaxPageNumber);
    // Starts with a value, so an absent zoom is the default, and an empty one below can just mean
    // that the text was refused.
    std::optional<double> zoom = kDefaultZoom;
    if (req.has_param("zoom"))
      zoom = parseDecimal(req.get_param_value("zoom"), kMinPreviewZoom, kMaxPreviewZoom, "zoom");
    if ((req.has_param("record") && !record) || (req.has_param("page") && !page) || !zoom)
      return replyError(res, 400, "bad record, page or zoom");
    hostJob(res, [&] {
      const Drawing d = s.preview(record.value_or(0), static_cast<int>(page.value_or(1)), *zoom);
      if (!d.problem.empty()) return replyError(res, 422, d.problem);
      res.set_header("X-Brevora-Draw-Ms", jsonNumber(d.milliseconds));
      res.set_content(d.png, "image/png");
    });
  });
  // --- the page editor (docs/serve-editor.md) ---
  http.Get("/api/layout", [&s, hostJob](const httplib::Request& req, httplib::Response& res) {
    const auto page = intParam(req, "page", 1, kMaxPageNumber);
    const auto record = intParam(req, "record", 0, kMaxRecordNumber);
    if ((req.has_param("page") && !page) || (req.has_param("record") && !record))
      return replyError(res, 400, "bad page or record");
    hostJob(res, [&] {
      // layoutJson gets the status by reference and may change it; the JSON is sent either way.
      int status = 200;
      const std::string json = s.layoutJson(int(page.value_or(1)), record.value_or(0), status);
      replyJson(res, json, status);
    });
  });
  postForm(http, "/api/edit", [&s](const httplib::Request& req, httplib::Response& res) {
    std::map<std::string, std::string> fields;
    // emplace keeps the first value of a repeated name, so a field in the query wins over the same
    // one in the body.
    for (const auto& [name, value] : req.params) fields.emplace(name, value);
    // The token served the check before routing and is no field of the edit.
    fields.erase("token");
    // Does by hand what hostJob does, because this route's errors carry "ok":false as well.
    if (s.person().busy()) return replyJson(res, "{\"ok\":false,\"error\":\"busy\"}", 503);
    if (!s.onMainThread([&] {
          int status = 200;
          const std::string json = s.edit(fields, status);
          replyJson(res, json, status);
        }))
      replyJson(res, "{\"ok\":false,\"error\":\"the server is stopping\"}", 503);
  });
  // Reads the body itself rather than through postForm, whose limit is meant for forms. The body
  // is the file's raw bytes, and the name comes as a parameter.
  http.Post("/api/upload", [&s](const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& content) {
    std::string body;
    bool tooLong = false;
    const bool read = content([&](const char* data, std::size_t length) {
      if (length > kMaxUploadBytes - body.size()) {
        tooLong = true;
        return false;
      }
      body.append(data, length);
      return true;
    });
    auto fail = [&res](int status, const std::string& why) {
      replyJson(res, "{\"ok\":false,\"error\":" + jsonString(why) + "}", status);
    };
    if (tooLong || res.status == 413)
      return fail(413, "the file is larger than " + std::to_string(kMaxUploadBytes) + " bytes");
    if (!read) return fail(400, "the request's body cannot be read");
    const std::string name = req.get_param_value("name");
    if (!isUploadName(name))
      return fail(400, "name must be a plain file name (letters, digits, spaces, . - _)");
    if (!isUploadPicture(body)) return fail(415, "only pictures and PDF files are taken");
    // Needs no main thread, so an upload works while an action runs. The path sent back is the
    // name really given, such as logo-2.png when logo.png was taken.
    const auto written = writeNewFile(s.uploadFolder(), name, body);
    if (!written) return fail(500, "the file cannot be written into the project's folder");
    replyJson(res, "{\"ok\":true,\"path\":" + jsonString(*written) + "}");
  });
  http.Get("/api/pictures", [&s](const httplib::Request&, httplib::Response& res) {
    replyJson(res, pictureFilesJson(s.folders()));
  });
  http.Get("/api/fonts", [&s, hostJob](const httplib::Request&, httplib::Response& res) {
    hostJob(res, [&] { replyJson(res, s.fontsJson()); });
  });
  // Draws as the preview route does, but with the editor's zoom range of 0.1 to 8.
  http.Get("/api/page.png", [&s, hostJob](const httplib::Request& req, httplib::Response& res) {
    const auto record = intParam(req, "record", 0, kMaxRecordNumber);
    const auto page = intParam(req, "page", 1, kMaxPageNumber);
    std::optional<double> zoom = kDefaultZoom;
    if (req.has_param("zoom"))
      zoom = parseDecimal(req.get_param_value("zoom"), kMinEditorZoom, kMaxEditorZoom, "zoom");
    if ((req.has_param("record") && !record) || (req.has_param("page") && !page) || !zoom)
      return replyError(res, 400, "bad record, page or zoom");
    hostJob(res, [&] {
      const Drawing d = s.preview(record.value_or(0), static_cast<int>(page.value_or(1)), *zoom);
      if (!d.problem.empty()) return replyError(res, 422, d.problem);
      res.set_header("X-Draw-Ms", jsonNumber(d.milliseconds));
      res.set_content(d.png, "image/png");
    });
  });
  postForm(http, "/api/prefs", [&s, hostJob](const httplib::Request& req, httplib::Response& res) {
    const std::string unit = req.get_param_value("unit");
    const std::string margins = req.get_param_value("margins");
    // Filled just to check the text; what is stored and sent back is the text itself.
    std::array<double, 4> m{};
    if (!req.has_param("unit") && !req.has_param("margins"))
      return replyJson(res, "{\"ok\":false,\"error\":\"give unit or margins\"}", 400);
    if (req.has_param("unit") && !isEditorUnit(unit))
      return replyJson(res, "{\"ok\":false,\"error\":\"unit must be mm, cm, in or pt\"}", 400);
    if (req.has_param("margins") && !parseEditorMargins(margins, m))
      return replyJson(res,
                       "{\"ok\":false,\"error\":\"margins must be TOP,LEFT,BOTTOM,RIGHT in "
                       "points, each from 0 to 16000, or empty\"}",
                       400);
    hostJob(res, [&] {
      if ((req.has_param("unit") && !s.setUnit(unit)) ||
          (req.has_param("margins") && !s.setMargins(margins)))
        return replyJson(res, "{\"ok\":false,\"error\":\"the preference cannot be stored\"}", 500);
      std::string out = "{\"ok\":true";
      if (req.has_param("unit")) out += ",\"unit\":" + jsonString(unit);
      if (req.has_param("margins")) out += ",\"margins\":" + jsonString(margins);
      replyJson(res, out + "}");
    });
  });

  postForm(http, "/api/select", [&s, hostJob](const httplib::Request& req, httplib::Response& res) {
    const auto id = intParam(req, "box", 1, kMaxBoxId);
    const auto at = intParam(req, "at", 0, kMaxStoryPosition);
    // The box is required, so absent and bad are both refused. The position is optional: an absent
    // one reaches selectBox as empty, a bad one is refused.
    if (!id || (req.has_param("at") && !at))
      return replyError(res, 400, "box must be a box id, at a text position");
    hostJob(res, [&] {
      if (s.selectBox(*id, at))
        replyJson(res, s.stateJson());
      else
        replyError(res, 404, "no box with id " + std::to_string(*id));
    });
  });
  // A data file of the page's list: the palette's choose button, answered
  // with it, as "file" below.
  postForm(http, "/api/data", [&s](const httplib::Request& req, httplib::Response& res) {
    std::vector<appkit::Event> events;
    if (!chooseFileEvents(s, req.get_param_value("path"), events))
      return replyError(res, 403, "not a data file of the project's folders");
    startPaletteEvents(s, res, std::move(events), std::nullopt);
  });
  postForm(http, "/api/action", [&s](const httplib::Request& req, httplib::Response& res) {
    static const std::set<std::string> kActions{"run", "frame-number", "number-sequence", "omr-box",
                                                "copy-frames"};
    const std::string name = req.get_param_value("name");
    if (!kActions.count(name)) return replyError(res, 400, "no such action");
    if (s.person().busy()) return replyError(res, 503, "busy");
    s.person().begin(name);
    // The name is copied because the handler returns before the action runs.
    s.startOnMainThread([&s, name] { s.action(name); });
    replyJson(res, "{\"started\":" + jsonString(name) + "}", 202);
  });
  postForm(http, "/api/event", [&s](const httplib::Request& req, httplib::Response& res) {
    static const std::map<std::string, appkit::EventType> kTypes{
        {"text", appkit::EventType::SetText},       {"choose", appkit::EventType::ChooseItem},
        {"check", appkit::EventType::SetState},     {"click", appkit::EventType::Click},
        {"tab", appkit::EventType::SelectTab},      {"key", appkit::EventType::PressKey},
        {"modifiers", appkit::EventType::Modifiers}};
    const auto type = kTypes.find(req.get_param_value("type"));
    // The upper bound of 2^30 fits an int, so the casts further down lose nothing.
    const auto tag = intParam(req, "tag", 0, 1 << 30);
    const auto value = intParam(req, "value", -1, 1 << 30);
    if (type == kTypes.end()) return replyError(res, 400, "no such event");
    appkit::Event e;
    e.type = type->second;
    // A tag or value that is absent or out of range counts as 0 here and is not refused.
    e.tag = static_cast<int>(tag.value_or(0));
    e.value = static_cast<long>(value.value_or(0));
    e.text = req.get_param_value("text");
    // A key other than escape or tab, an empty text included, is taken as Return.
    if (e.type == appkit::EventType::PressKey)
      e.key = e.text == "escape" ? appkit::Key::Escape
              : e.text == "tab"  ? appkit::Key::Tab
                                 : appkit::Key::Return;
    // Goes to the dialog directly: the action that opened it is still running, so hostJob would
    // refuse.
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
  postForm(http, "/api/palette", [&s](const httplib::Request& req, httplib::Response& res) {
    const std::string type = req.get_param_value("type");
    const auto tag = intParam(req, "tag", 0, 1 << 30);
    const auto value = intParam(req, "value", -1, 1 << 30);
    std::vector<appkit::Event> events;
    std::optional<std::string> paste;
    // Must come before the general click below, which would match too. The palette's action button
    // starts the same run as /api/action. An empty tag compares unequal, so a click without one
    // does not get here.
    if (type == "click" && tag == kPaletteActionTag) {
      if (s.person().busy()) return replyError(res, 503, "busy");
      s.person().begin("run");
      s.startOnMainThread([&s] { s.action("run"); });
      return replyJson(res, "{\"started\":\"run\"}", 202);
    }
    // Tests that a tag was given, not its value, so tag 0 counts.
    if (type == "click" && tag) {
      events.push_back(paletteEvent(appkit::EventType::Click, int(*tag)));
    } else if (type == "choose" && tag && value) {
      events.push_back(paletteEvent(appkit::EventType::ChooseItem, int(*tag), long(*value)));
    } else if (type == "double-click" && tag && value) {
      events.push_back(paletteEvent(appkit::EventType::DoubleClickRow, int(*tag), long(*value)));
    } else if (type == "context" && tag && value) {
      // Two events in order: the right click opens the row's menu, and the second picks the item
      // by its title. The menu branch below works the same way with a plain click.
      events.push_back(paletteEvent(appkit::EventType::RightClickRow, int(*tag), long(*value)));
      appkit::Event choose = paletteEvent(appkit::EventType::ChooseMenuItem, 0);
      choose.text = req.get_param_value("text");
      events.push_back(choose);
    } else if (type == "menu") {
      events.push_back(paletteEvent(appkit::EventType::Click, kPaletteMenuTag));
      appkit::Event choose = paletteEvent(appkit::EventType::ChooseMenuItem, 0);
      choose.text = req.get_param_value("text");
      events.push_back(choose);
    } else if (type == "file") {
      if (!chooseFileEvents(s, req.get_param_value("path"), events))
        return replyError(res, 403, "not a data file of the project's folders");
    } else if (type == "paste") {
      // Set even when the text is empty; for the other types it stays unset, which tells
      // paletteEvents that nothing is to be pasted.
      paste = req.get_param_value("text");
      events.push_back(paletteEvent(appkit::EventType::Click, kPaletteClipboardTag));
    } else {
      return replyError(res, 400, "no such palette event");
    }
    startPaletteEvents(s, res, std::move(events), std::move(paste));
  });
  postForm(http, "/api/answer", [&s](const httplib::Request& req, httplib::Response& res) {
    const auto button = intParam(req, "button", -1, 1);
    // The values allowed are -1, 0 and 1; an absent button is refused like a bad one, so no answer
    // is assumed.
    if (!button) return replyError(res, 400, "button must be 1, 0 or -1");
    if (!s.person().answer(static_cast<int>(*button)))
      return replyError(res, 409, "no question waits");
    replyJson(res, "{}");
  });
  postForm(http, "/api/cancel", [&s](const httplib::Request&, httplib::Response& res) {
    // Has no busy test, as cancelling is for a running action; the reply is the same whether or
    // not one runs.
    s.person().requestCancel();
    replyJson(res, "{}");
  });
  // The run's PDF and a picture of its first page; only files inside the
  // allowed folders.
  http.Get("/api/output", [&s](const httplib::Request& req, httplib::Response& res) {
    const auto path = s.folders().resolve(req.get_param_value("path"));
    // Checks the resolved path, not the text asked for. The comparison minds case, so a name
    // ending in .PDF is refused.
    if (!path || fs::path(*path).extension() != ".pdf")
      return replyError(res, 403, "not an output of the project's folders");
    // Another view value, or none, falls through to the PDF itself.
    if (req.get_param_value("view") == "first-page") {
      const std::string png = s.firstPagePNG(*path);
      if (png.empty()) return replyError(res, 422, "the PDF cannot be drawn");
      res.set_content(png, "image/png");
      return;
    }
    const auto bytes = dataWithContentsOfFile(*path);
    if (!bytes) return replyError(res, 422, "the PDF cannot be read");
    res.set_header("Content-Disposition",
                   "inline; filename=\"" + fs::path(*path).filename().string() + "\"");
    res.set_content(*bytes, "application/pdf");
  });
}

}  // namespace app
