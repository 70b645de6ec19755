#pragma once
// Paths, per-user places and the plug-in's resources. Paths are POSIX paths
// unless a function says HFS path (colon-separated, as the host's files use).
// None of these throw; failures answer false or none.

#include <optional>
#include <string>
#include <string_view>

// The plug-in's resource bundle: the folder that holds the string tables,
// dialog layouts, MyTabData.xml, Prefs.plist and the icon. Found, in order:
// the folder named by $BREVORA_RESOURCES; resources/ beside the program
// (the folder of /proc/self/exe); ../share/brevora/resources from that folder
// (installed). Looked up once, on first use.
class Bundle {
 public:
  // The resources folder, or the empty string when none was found.
  const std::string& resourcePath();
  // "<resources>/<name>.<type>" when that file exists (type may be empty: the
  // name alone), else none.
  std::optional<std::string> pathForResource(std::string_view name, std::string_view type);
  // The plug-in's bundle identifier, "com.halvane.brevora" (lower case, as the
  // palette registers under it).
  static constexpr const char* bundleIdentifier() { return "com.halvane.brevora"; }
  // Forgets the folder found so the next use looks again (tests change
  // $BREVORA_RESOURCES).
  void reset();

 private:
  bool looked_ = false;
  std::string path_;
};

extern Bundle gBundle;

// gBundle.pathForResource(name, type).
std::optional<std::string> pathForResource(std::string_view name, std::string_view type);

// Per-user places.
// $XDG_DOCUMENTS_DIR, else ~/Documents (the log lives there).
std::string documentsFolder();
// $XDG_CONFIG_HOME, else ~/.config (the preferences live there).
std::string configFolder();
// $TMPDIR, else /tmp; never with a trailing slash. A shared folder: the
// process keeps its own files in privateTemporaryFolder(), never under a
// fixed name here.
std::string temporaryFolder();

// The process's private temporary folder: "brevora-XXXXXX" made by mkdtemp
// in temporaryFolder() on first use (mode 0700, this user's), and removed
// with everything in it when the process ends: at exit, and when SIGINT or
// SIGTERM ends it (the handler runs before the one that was there, such as
// the atomic writer's, and only where the signal is not ignored). A process
// forked from this one gets a folder of its own on its first use and never
// removes its parent's. When $TMPDIR names another folder than at the last
// call, or the folder is no longer the one made (removed, replaced), a new
// one is made (the old one removed). Empty, with a log line, when no folder
// can be made. Safe to call from any thread.
std::string privateTemporaryFolder();
// privateTemporaryFolder()/name, made (mode 0700) when missing. Empty when
// either cannot be had or the name is taken by anything but a folder of
// this user's (a link, a file). name is one path component.
std::string privateTemporarySubfolder(std::string_view name);

// Writes the bytes as a new file readable by this user only (mode 0600):
// into ".NAME.tmp-XXXXXX" beside the path, created with O_EXCL|O_NOFOLLOW,
// synced, then renamed over the path. Whatever is at the path (a link
// another user planted, a FIFO, an old file) is replaced, never followed or
// written into. False with *error (when given) set to an errno value; the
// temporary file is removed then and the path left as it was.
bool writePrivateFile(const std::string& path, std::string_view bytes, int* error = nullptr);

// Removes the folder and everything below it without following links (a
// link is removed, not what it names), at most kMaxTreeDepth folders deep.
// Only a folder owned by this user is emptied. Async-signal-safe: the
// signal handler of privateTemporaryFolder() calls it. True when nothing is
// left at the path.
constexpr int kMaxTreeDepth = 32;
bool removeFolderTree(const char* path);
// $HOME, else the password database's home, else "/".
std::string homeFolder();

// Existence tests. pathIsFile is true for an existing item that is not a
// folder; an empty path is never a folder. Symbolic links are followed.
bool pathExists(std::string_view path);
bool pathIsFile(std::string_view path);
bool pathIsFolder(std::string_view path);

// The part of the last path component after its last "." equals extension,
// ignoring ASCII case; a name without "." is compared whole.
bool pathEndsWith(std::string_view path, std::string_view extension);

// base/name, plus "." and the extension when one is given (not empty). An
// empty name leaves the base unchanged. No doubled "/" at the joint.
std::string stringByAppendingPathComponents(std::string_view base, std::string_view name,
                                            std::string_view extension = {});

// The path with the extension of its last component replaced ("a/b.txt",
// "pdf" -> "a/b.pdf"); a component without one gets it appended; an empty
// extension removes it.
std::string stringByReplacingPathExtension(std::string_view path, std::string_view extension);

// The path's extension without the "." (empty when none).
std::string pathExtension(std::string_view path);
// The path without its last component ("/a/b" -> "/a", "b" -> "", "/b" -> "/").
std::string stringByDeletingLastPathComponent(std::string_view path);

// The target of a symbolic link (aliases on this system), resolved fully;
// any other path is returned as it is.
std::string resolvePath(std::string_view path);

// A path longer than one character that does not start with "/" is taken as
// an HFS path: the volume name is dropped, ":" separates components and a "/"
// inside a name becomes ":" ("Disk:Users:me:a.txt" -> "/Users/me/a.txt").
// Other paths are returned unchanged.
std::string pathWithHFS(std::string_view path);
