#include "base/AtomicFile.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/StopSignals.h"

namespace base {

namespace {

// ---------------------------------------------------------------------------
// The registry of live temporary files. A slot is free (0), being changed
// (1) or names a live file (2); the signal handler reads only slots in state
// 2, so it never sees a half-written path. Registration and removal run with
// SIGINT and SIGTERM blocked in the calling thread, so a signal cannot fall
// between creating a file and listing it.

constexpr int kSlots = 64;  // more live files at once are written unlisted
constexpr int kFree = 0, kBusy = 1, kLive = 2;

struct Slot {
  std::atomic<int> state{kFree};
  pid_t owner = 0;  // a forked child must not remove its parent's files
  int folderFd = -1;  // path is relative to this open folder, or -1
  char path[PATH_MAX] = {};
};

Slot gSlots[kSlots];
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void removeTempFilesAndDie(int sig) {
  const int savedErrno = errno;
  const pid_t self = ::getpid();
  for (Slot& s : gSlots)
    if (s.state.load(std::memory_order_acquire) == kLive && s.owner == self)
      s.folderFd >= 0 ? ::unlinkat(s.folderFd, s.path, 0) : ::unlink(s.path);
  errno = savedErrno;
  endBySignal(sig);
}

// Installs the handler wherever the disposition is the default (checked at
// every registration, so a program that reset it gets it back).
void installHandlers() {
  for (int sig : {SIGINT, SIGTERM}) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0) continue;
    if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;  // ignored or handled
    struct sigaction sa {};
    sa.sa_handler = removeTempFilesAndDie;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(sig, &sa, nullptr);
  }
}

int registerTemp(const std::string& path, int folderFd = -1) {
  if (path.size() >= PATH_MAX) return -1;
  installHandlers();
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!gSlots[i].state.compare_exchange_strong(expected, kBusy)) continue;
    gSlots[i].owner = ::getpid();
    gSlots[i].folderFd = folderFd;
    std::memcpy(gSlots[i].path, path.c_str(), path.size() + 1);
    gSlots[i].state.store(kLive, std::memory_order_release);
    return i;
  }
  return -1;
}

void unregisterTemp(int slot) {
  if (slot < 0) return;
  gSlots[slot].state.store(kBusy, std::memory_order_release);
  gSlots[slot].path[0] = '\0';
  gSlots[slot].state.store(kFree, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Paths

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The descriptor a path names (/dev/stdout, /dev/fd/3, ...), or -1.
int descriptorNamed(const std::string& path) {
  if (path == "/dev/stdout") return STDOUT_FILENO;
  if (path == "/dev/stderr") return STDERR_FILENO;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const std::size_t n = std::strlen(prefix);
    if (path.compare(0, n, prefix) != 0 || path.size() == n || path.size() > n + 9) continue;
    int fd = 0;
    for (std::size_t i = n; i < path.size(); ++i) {
      if (path[i] < '0' || path[i] > '9') return -1;
      fd = fd * 10 + (path[i] - '0');
    }
    return fd;
  }
  return -1;
}

// Follows symbolic links from path to the item they end at (which need not
// exist). Sets fd when a link on the way names an open descriptor. False with
// errno set on a loop or an unreadable link.
bool resolveLinks(std::string path, std::string& target, int& fd) {
  fd = descriptorNamed(path);
  for (int hops = 0; fd < 0; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (hops == 40) {
      errno = ELOOP;
      return false;
    }
    std::vector<char> buf(PATH_MAX + 1);
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size() - 1);
    if (n < 0) return false;
    std::string link(buf.data(), std::size_t(n));
    path = link.starts_with('/') ? link : folderOf(path) + "/" + link;
    fd = descriptorNamed(path);
  }
  target = path;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// AtomicFile
//
// The stream file_ is a cookie stream over fd_: every byte, whether written
// through write() or by a library into file(), passes streamWrite, which
// applies an injected fault and keeps the first failure in streamError_ (a
// FILE's errno does not survive to the commit).

namespace {

// Writes all bytes, retrying interrupted and partial writes. The errno value
// of the failure, 0 when all were written.
int writeAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    bytes += n;
    size -= std::size_t(n);
  }
  return 0;
}

