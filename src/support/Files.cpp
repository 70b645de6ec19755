/*
 * Reads, writes, copies and lists files on top of the POSIX calls and the base layer. Reading
 * fills one buffer sized from fstat, and writing goes through base::writeFileAtomically; copyFile
 * joins the two and then carries over mode and dates. openOutputFolder makes a folder, opens it
 * and judges the opened descriptor, which the returned OutputFolder then owns. The EnumFolder
 * variants all rest on folderNames, so they share its sorted order.
 */
#include "support/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/AtomicFile.h"
#include "base/WriteFaults.h"
#include "support/Log.h"
#include "support/Paths.h"
#include "support/Strings.h"

bool readFileInto(const std::string& path, std::string& bytes) {
  bytes.clear();
  // Non-blocking open so a named pipe without a writer cannot hang us; only
  // regular files are read (a device such as /dev/zero never ends).
  int fd = base::openInFolder(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (!S_ISDIR(st.st_mode)) MyLog("not a regular file: %@", path);
    ::close(fd);
    return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // One read of the known size; files that grow or report no size (/proc)
  // are read on in chunks.
  size_t size = static_cast<size_t>(st.st_size);
  // This has to come before the resize below, which writes zeros to the whole buffer and so
  // touches its pages.
  if (size >= (size_t{8} << 20)) {
    // Faulting in a fresh buffer of a big file costs more than reading it;
    // huge pages cut that to a fraction where the system offers them.
    bytes.reserve(size);
    // madvise wants a page-aligned start, so the range is narrowed to whole 4096-byte pages inside
    // the buffer: a start at 10000 moves up to 12288, and the end moves down.
    auto begin = (reinterpret_cast<std::uintptr_t>(bytes.data()) + 4095) & ~std::uintptr_t{4095};
    auto end = (reinterpret_cast<std::uintptr_t>(bytes.data()) + size) & ~std::uintptr_t{4095};
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
  bytes.resize(size > 0 ? size : 65536);
  size_t have = 0;
  for (;;) {
    // Doubling serves files without a reported size: 65536, then 131072, and so on.
    if (have == bytes.size()) bytes.resize(bytes.size() * 2);
    ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      bytes.clear();
      return false;
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
    // A file of 100 bytes is complete after 100, and the one-byte probe normally finds the end. If
    // it finds a byte instead, the buffer grows to 200, the byte is stored as number 101, and the
    // loop reads on.
    if (size > 0 && have == size) {
      // Check for more without growing the buffer first.
      char probe;
      ssize_t m = ::read(fd, &probe, 1);
      if (m <= 0) break;
      bytes.resize(bytes.size() * 2);
      bytes[have++] = probe;
    }
  }
  ::close(fd);
  // Cuts off the unused tail, also when the file shrank after fstat.
  bytes.resize(have);
  return true;
}

std::optional<std::string> dataWithContentsOfFile(const std::string& path) {
  std::string bytes;
  if (!readFileInto(path, bytes)) return std::nullopt;
  return bytes;
}

bool writeFileAtomically(const std::string& path, std::string_view bytes) {
  int err = 0;
  if (base::writeFileAtomically(path, bytes, &err)) return true;
  MyLog("writeFileAtomically: %@: %s", path, std::strerror(err));
  return false;
}

// Makes the path one prefix at a time: "/a/b" gives "" (skipped), "/a" and "/a/b". Doubled slashes
// only repeat a prefix that exists by then.
bool createDir(const std::string& path) {
  if (path.empty()) return false;
  if (pathIsFolder(path)) return true;
  std::string partial;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    partial = path.substr(0, slash);
    if (!partial.empty() && !pathIsFolder(partial)) {
      // EEXIST is no failure here, since another process may have made the folder in the meantime.
      // It also comes up when a plain file has the name; a later mkdir or the final pathIsFolder
      // then gives false.
      if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) {
        MyLog("createDir: %@: %s", partial, std::strerror(errno));
        return false;
      }
    }
    pos = slash + 1;
  }
  return pathIsFolder(path);
}

// ---------------------------------------------------------------------------
// OutputFolder

OutputFolder::OutputFolder(OutputFolder&& other) noexcept { *this = std::move(other); }

OutputFolder& OutputFolder::operator=(OutputFolder&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed before it is overwritten, or it would leak.
    if (fd_ >= 0) ::close(fd_);
    state_ = other.state_;
    fd_ = other.fd_;
    error_ = other.error_;
    path_ = std::move(other.path_);
    why_ = std::move(other.why_);
    // Ownership has moved, so the source must forget the number; otherwise both destructors would
    // close it.
    other.fd_ = -1;
    other.state_ = State::kNotMade;
  }
  return *this;
}

OutputFolder::~OutputFolder() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

std::string octal(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", unsigned(mode & 07777));
  return buf;
}

