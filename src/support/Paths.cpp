#include "support/Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "support/Strings.h"

Bundle gBundle;

namespace {

bool isFolder(const std::string& p) {
  struct stat st {};
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string programFolder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path().string();
}

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

}  // namespace

const std::string& Bundle::resourcePath() {
  if (looked_) return path_;
  looked_ = true;
  path_.clear();
  if (const char* env = std::getenv("BREVORA_RESOURCES"); env && *env && isFolder(env)) {
    path_ = env;
  } else if (std::string exe = programFolder(); !exe.empty()) {
    if (isFolder(exe + "/resources"))
      path_ = exe + "/resources";
    else if (isFolder(exe + "/../share/brevora/resources"))
      path_ = std::filesystem::weakly_canonical(exe + "/../share/brevora/resources").string();
  }
  while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
  return path_;
}

std::optional<std::string> Bundle::pathForResource(std::string_view name, std::string_view type) {
  const std::string& folder = resourcePath();
  if (folder.empty() || name.empty()) return std::nullopt;
  // A resource name is a plain name inside the bundle, never a way out of it.
  if (name.find('/') != std::string_view::npos || name == "." || name == "..") return std::nullopt;
  if (type.find('/') != std::string_view::npos) return std::nullopt;
  std::string path = stringByAppendingPathComponents(folder, name, type);
  if (!pathIsFile(path)) return std::nullopt;
  return path;
}

void Bundle::reset() {
  looked_ = false;
  path_.clear();
}

std::optional<std::string> pathForResource(std::string_view name, std::string_view type) {
  return gBundle.pathForResource(name, type);
}

std::string homeFolder() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::string documentsFolder() { return envOr("XDG_DOCUMENTS_DIR", homeFolder() + "/Documents"); }

std::string configFolder() { return envOr("XDG_CONFIG_HOME", homeFolder() + "/.config"); }

std::string temporaryFolder() {
  std::string t = envOr("TMPDIR", "/tmp");
  while (t.size() > 1 && t.back() == '/') t.pop_back();
  return t;
}

bool pathExists(std::string_view path) {
  if (path.empty()) return false;
  struct stat st {};
  return ::stat(std::string(path).c_str(), &st) == 0;
}

bool pathIsFile(std::string_view path) {
  if (path.empty()) return false;
  struct stat st {};
  return ::stat(std::string(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool pathIsFolder(std::string_view path) { return isFolder(std::string(path)); }

std::string pathExtension(std::string_view path) {
  std::string name = lastPathComponent(path, true);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

bool pathEndsWith(std::string_view path, std::string_view extension) {
  std::string name = lastPathComponent(path, true);
  size_t dot = name.rfind('.');
  std::string_view ext =
      dot == std::string::npos ? std::string_view(name) : std::string_view(name).substr(dot + 1);
  if (ext.size() != extension.size()) return false;
  for (size_t i = 0; i < ext.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(ext[i]) != lower(extension[i])) return false;
  }
  return true;
}

std::string stringByAppendingPathComponents(std::string_view base, std::string_view name,
                                            std::string_view extension) {
  std::string out(base);
  if (name.empty()) return out;
  while (name.size() > 1 && name.front() == '/') name.remove_prefix(1);
  if (out.empty()) {
    out = std::string(name);
  } else {
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    if (out.back() != '/') out += '/';
    out += name;
  }
  if (!extension.empty()) {
    out += '.';
    out += extension;
  }
  return out;
}

std::string stringByDeletingLastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string stringByReplacingPathExtension(std::string_view path, std::string_view extension) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  std::string out(path);
  if (dot != std::string_view::npos && dot > nameStart) out.resize(dot);
  if (!extension.empty()) {
    out += '.';
    out += extension;
  }
  return out;
}

std::string resolvePath(std::string_view path) {
  std::string p(path);
  struct stat st {};
  if (p.empty() || ::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
  std::error_code ec;
  auto target = std::filesystem::canonical(p, ec);
  if (ec) return p;
  return target.string();
}

std::string pathWithHFS(std::string_view path) {
  if (path.size() <= 1 || path.front() == '/') return std::string(path);
  std::string out;
  size_t start = path.find(':');
  if (start == std::string_view::npos) return std::string(1, '/').append(path);  // a volume alone
  std::string_view rest = path.substr(start + 1);
  out = "/";
  for (char c : rest) {
    if (c == ':')
      out += '/';
    else if (c == '/')
      out += ':';
    else
      out += c;
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}
