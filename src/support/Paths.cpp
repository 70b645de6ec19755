#include "support/Paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "base/AtomicFile.h"
#include "base/StopSignals.h"
#include "support/Log.h"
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

// ---------------------------------------------------------------------------
// The private temporary folder.
//
// Its path lives twice: as a string for callers (under gPrivateMutex) and
// in the fixed slot the exit and signal paths read. The slot is kLive only
// while its path is complete; it is changed with SIGINT and SIGTERM blocked
// in the changing thread, so this thread's handler never sees it half
// written, and the handler of another thread skips it while it is kBusy.

namespace {

constexpr int kNone = 0, kBusy = 1, kLive = 2;

struct PrivateFolderSlot {
  std::atomic<int> state{kNone};
  pid_t owner = 0;  // a forked process never removes its parent's folder
  char path[PATH_MAX] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);

PrivateFolderSlot gPrivate;
std::mutex gPrivateMutex;
std::string gPrivatePath;  // the folder, for callers
std::string gPrivateIn;    // the temporary folder it was made in
dev_t gPrivateDevice = 0;
ino_t gPrivateInode = 0;
bool gAtExitInstalled = false;
bool gSignalInstalled[2] = {false, false};  // SIGINT, SIGTERM
struct sigaction gPreviousAction[2];

// Removes every entry of the open folder dfd, descending depth more
// folders. A pass that removed something reads the folder again, so that
// nothing is missed while entries go during the read.
void removeEntries(int dfd, int depth) {
  alignas(8) char buffer[2048];
  for (bool removed = true; removed;) {
    removed = false;
    if (::lseek(dfd, 0, SEEK_SET) < 0) return;
    ssize_t n;
    while ((n = ::getdents64(dfd, buffer, sizeof buffer)) > 0) {
      for (ssize_t at = 0; at < n;) {
        // struct dirent64: inode (8), offset (8), record length (2),
        // type (1), name.
        unsigned short length;
        std::memcpy(&length, buffer + at + 16, sizeof length);
        if (length == 0) return;
        const unsigned char type = static_cast<unsigned char>(buffer[at + 18]);
        const char* name = buffer + at + 19;
        at += length;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        if (type != DT_DIR) {
          if (::unlinkat(dfd, name, 0) == 0) {
            removed = true;
            continue;
          }
          if (type != DT_UNKNOWN || errno != EISDIR) continue;
        }
        if (depth <= 0) continue;
        const int sub = ::openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) continue;
        removeEntries(sub, depth - 1);
        ::close(sub);
        if (::unlinkat(dfd, name, AT_REMOVEDIR) == 0) removed = true;
      }
    }
  }
}

// Set once the process is ending by a signal: the handler may run on any
// thread while the others go on, and none of them makes a new folder then.
std::atomic<bool> gEnding{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void removeOwnPrivateFolder() {
  if (gPrivate.state.load(std::memory_order_acquire) == kLive && gPrivate.owner == ::getpid())
    removeFolderTree(gPrivate.path);
}

extern "C" void removePrivateFolderAtExit() { removeOwnPrivateFolder(); }

// SIGINT and SIGTERM: the folder goes, then the handler that was there
// (the atomic writer's removes its temporary files), then the signal's
// default action ends the process.
extern "C" void removePrivateFolderOnSignal(int sig) {
  const int savedErrno = errno;
  gEnding.store(true);
  removeOwnPrivateFolder();
  const struct sigaction& previous = gPreviousAction[sig == SIGINT ? 0 : 1];
  if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler != SIG_DFL &&
      previous.sa_handler != SIG_IGN)
    previous.sa_handler(sig);
  errno = savedErrno;
  base::endBySignal(sig);
}