mode_t newFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Gives the temporary the permission bits, owner and group of the file it
// replaces, or those of a new file.
void takeOverMode(int fd, const struct stat* old) {
  if (!old) {
    ::fchmod(fd, newFileMode());
    return;
  }
  if (old->st_uid != ::geteuid() || old->st_gid != ::getegid())
    if (::fchown(fd, old->st_uid, old->st_gid) != 0) (void)!::fchown(fd, uid_t(-1), old->st_gid);
  ::fchmod(fd, old->st_mode & 07777);
}

// An existing regular file is replaced only where the user may write it.
int mayReplace(int folderFd, const char* name, const struct stat& st) {
  if (::faccessat(folderFd, name, W_OK, AT_EACCESS) != 0) return errno;
  // Quirk: root may write any file, but a file nobody may write is
  // kept as a user marked it; root too must make it writable first.
  if ((st.st_mode & 0222) == 0) return EACCES;
  return 0;
}

}  // namespace

thread_local WriteFailure tLastFailure;

// The bound folder (ScopedFolderBinding): its path as callers spell it and
// the descriptor, -1 when none. Guarded so that a writer on another thread
// sees a whole binding or none.
std::mutex gBindingMutex;
std::string gBoundPath;
int gBoundFd = -1;

// The name of path inside the bound folder when path lies directly in it,
// else empty. The caller holds gBindingMutex.
std::string nameInBoundFolder(const std::string& path) {
  if (gBoundFd < 0 || gBoundPath == "/" || path.empty() || path.back() == '/') return {};
  const std::string name = nameOf(path);
  if (name.empty() || name == "." || name == ".." || path.size() == name.size()) return {};
  return folderOf(path) == gBoundPath ? name : std::string();
}

AtomicFile::~AtomicFile() { abandon(); }

bool AtomicFile::fail(int err) {
  error_ = err ? err : EIO;
  tLastFailure.path = asked_;
  tLastFailure.error = error_;
  return false;
}

ssize_t AtomicFile::streamWrite(void* cookie, const char* bytes, std::size_t size) {
  auto* self = static_cast<AtomicFile*>(cookie);
  if (self->streamError_) {
    errno = self->streamError_;
    return -1;
  }
  int err = 0;
  std::size_t allowed = size;
  if (self->fault_ && size > 0) {
    switch (self->fault_->fault) {
      case WriteFault::kNoSpace:
        allowed = 0;
        err = ENOSPC;
        break;
      case WriteFault::kShortWrite: {
        const std::size_t left =
            self->written_ < self->fault_->afterBytes ? self->fault_->afterBytes - self->written_ : 0;
        if (left < size) {
          allowed = left;
          err = EIO;
        }
        break;
      }
      case WriteFault::kNoPermission:
        break;
    }
  }
  if (const int e = writeAll(self->fd_, bytes, allowed); e != 0) err = e;
  else self->written_ += allowed;
  if (err) {
    // Noted at once: a library writing into the stream may give up without
    // a commit that would say why.
    self->streamError_ = err;
    self->error_ = err;
    tLastFailure.path = self->asked_;
    tLastFailure.error = err;
    errno = err;
    return -1;
  }
  return ssize_t(size);
}

int AtomicFile::streamClose(void* cookie) {
  auto* self = static_cast<AtomicFile*>(cookie);
  const int r = self->fd_ >= 0 ? ::close(self->fd_) : 0;
  self->fd_ = -1;
  return r;
}

bool AtomicFile::startStream(int fd) {
  fd_ = fd;
  written_ = 0;
  streamError_ = 0;
  cookie_io_functions_t io{};
  io.write = &AtomicFile::streamWrite;
  io.close = &AtomicFile::streamClose;
  file_ = ::fopencookie(this, "wb", io);
  if (!file_) {
    const int err = errno;
    ::close(fd_);
    fd_ = -1;
    abandon();
    return fail(err);
  }
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
  return true;
}

