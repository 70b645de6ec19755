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
// $TMPDIR, else /tmp; never with a trailing slash.
std::string temporaryFolder();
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