// Why another user could change what is in the folder, or empty.
std::string folderProblem(const struct stat& st) {
  // Root counts as an acceptable owner. Mode 0775 passes when the group is the process's effective
  // group and is refused for another group; 0777 is always refused.
  const uid_t self = ::geteuid();
  if (st.st_uid != self && st.st_uid != 0)
    return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  if ((st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && st.st_gid != ::getegid()))
    return "other users may write in it (mode " + octal(st.st_mode) + ")";
  return {};
}

}  // namespace

OutputFolder openOutputFolder(const std::string& path) {
  OutputFolder folder;
  folder.path_ = path;
  // Does not close fd_, so a caller that has opened the folder must close it and set -1 first, as
  // the fstat failure below does.
  auto notMade = [&](int err) {
    folder.state_ = OutputFolder::State::kNotMade;
    folder.error_ = err;
    folder.why_ = path + ": " + base::reasonText(err);
    MyLog("openOutputFolder: %@", folder.why_);
    // folder is captured by reference, so it needs the explicit move; OutputFolder cannot be
    // copied.
    return std::move(folder);
  };
  auto refused = [&](const std::string& why) {
    if (folder.fd_ >= 0) ::close(folder.fd_);
    folder.fd_ = -1;
    folder.state_ = OutputFolder::State::kRefused;
    folder.why_ = path + ": " + why;
    MyLog("openOutputFolder: refused %@", folder.why_);
    return std::move(folder);
  };

  // Trailing slashes would leave an empty last name. "out/run/" splits into parent "out" and name
  // "run", "/run" into "/" and "run", and plain "run" gets the parent ".".
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  if (trimmed.empty()) return notMade(ENOENT);
  const std::size_t slash = trimmed.rfind('/');
  const std::string parent = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : trimmed.substr(0, slash);
  const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  // The last part must be a real name that can be made and checked inside its parent; this also
  // rejects "/.." and "a/.".
  if (name == "." || name == "..") return notMade(EINVAL);
  if (!createDir(parent)) return notMade(errno ? errno : ENOENT);

  const int parentFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parentFd < 0) return notMade(errno);
  // A folder that exists already is fine; the checks below decide whether it is used.
  if (::mkdirat(parentFd, name.c_str(), 0777) != 0 && errno != EEXIST) {
    const int err = errno;
    ::close(parentFd);
    return notMade(err);
  }
  // O_NOFOLLOW makes the open fail on a symbolic link, which leads to the stricter branch below.
  folder.fd_ = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int err = folder.fd_ < 0 ? errno : 0;
  // A plain file gives ENOTDIR as well, so fstatat has to tell a link from a file. For a file, err
  // stays and ends in notMade.
  if (folder.fd_ < 0 && (err == ELOOP || err == ENOTDIR)) {
    // A symbolic link is used only when it and its folder are the user's own.
    struct stat link {};
    if (::fstatat(parentFd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(link.st_mode)) {
      if (link.st_uid != ::geteuid()) {
        ::close(parentFd);
        return refused("a symbolic link of another user (uid " + std::to_string(link.st_uid) + ")");
      }
      // Opened again without O_NOFOLLOW, now that the link's owner is known to be the user.
      folder.fd_ = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      err = folder.fd_ < 0 ? errno : 0;
      struct stat target {};
      // Stricter than folderProblem: behind a link even a folder of root is refused.
      if (folder.fd_ >= 0 && ::fstat(folder.fd_, &target) == 0 && target.st_uid != ::geteuid()) {
        ::close(parentFd);
        return refused("a symbolic link to a folder of another user (uid " +
                       std::to_string(target.st_uid) + ")");
      }
    }
  }
  ::close(parentFd);
  if (folder.fd_ < 0) return notMade(err);
  struct stat st {};
  if (::fstat(folder.fd_, &st) != 0) {
    err = errno;
    ::close(folder.fd_);
    folder.fd_ = -1;
    return notMade(err);
  }
  // Applies to folders reached through a link too, so their write permissions are checked as well.
  // refused closes the descriptor.
  if (const std::string why = folderProblem(st); !why.empty()) return refused(why);
  folder.state_ = OutputFolder::State::kOpen;
  return folder;
}

bool removeFile(const std::string& path) {
  struct stat st {};
  if (path.empty() || base::lstatInFolder(path, &st) != 0) return true;
  if (S_ISDIR(st.st_mode)) {
    MyLog("removeFile: %@ is a folder", path);
    return false;
  }
  // ENOENT means the file vanished after the check above, which is the result wanted.
  if (base::unlinkInFolder(path) != 0 && errno != ENOENT) {
    MyLog("removeFile: %@: %s", path, std::strerror(errno));
    return false;
  }
  return true;
}

std::optional<std::timespec> modDateForPath(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_mtim;
}

