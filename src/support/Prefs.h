#pragma once
// The preferences store: the plug-in's global, per-user settings in one
// property-list file, held in memory as a dictionary tree and written back on
// request. Settings that belong to a document travel inside the document.
//
// Keys are key paths: "a.b" addresses the entry "b" of the dictionary under
// "a", on reading and on writing. Values are strings, numbers, booleans,
// dictionaries, arrays and data; only strings and numbers read as text.
//
// Files are read in any property-list form libplist accepts (XML or binary)
// and written in XML form with the atomic file writer. A file that cannot be
// read leaves an empty store; a failed write is silent (it is logged).
// Main thread only.
//
// Several processes share the file (a long-running serve, a prefs set in
// another terminal). So a save writes only the keys this store set since it
// was loaded (or last saved), merged into the file as it is at that moment:
// read, change those keys, write atomically. Keys the store only read are
// left as the file has them.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Where setup() looks for the vendor folder. Only the user's own domain
// exists on this system: $XDG_CONFIG_HOME, else ~/.config.
enum class PrefsDomain { User };

class CPrefs {
 public:
  CPrefs();
  ~CPrefs();
  CPrefs(const CPrefs&) = delete;
  CPrefs& operator=(const CPrefs&) = delete;

  // Builds the file path <config folder>/<vendorPath>/<name>.plist, creating
  // every missing folder of the vendor path, resolves it (resolvePath) and,
  // when no file is there but the resources hold "Prefs.plist", copies that
  // file into place first. Then setupWithPath().
  void setup(std::string_view vendorPath, std::string_view name,
             PrefsDomain domain = PrefsDomain::User);
  // Stores the path and loads the file there; an absent or unreadable file
  // (or one whose root is no dictionary) gives an empty store.
  void setupWithPath(const std::string& path);

  // The value at the key path as text: a string as it is, an integer in
  // decimal, a real in its shortest decimal form, a boolean as "1" or "0";
  // anything else, or nothing, gives the fallback.
  std::string stringForKey(std::string_view key, std::string_view fallback = {}) const;
  // The same, none when the key path holds no string or number.
  std::optional<std::string> valueForKey(std::string_view key) const;

  // When value is present, stores it as a string at the key path; a key path
  // whose intermediate entries are not all dictionaries stores nothing.
  // When save is true the store is then saved (also when nothing was
  // stored); a missing value changes nothing and writes nothing, and so does
  // one prefsValueProblem refuses. True when the value was stored (and, with
  // save, written).
  bool setStringForKey(std::string_view key, std::optional<std::string_view> value, bool save);

  // Writes the keys set since the last save into the file as it is now
  // (read again; an absent or unreadable file counts as empty), atomically,
  // in XML form; the store then holds what was written. A key whose
  // intermediate dictionaries the file no longer has is left out. With no
  // key set and a file there, nothing is written (true). False (and a log
  // entry) when it cannot be written; the keys stay pending.
  bool save();

  // Shows the file to the user: an existing file is opened with its default
  // application, else its folder is shown (openDocWithPath). True when the
  // opener was started.
  bool open() const;

  // The file's path; empty before setup.
  const std::string& path() const { return path_; }

  // Every string or number of the store with its key path, depth first in
  // key order; for listing the store.
  std::vector<std::pair<std::string, std::string>> entries() const;

 private:
  struct Tree;
  std::string path_;
  std::unique_ptr<Tree> dict_;
  std::set<std::string> changed_;  // key paths set since the last save
};

// Why the value may not be stored under the key; empty when it may.
// - The key and the value must be valid UTF-8 holding only characters an
//   XML file carries unchanged: no control character other than tab and
//   line feed (a carriage return would read back as a line feed), no
//   U+FFFE or U+FFFF. Such text is refused, not escaped: other readers of
//   the file take it as plain XML.
// - The settings the plug-in reads as numbers take finite decimal numbers
//   only: "pos" two ("{x, y}", "x y" or "x,y"), "scriptTimeLimit" and
//   "scriptMemoryLimit" one (their ranges are the readers').
std::string prefsValueProblem(std::string_view key, std::string_view value);

// The one store of the host process, created by activation; null before it.
extern std::unique_ptr<CPrefs> gPrefs;

// gPrefs->stringForKey(key, fallback), or the fallback while there is no store.
std::string prefsStringForKey(std::string_view key, std::string_view fallback = {});