bool AtomicFile::open(const std::string& path) {
  abandon();
  error_ = 0;
  direct_ = false;
  target_.clear();
  asked_ = path;
  if (path.empty()) return fail(ENOENT);
  {
    // A file directly in the bound folder is written relative to its
    // descriptor: the folder that was checked, whatever took its path since.
    const std::lock_guard<std::mutex> lock(gBindingMutex);
    if (const std::string name = nameInBoundFolder(path); !name.empty())
      return openAt(gBoundFd, gBoundPath, name);
  }

  std::string target;
  int named = -1;
  if (!resolveLinks(path, target, named)) return fail(errno);
  fault_ = writeFaultFor(path, target);
  if (fault_ && fault_->fault == WriteFault::kNoPermission) return fail(EACCES);

  int fd = -1;
  if (named >= 0) {
    fd = ::fcntl(named, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return fail(errno);
    direct_ = true;
  } else {
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return fail(EISDIR);
    if (exists && !S_ISREG(st.st_mode)) {
      fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
      if (fd < 0) return fail(errno);
      direct_ = true;
    } else {
      if (exists)
        if (const int err = mayReplace(AT_FDCWD, target.c_str(), st)) return fail(err);
      std::string tmpl = folderOf(target) + "/." + nameOf(target) + ".tmp-XXXXXX";
      {
        StopSignalsBlocked block;
        fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
        if (fd < 0) return fail(errno);
        temp_ = tmpl;
        slot_ = registerTemp(temp_);
      }
      takeOverMode(fd, exists ? &st : nullptr);
      target_ = target;
    }
  }
  return startStream(fd);
}

bool AtomicFile::openAt(int folderFd, const std::string& folderPath, const std::string& name) {
  abandon();
  error_ = 0;
  direct_ = false;
  target_.clear();
  asked_ = folderPath + "/" + name;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return fail(EINVAL);
  const std::string shown = folderPath + "/" + name;
  fault_ = writeFaultFor(shown);
  if (fault_ && fault_->fault == WriteFault::kNoPermission) return fail(EACCES);

  struct stat st {};
  bool exists = ::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) return fail(errno);
  if (exists && S_ISDIR(st.st_mode)) return fail(EISDIR);
  if (exists && !S_ISREG(st.st_mode)) exists = false;  // a link or other item is replaced
  if (exists)
    if (const int err = mayReplace(folderFd, name.c_str(), st)) return fail(err);

  folderFd_ = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
  if (folderFd_ < 0) return fail(errno);
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    unsigned char random[6];
    if (::getentropy(random, sizeof random) != 0) {
      const int err = errno;
      abandon();
      return fail(err);
    }
    std::string tempName = "." + name + ".tmp-";
    for (unsigned char r : random) tempName += kLetters[r % (sizeof kLetters - 1)];
    StopSignalsBlocked block;
    fd = ::openat(folderFd_, tempName.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      const int err = errno;
      abandon();
      return fail(err);
    }
    tempName_ = tempName;
    temp_ = folderPath + "/" + tempName;
    slot_ = registerTemp(tempName_, folderFd_);
  }
  if (fd < 0) {
    abandon();
    return fail(EEXIST);
  }
  takeOverMode(fd, exists ? &st : nullptr);
  target_ = shown;
  nameInFolder_ = name;
  return startStream(fd);
}

bool AtomicFile::write(std::string_view bytes) {
  if (!file_) return fail(EBADF);
  if (bytes.empty()) return true;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
    return fail(streamError_ ? streamError_ : errno);
  return true;
}

bool AtomicFile::commit() {
  if (!file_) return fail(EBADF);
  int err = 0;
  if (std::fflush(file_) != 0 || std::ferror(file_) || streamError_)
    err = streamError_ ? streamError_ : (errno ? errno : EIO);
  // A full disk may first show when the data is flushed.
  if (!err && fault_ && fault_->fault == WriteFault::kNoSpace) err = ENOSPC;
  struct stat st {};
  // Pipes, terminals and devices have nothing to sync.
  if (!err && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && ::fsync(fd_) != 0) err = errno;
  if (std::fclose(file_) != 0 && !err) err = errno;
  file_ = nullptr;
  if (!direct_ && !err) {
    StopSignalsBlocked block;
    const int renamed =
        folderFd_ >= 0
            ? ::renameat(folderFd_, tempName_.c_str(), folderFd_, nameInFolder_.c_str())
            : ::rename(temp_.c_str(), target_.c_str());
    if (renamed != 0) {
      err = errno;
    } else {
      unregisterTemp(slot_);
      slot_ = -1;
      temp_.clear();
      tempName_.clear();
    }
  }
  if (err) {
    abandon();
    return fail(err);
  }
  if (!direct_) {
    // Make the rename itself durable.
    const int dfd = folderFd_ >= 0
                        ? ::fcntl(folderFd_, F_DUPFD_CLOEXEC, 0)
                        : ::open(folderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  abandon();  // closes the folder
  return true;
}

void AtomicFile::abandon() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) {
    StopSignalsBlocked block;
    if (folderFd_ >= 0) ::unlinkat(folderFd_, tempName_.c_str(), 0);
    else ::unlink(temp_.c_str());
    unregisterTemp(slot_);
  }
  slot_ = -1;
  temp_.clear();
  tempName_.clear();
  if (folderFd_ >= 0) ::close(folderFd_);
  folderFd_ = -1;
}