double modDateSecondsForPath(const std::string& path) {
  auto t = modDateForPath(path);
  if (!t) return 0;
  // Near today's dates a double resolves only about a quarter of a microsecond. Compare the
  // timespec of modDateForPath where exact equality matters.
  return static_cast<double>(t->tv_sec) + static_cast<double>(t->tv_nsec) / 1e9;
}

long long fileSizeForPath(const std::string& path) {
  struct stat st {};
  // -1 keeps a missing item apart from an empty file, whose size is 0.
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

bool copyFile(const std::string& source, const std::string& destination) {
  std::string dest = destination;
  // Settled first, because the date comparison, the link check and the write must all use the
  // final file path.
  if (pathIsFolder(dest))
    dest = stringByAppendingPathComponents(dest, lastPathComponent(source, true));
  struct stat src {};
  if (::stat(source.c_str(), &src) != 0 || S_ISDIR(src.st_mode)) {
    MyLog("\t\t#### %@", "copyFile: cannot read " + source);
    return false;
  }
  struct stat dst {};
  // Seconds and nanoseconds must both match. A newer destination counts as different and is
  // overwritten.
  if (::stat(dest.c_str(), &dst) == 0 && dst.st_mtim.tv_sec == src.st_mtim.tv_sec &&
      dst.st_mtim.tv_nsec == src.st_mtim.tv_nsec)
    return false;  // the same version is there already
  auto bytes = dataWithContentsOfFile(source);
  if (!bytes) {
    MyLog("\t\t#### %@", "copyFile: cannot read " + source);
    return false;
  }
  // A link there is removed, never written through; a file is replaced
  // whole, so a failed copy leaves the old one.
  struct stat at {};
  // lstat looks at the link itself. It has to go before the write, because writeFileAtomically
  // follows links and would replace the link's target.
  if (::lstat(dest.c_str(), &at) == 0 && S_ISLNK(at.st_mode) && ::unlink(dest.c_str()) != 0) {
    MyLog("\t\t#### %@", "copyFile: cannot remove the link " + dest);
    return false;
  }
  if (!writeFileAtomically(dest, *bytes)) {
    MyLog("\t\t#### %@", "copyFile: cannot write " + dest);
    return false;
  }
  ::chmod(dest.c_str(), src.st_mode & 07777);
  // The copy carries the source's modification date, so the next copy of an
  // unchanged source is skipped.
  timespec times[2] = {src.st_atim, src.st_mtim};
  ::utimensat(AT_FDCWD, dest.c_str(), times, 0);
  return true;
}

namespace {

// Names in a folder, sorted, without "." and "..".
std::vector<std::string> folderNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = ::opendir(folder.c_str());
  // A folder that cannot be opened counts as empty, so a walk passes over it and goes on.
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    names.emplace_back(e->d_name);
  }
  ::closedir(d);
  // The names are all collected and the folder closed before a callback runs, so a callback may
  // add or remove items without disturbing the listing.
  std::sort(names.begin(), names.end());
  return names;
}

// Quirk: only paths relative to the top folder that begin with "." are
// skipped, so a hidden item at the top is skipped with everything below it,
// while a hidden name deeper down (a/.b) is walked like any other.
bool walk(const std::string& folder, const std::function<bool(const std::string&)>& callback,
          int depth) {
  if (depth > 256) return true;  // a pathological tree; stop descending
  for (const std::string& name : folderNames(folder)) {
    if (depth == 0 && name[0] == '.') continue;
    std::string path = stringByAppendingPathComponents(folder, name);
    // The item is reported before lstat looks at it, so a folder that the callback deletes is not
    // entered. A false here passes up through every level and ends the whole walk.
    if (!callback(path)) return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      if (!walk(path, callback, depth + 1)) return false;
  }
  return true;
}

}  // namespace

bool EnumFolder(const std::string& folder,
                const std::function<bool(const std::string&)>& callback) {
  // True means "not stopped", so a missing folder or an empty callback gives it too.
  if (!pathIsFolder(folder) || !callback) return true;
  return walk(folder, callback, 0);
}

bool EnumFolder(const std::string& folder, EnumFolderProc callback, void* userData) {
  // Tested here because the lambda below is never empty, so the other overload could not notice a
  // null pointer.
  if (!callback) return true;
  return EnumFolder(folder, [&](const std::string& p) { return callback(p, userData); });
}

bool EnumFolderFlat(const std::string& folder,
                    const std::function<bool(const std::string&)>& callback) {
  if (!pathIsFolder(folder) || !callback) return true;
  // Reports folders like files but does not enter them.
  for (const std::string& name : folderNames(folder)) {
    if (name[0] == '.') continue;
    if (!callback(stringByAppendingPathComponents(folder, name))) return false;
  }
  return true;
}

bool EnumFolderFlat(const std::string& folder, EnumFolderProc callback, void* userData) {
  if (!callback) return true;
  return EnumFolderFlat(folder, [&](const std::string& p) { return callback(p, userData); });
}
