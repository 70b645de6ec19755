// The script runner, the workbook application and unzip.
//
// The open workbooks are the application's state: one table for the
// process, guarded by a lock, holding the last kMaxOpenWorkbooks workbooks
// opened by file name.

#include "scripting/Scripting.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "scripting/internal/WorkbookReader.h"

// Answers text commands about open workbooks and unpacks the pictures of a workbook archive.
// openFileWithApplication reads a file and puts its reader in the table under the file name;
// runScript splits a command into tokens, matches it against the known patterns, looks the reader
// up by that name and lets it fill a ScriptList. scriptWithValues builds such commands, and its
// quoting is what tokenize undoes. A workbook must therefore be opened before a script can name
// it. extractWorkbookMedia does not use the table: it checks the archive itself and then starts
// unzip.
extern char** environ;

namespace scripting {

// ---- ScriptList ----

std::string_view ScriptList::text(std::size_t i) const {
  // All texts lie end to end in bytes_, and ends_[k] is where text k stops, so it starts at
  // ends_[k - 1], or at 0 for the first. Adding "ab" and then a list of "c" and "" gives bytes
  // "abc", ends 2, 3, 3 and items starting at texts 0 and 1. The index i is not checked.
  const Item& it = items_[i];
  if (it.list) return {};
  std::uint64_t b = it.first == 0 ? 0 : ends_[it.first - 1];
  return std::string_view(bytes_).substr(b, ends_[it.first] - b);
}

std::string_view ScriptList::textOf(std::size_t i, std::size_t j) const {
  const Item& it = items_[i];
  // The list's texts are consecutive, so text j is number first + j. Nothing checks j against the
  // list's length; a larger j would read a later item's text.
  std::uint64_t e = it.first + j;
  std::uint64_t b = e == 0 ? 0 : ends_[e - 1];
  return std::string_view(bytes_).substr(b, ends_[e] - b);
}

void ScriptList::addText(std::string_view text) {
  bytes_.append(text);
  // Taken before the push, ends_.size() is the number the new text will get.
  items_.push_back({ends_.size(), 1, false});
  ends_.push_back(bytes_.size());
}

// An empty list already records where its first text will land. That holds because texts are added
// to the last item only, so a list must be filled before the next item begins.
void ScriptList::beginList() { items_.push_back({ends_.size(), 0, true}); }

// Needs an item begun with beginList; with no items, back() has nothing to refer to.
void ScriptList::addToList(std::string_view text) {
  bytes_.append(text);
  commitToList();
}

void ScriptList::commitToList() {
  // Closes one text made of whatever was appended to bytes_ since the last end; if nothing was,
  // the text is empty.
  ends_.push_back(bytes_.size());
  ++items_.back().n;
}

// Fills the open list with empty texts up to n, so the next text gets index n: a list holding one
// text, padded to 3, takes its next text at index 3. A list already that long is left alone.
void ScriptList::padList(std::size_t n) {
  Item& it = items_.back();
  std::uint64_t end = ends_.empty() ? 0 : ends_.back();
  // Called before the bytes of the next text are appended: the padding
  // texts end where the last committed one does.
  while (it.n < n) {
    ends_.push_back(end);
    ++it.n;
  }
}

// ---- Literals ----

std::string scriptLiteral(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    // Escapes the same five characters that tokenize accepts after a backslash. An escape added
    // here alone would make tokenize refuse the script.
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

// Puts the values in order in place of each "%@", quoted, so a quote in a value cannot end its
// literal: a"b becomes "a\"b". Missing values become empty literals and surplus ones are ignored.
// Inserted values are not scanned again, so a "%@" inside one stays.
std::string scriptWithValues(std::string_view format, const std::vector<std::string>& values) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '@') {
      out +=
          scriptLiteral(next < values.size() ? std::string_view(values[next]) : std::string_view());
      ++next;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

// ---- The workbook application ----

namespace {

constexpr const char* kWorkbookBundleID = "org.brevora.workbook";
constexpr std::size_t kMaxOpenWorkbooks = 4;

// The reader is shared: a script still using it keeps it alive after the table has dropped the
// entry.
struct OpenWorkbook {
  std::string name;
  std::shared_ptr<WorkbookReader> reader;
};

std::mutex& openLock() {
  static std::mutex m;
  return m;
}
// Hold openLock() while using the returned list; the reference itself guards nothing.
std::deque<OpenWorkbook>& openWorkbooks() {
  static std::deque<OpenWorkbook> list;
  return list;
}

// Compares names exactly, case included, and returns null when none matches. The lock ends with
// this call, so a long read of the workbook does not block others from the table.
std::shared_ptr<WorkbookReader> workbookNamed(const std::string& name) {
  std::lock_guard<std::mutex> lock(openLock());
  for (const auto& w : openWorkbooks())
    if (w.name == name) return w.reader;
  return nullptr;
}

std::string programPath() {
  char buf[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned length. A
  // failure gives an empty path.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Trailing slashes are dropped first: "/a/b.ods/" gives "b.ods". For "/" alone the result is
// empty.
std::string lastComponent(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// ---- The script language ----

struct Token {
  // Keeps the quoted text "sheet" apart from the word sheet. A literal's text is stored unescaped,
  // a word's in lower case.
  bool literal = false;
  std::string text;
};

// Outside quotes only ASCII letters and white space are accepted, so names with digits or dots
// must be literals. When this returns false, tokens may already hold those read before the error.
bool tokenize(std::string_view s, std::vector<Token>& tokens, std::string& error) {
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
    } else if (c == '"') {
      Token t;
      t.literal = true;
      ++i;
      bool closed = false;
      while (i < s.size()) {
        char d = s[i++];
        if (d == '"') {
          closed = true;
          break;
        }
        if (d == '\\') {
          // A backslash as the last character leaves closed false, so it is reported below as an
          // unclosed literal.
          if (i >= s.size()) break;
          char e = s[i++];
          switch (e) {
            case '"':
              t.text += '"';
              break;
            case '\\':
              t.text += '\\';
              break;
            case 'n':
              t.text += '\n';
              break;
            case 'r':
              t.text += '\r';
              break;
            case 't':
              t.text += '\t';
              break;
            default:
              // i has already moved past the escaped character, so i - 1 is its position, counted
              // from 0.
              error = "unknown escape \\" + std::string(1, e) + " at character " +
                      std::to_string(i - 1);
              return false;
          }
        } else {
          t.text += d;
        }
      }
      if (!closed) {
        error = "a text literal is not closed";
        return false;
      }
      tokens.push_back(std::move(t));
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      Token t;
      // Words are lowered here, so commands match in any case; the patterns must be written in
      // lower case.
      while (i < s.size() && ((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z')))
        t.text += static_cast<char>(s[i] >= 'A' && s[i] <= 'Z' ? s[i] - 'A' + 'a' : s[i]), ++i;
      tokens.push_back(std::move(t));
    } else {
      error = "unexpected character at " + std::to_string(i);
      return false;
    }
  }
  return true;
}

// Matches the tokens against a pattern of words and "$" for literals.
bool matches(const std::vector<Token>& tokens, std::initializer_list<const char*> pattern,
             std::vector<std::string>& literals) {
  // Equal lengths are checked first, which keeps the token index below in range.
  if (tokens.size() != pattern.size()) return false;
  // A pattern that fails halfway may leave some literals behind; clearing here lets the caller
  // reuse one vector for several patterns.
  literals.clear();
  std::size_t i = 0;
  for (const char* p : pattern) {
    const Token& t = tokens[i++];
    if (std::string_view(p) == "$") {
      if (!t.literal) return false;
      literals.push_back(t.text);
    } else if (t.literal || t.text != p) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<Application> applicationForBundleID(std::string_view bundleID) {
  if (bundleID != kWorkbookBundleID) return std::nullopt;
  return Application{std::string(bundleID), programPath()};
}

bool openFileWithApplication(const std::string& path, const Application& app, std::string* why) {
  if (app.bundleID != kWorkbookBundleID) {
    if (why) *why = "no application answers for " + app.bundleID;
    return false;
  }
  std::string reason;
  // The file is opened before the lock is taken, so a slow read does not hold up scripts on other
  // workbooks. A failed open leaves the table as it was.
  std::shared_ptr<WorkbookReader> reader = WorkbookReader::open(path, &reason);
  if (!reader) {
    if (why) *why = reason;
    return false;
  }
  std::string name = lastComponent(path);
  std::lock_guard<std::mutex> lock(openLock());
  auto& list = openWorkbooks();
  // The folder is not part of the key: opening /b/x.ods after /a/x.ods replaces the first. Erasing
  // and appending also makes the reopened workbook the newest.
  for (auto it = list.begin(); it != list.end(); ++it)
    if (it->name == name) {
      list.erase(it);
      break;
    }
  // The front is the oldest opened, so a fifth name drops the first. Running a script on a
  // workbook does not move it back.
  list.push_back({name, std::move(reader)});
  while (list.size() > kMaxOpenWorkbooks) list.pop_front();
  return true;
}

ScriptResult runScript(std::string_view script) {
  ScriptResult result;
  std::vector<Token> tokens;
  if (!tokenize(script, tokens, result.error)) return result;
  if (tokens.empty()) {
    result.error = "empty script";
    return result;
  }
  std::vector<std::string> lit;
  enum class Command { Sheets, Cells, Pictures } command;
  if (matches(tokens, {"get", "sheet", "names", "of", "workbook", "$"}, lit))
    command = Command::Sheets;
  else if (matches(tokens, {"get", "cell", "values", "of", "workbook", "$", "sheet", "$"}, lit))
    command = Command::Cells;
  else if (matches(tokens, {"get", "pictures", "of", "workbook", "$", "sheet", "$"}, lit))
    command = Command::Pictures;
  else {
    result.error = "unknown command";
    return result;
  }
  // Every pattern has the workbook as its first "$", so lit[0] exists once a command matched;
  // lit[1], the sheet, exists for the cells and pictures commands.
  std::shared_ptr<WorkbookReader> wb = workbookNamed(lit[0]);
  if (!wb) {
    result.error = "the workbook \"" + lit[0] + "\" is not open";
    return result;
  }
  switch (command) {
    case Command::Sheets:
      for (const auto& s : wb->sheetNames()) result.list.addText(s);
      result.ok = true;
      break;
    case Command::Cells:
      result.ok = wb->cellValues(lit[1], result.list, &result.error);
      break;
    case Command::Pictures:
      result.ok = wb->pictures(lit[1], result.list, &result.error);
      break;
  }
  // A reader may have added items before it failed; a failed result carries an error and no
  // partial list.
  if (!result.ok) result.list = ScriptList();
  return result;
}

void pauseOneSecond() { std::this_thread::sleep_for(std::chrono::seconds(1)); }

// ---- unzip ----

int runUnzip(const std::vector<std::string>& args) {
  static const std::string kUnzip = "/usr/bin/unzip";
  std::vector<char*> argv;
  // posix_spawn wants char* entries but does not write to them. They point into args, which
  // outlives the call.
  argv.push_back(const_cast<char*>(kUnzip.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With its input at /dev/null unzip cannot wait for an answer at a prompt, and its messages are
  // discarded.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // No shell takes part, so a "*" in an argument reaches unzip unexpanded and is matched against
  // entry names there.
  int rc = posix_spawn(&pid, kUnzip.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  // A signal can interrupt the wait; it is repeated so that the child is still collected.
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  // A child ended by a signal has no exit status and counts as -1, like one that did not start.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// True when the path is a folder of our own and no link (or does not exist
// when mayBeMissing).
bool isOwnFolder(const std::string& path, bool mayBeMissing) {
  struct stat st {};
  // lstat looks at the link itself, not its target. Only ENOENT counts as missing; another error,
  // such as a denied search, refuses the path.
  if (::lstat(path.c_str(), &st) != 0) return mayBeMissing && errno == ENOENT;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

bool safeMediaName(std::string_view name) {
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string_view::npos) return false;
  std::size_t b = 0;
  // Checks whole components between slashes: "a/../b" is refused, "a..b" passes. After the last
  // component b is size + 1, which ends the loop.
  while (b <= name.size()) {
    std::size_t e = name.find('/', b);
    if (e == std::string_view::npos) e = name.size();
    if (name.substr(b, e - b) == "..") return false;
    b = e + 1;
  }
  return true;
}

}  // namespace

// Returns unzip's exit status, 11 when there are no pictures, or -1. For the refusals made here
// why is set; a status that comes from runUnzip leaves it untouched.
int extractWorkbookMedia(const std::string& workbook, const std::string& folder, std::string* why,
                         std::string* mediaFolder) {
  std::error_code ec;
  std::string absWorkbook = std::filesystem::absolute(workbook, ec).string();
  std::string absFolder = std::filesystem::absolute(folder, ec).string();
  if (ec) {
    if (why) *why = "no absolute path for " + workbook;
    return -1;
  }
  int err = 0;
  zip_t* z = zip_open(absWorkbook.c_str(), ZIP_RDONLY, &err);
  if (!z) {
    if (why) *why = "not a zip archive: " + absWorkbook;
    return -1;
  }
  // Closes the archive on every return below, without writing to it.
  std::unique_ptr<zip_t, void (*)(zip_t*)> owned(z, [](zip_t* a) { zip_discard(a); });
  // An OpenDocument spreadsheet keeps its pictures under Pictures/, an
  // Office Open XML workbook under xl/media/ (the same test as the reader's).
  const bool ods = !hasZipEntry(z, "xl/workbook.xml") && !hasZipEntry(z, "_rels/.rels") &&
                   hasZipEntry(z, "content.xml");
  const std::string media = ods ? "Pictures" : "xl/media";
  // With the slash, an entry such as "Pictures2/a.png" does not count as a picture.
  const std::string prefix = media + "/";
  // Set as soon as the layout is known, so the caller gets it even when a later check refuses the
  // archive.
  if (mediaFolder) *mediaFolder = media;
  // Files are written under the folder's media subfolder only: the folder
  // and the ones on the way must be our own and no links.
  if (!isOwnFolder(absFolder, false) || (!ods && !isOwnFolder(absFolder + "/xl", true)) ||
      !isOwnFolder(absFolder + "/" + media, true)) {
    if (why) *why = absFolder + " (or its " + media + ") is not a folder of this user's own";
    return -1;
  }
  // Counts over all pictures together, so many small entries meet the same limit as one large one.
  std::uint64_t total = 0;
  bool any = false;
  zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* raw = zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!raw) continue;
    std::string_view name(raw);
    // Any entry that climbs out refuses the archive: unzip's own handling
    // of such names (and of what the "media/*" pattern matches, "*" spanning "/")
    // is not relied on.
    if (!safeMediaName(name)) {
      if (why) *why = "the entry \"" + std::string(name) + "\" climbs out of its folder";
      return -1;
    }
    if (!name.starts_with(prefix)) continue;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    // For entries made on Unix the upper 16 bits hold the file mode. A symbolic link, mode
    // 0120777, has type bits that are neither a regular file nor a folder and is refused; an entry
    // without type bits passes on to the read.
    if (zip_file_get_external_attributes(z, static_cast<zip_uint64_t>(i), 0, &opsys, &attributes) ==
            0 &&
        opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) != 0 &&
        ((attributes >> 16) & S_IFMT) != S_IFREG && ((attributes >> 16) & S_IFMT) != S_IFDIR) {
      if (why) *why = "the entry \"" + std::string(name) + "\" is a link or a special file";
      return -1;
    }
    // The sizes an archive claims are not trusted: count what it expands to.
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    if (!f) {
      if (why) *why = "the entry \"" + std::string(name) + "\" cannot be read";
      return -1;
    }
    char buf[1 << 16];
    zip_int64_t got;
    // The data is read only to be counted and is then overwritten. The loop stops at the end (0),
    // on an error (negative) or once the limit is passed, when got is still positive; the test
    // after the close tells these apart.
    while ((got = zip_fread(f, buf, sizeof buf)) > 0) {
      total += static_cast<std::uint64_t>(got);
      if (total > kMaxMediaBytes) break;
    }
    zip_fclose(f);
    if (got < 0 || total > kMaxMediaBytes) {
      if (why)
        *why = got < 0 ? "the entry \"" + std::string(name) + "\" is damaged"
                       : "the pictures expand to more than " +
                             std::to_string(kMaxMediaBytes >> 20) + " MB";
      return -1;
    }
    any = true;
  }
  if (!any) {
    if (why) *why = "the workbook holds no pictures";
    return 11;  // unzip's status for "no matching files"
  }
  // The checks are done and unzip opens the file by its path, so this handle is closed first.
  owned.reset();
  // "--" ends the options where unzip honours it; the absolute paths never
  // begin with "-" in any case.
  return runUnzip({"-o", "-qq", "--", absWorkbook, prefix + "*", "-d", absFolder});
}

}  // namespace scripting
