/*
 * Decides whether a path may be read, against one process-wide list of folders. Until
 * limitDataFiles has run, every path passes. After that a path is resolved and compared with the
 * folders, which were resolved the same way, so the comparison is between plain absolute texts.
 */
#include "support/FileGate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// The limit; inactive until limitDataFiles. Written once before the
// readers start.
struct DataFileLimit {
  bool active = false;
  std::vector<std::string> folders;
  std::vector<std::string> ownFolders;
  std::function<void(const std::string&)> refused;
};

DataFileLimit& limit() {
  static DataFileLimit l;
  return l;
}

std::vector<std::string> resolvedFolders(const std::vector<std::string>& folders) {
  std::vector<std::string> out;
  for (const std::string& f : folders) {
    std::error_code ec;
    const fs::path resolved = fs::canonical(f, ec);
    if (!ec && fs::is_directory(resolved, ec)) out.push_back(resolved.string());
  }
  return out;
}

bool allowed(const std::string& path, const DataFileLimit& l) {
  std::error_code ec;
  // canonical fails for a path that does not exist, so under a limit a missing file is refused and
  // reported too.
  const std::string resolved = fs::canonical(path, ec).string();
  if (ec) return false;
  if (pathInsideFolders(resolved, l.folders)) return true;
  struct stat st {};
  return pathInsideFolders(resolved, l.ownFolders) && ::stat(resolved.c_str(), &st) == 0 &&
         st.st_uid == ::geteuid();
}

}  // namespace

void limitDataFiles(const std::vector<std::string>& folders,
                    const std::vector<std::string>& ownFolders,
                    std::function<void(const std::string&)> refused) {
  DataFileLimit& l = limit();
  l.folders = resolvedFolders(folders);
  l.ownFolders = resolvedFolders(ownFolders);
  l.refused = std::move(refused);
  // Active even when no folder could be resolved; then every path is refused.
  l.active = true;
}

bool dataFileAllowed(const std::string& path) {
  const DataFileLimit& l = limit();
  if (!l.active) return true;
  if (allowed(path, l)) return true;
  if (l.refused) l.refused(path);
  return false;
}

bool pathInsideFolders(const std::string& resolvedPath, const std::vector<std::string>& folders) {
  for (const std::string& f : folders) {
    // The closing slash keeps "/tmp/ab" out of "/tmp/a"; "/" already has one. The size test below
    // excludes the folder itself.
    const std::string prefix = f == "/" ? f : f + "/";
    if (resolvedPath.size() > prefix.size() && resolvedPath.compare(0, prefix.size(), prefix) == 0)
      return true;
  }
  return false;
}