// Removal at exit, once per process image (a fork keeps it), and the
// signal handler before whatever handles SIGINT and SIGTERM now, once per
// signal. A signal that is ignored stays ignored; it is looked at again at
// the next call, so a program that gives it its default later (a run
// started in the background) still gets the folder removed.
void installCleanup(const std::string& folder) {
  if (!gAtExitInstalled) {
    gAtExitInstalled = true;
    std::atexit(removePrivateFolderAtExit);
  }
  for (int i = 0; i < 2; ++i) {
    if (gSignalInstalled[i]) continue;
    const int sig = i == 0 ? SIGINT : SIGTERM;
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0) continue;
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) continue;
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL) {
      // The atomic writer installs its handler with its first temporary
      // file, where the disposition is still the default: make one now, so
      // that handler exists to be called after this one.
      base::AtomicFile probe;
      if (probe.open(folder + "/.signal-probe")) probe.abandon();
      if (::sigaction(sig, nullptr, &old) != 0) continue;
    }
    gPreviousAction[i] = old;
    struct sigaction sa {};
    sa.sa_handler = removePrivateFolderOnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(sig, &sa, nullptr);
    gSignalInstalled[i] = true;
  }
}

// True when the folder is still the one this process made there.
bool isOurPrivateFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         st.st_dev == gPrivateDevice && st.st_ino == gPrivateInode;
}

}  // namespace

std::string privateTemporaryFolder() {
  std::lock_guard<std::mutex> lock(gPrivateMutex);
  const std::string tmp = temporaryFolder();
  const pid_t self = ::getpid();
  if (gEnding.load()) return {};
  const bool ours = gPrivate.owner == self && !gPrivatePath.empty();
  if (ours && tmp == gPrivateIn && isOurPrivateFolder(gPrivatePath)) {
    if (!gSignalInstalled[0] || !gSignalInstalled[1]) installCleanup(gPrivatePath);
    return gPrivatePath;
  }
  std::string pattern = tmp + "/brevora-XXXXXX";
  if (pattern.size() >= PATH_MAX) {
    MyLog("no private temporary folder: the path %@ is too long", pattern);
    return {};
  }
  if (!::mkdtemp(pattern.data())) {
    MyLog("no private temporary folder in %@: %s", tmp, std::strerror(errno));
    return {};
  }
  struct stat st {};
  if (::lstat(pattern.c_str(), &st) != 0) return {};
  const std::string old = ours ? gPrivatePath : std::string();
  {
    base::StopSignalsBlocked blocked;
    gPrivate.state.store(kBusy, std::memory_order_release);
    gPrivate.owner = self;
    std::memcpy(gPrivate.path, pattern.c_str(), pattern.size() + 1);
    gPrivate.state.store(kLive, std::memory_order_release);
  }
  if (gEnding.load()) {
    // A signal ended the process on another thread meanwhile.
    removeFolderTree(pattern.c_str());
    return {};
  }
  gPrivatePath = pattern;
  gPrivateIn = tmp;
  gPrivateDevice = st.st_dev;
  gPrivateInode = st.st_ino;
  // The folder of an earlier $TMPDIR (or a replaced one) goes now; only the
  // live one is known at exit.
  if (!old.empty()) removeFolderTree(old.c_str());
  installCleanup(pattern);
  return gPrivatePath;
}

std::string privateTemporarySubfolder(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
    return {};
  const std::string folder = privateTemporaryFolder();
  if (folder.empty()) return {};
  std::string path = stringByAppendingPathComponents(folder, name);
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    MyLog("no folder %@: %s", path, std::strerror(errno));
    return {};
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return {};
  return path;
}

bool writePrivateFile(const std::string& path, std::string_view bytes, int* error) {
  auto fail = [error](int err) {
    if (error) *error = err ? err : EIO;
    return false;
  };
  if (path.empty() || path.back() == '/') return fail(ENOENT);
  std::string folder = stringByDeletingLastPathComponent(path);
  if (folder.empty()) folder = ".";
  std::string temp =
      stringByAppendingPathComponents(folder, "." + lastPathComponent(path, true) + ".tmp-XXXXXX");
  // mkostemp creates with O_CREAT|O_EXCL and mode 0600: a name that exists
  // already, a link included, is never opened.
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(errno);
  int err = ::fchmod(fd, 0600) == 0 ? 0 : errno;
  for (std::size_t done = 0; !err && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      err = n < 0 ? errno : EIO;
    else
      done += static_cast<std::size_t>(n);
  }
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(temp.c_str());
    return fail(err);
  }
  if (error) *error = 0;
  return true;
}

bool removeFolderTree(const char* path) {
  if (!path || !*path) return false;
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
    ::close(fd);
    return false;
  }
  removeEntries(fd, kMaxTreeDepth);
  ::close(fd);
  return ::rmdir(path) == 0 || errno == ENOENT;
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