const WriteFailure& lastWriteFailure() { return tLastFailure; }

bool appendToFile(const std::string& path, std::string_view bytes, int* error,
                  std::string_view alsoNamed) {
  auto failed = [&](int err) {
    tLastFailure.path = path;
    tLastFailure.error = err;
    if (error) *error = err;
    return false;
  };
  const std::optional<ActiveWriteFault> fault =
      writeFaultFor(path, alsoNamed.empty() ? std::string_view(path) : alsoNamed);
  if (fault && fault->fault == WriteFault::kNoPermission) return failed(EACCES);
  const int fd = openInFolder(path, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) return failed(errno);
  struct stat st {};
  int err = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
  if (err) {
    ::close(fd);
    return failed(err);
  }
  std::size_t allowed = bytes.size();
  if (fault && fault->fault == WriteFault::kNoSpace) {
    allowed = 0;
    err = ENOSPC;
  } else if (fault && fault->fault == WriteFault::kShortWrite && fault->afterBytes < bytes.size()) {
    allowed = fault->afterBytes;
    err = EIO;
  }
  if (const int e = writeAll(fd, bytes.data(), allowed)) err = e;
  if (!err && ::fsync(fd) != 0) err = errno;
  if (err && ::ftruncate(fd, st.st_size) != 0) {
    // Cut back as far as that goes; the caller removes the file anyway.
  }
  if (::close(fd) != 0 && !err) err = errno;
  if (err) return failed(err);
  if (error) *error = 0;
  return true;
}

bool writeFileAtomically(const std::string& path, std::string_view bytes, int* error) {
  AtomicFile out;
  const bool ok = out.open(path) && out.write(bytes) && out.commit();
  if (error) *error = ok ? 0 : out.error();
  return ok;
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (a.empty() || b.empty() || ::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
    return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

ScopedFolderBinding::ScopedFolderBinding(const std::string& path, int fd) {
  const std::lock_guard<std::mutex> lock(gBindingMutex);
  previousPath_ = gBoundPath;
  previousFd_ = gBoundFd;
  std::string bound = path;
  while (bound.size() > 1 && bound.back() == '/') bound.pop_back();
  gBoundPath = fd >= 0 ? bound : std::string();
  gBoundFd = fd >= 0 ? fd : -1;
}

ScopedFolderBinding::~ScopedFolderBinding() {
  const std::lock_guard<std::mutex> lock(gBindingMutex);
  gBoundPath = previousPath_;
  gBoundFd = previousFd_;
}

int renameInFolder(const std::string& from, const std::string& to) {
  const std::lock_guard<std::mutex> lock(gBindingMutex);
  const std::string fromName = nameInBoundFolder(from);
  const std::string toName = nameInBoundFolder(to);
  return ::renameat(fromName.empty() ? AT_FDCWD : gBoundFd,
                    fromName.empty() ? from.c_str() : fromName.c_str(),
                    toName.empty() ? AT_FDCWD : gBoundFd,
                    toName.empty() ? to.c_str() : toName.c_str());
}

int unlinkInFolder(const std::string& path) {
  const std::lock_guard<std::mutex> lock(gBindingMutex);
  const std::string name = nameInBoundFolder(path);
  return name.empty() ? ::unlink(path.c_str()) : ::unlinkat(gBoundFd, name.c_str(), 0);
}

int openInFolder(const std::string& path, int flags, mode_t mode) {
  const std::lock_guard<std::mutex> lock(gBindingMutex);
  const std::string name = nameInBoundFolder(path);
  return name.empty() ? ::open(path.c_str(), flags, mode)
                      : ::openat(gBoundFd, name.c_str(), flags, mode);
}

int lstatInFolder(const std::string& path, struct stat* st) {
  const std::lock_guard<std::mutex> lock(gBindingMutex);
  const std::string name = nameInBoundFolder(path);
  return name.empty() ? ::lstat(path.c_str(), st)
                      : ::fstatat(gBoundFd, name.c_str(), st, AT_SYMLINK_NOFOLLOW);
}

}  // namespace base
