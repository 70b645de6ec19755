#pragma once
// The one atomic file writer of the system. It uses nothing of the project.
//
// Where the bytes go is decided when the file is opened:
//   - A path naming an open descriptor (/dev/stdout, /dev/stderr, /dev/fd/N,
//     /proc/self/fd/N, or a link to one of these) is written through that
//     descriptor, as it stands (a pipe, a terminal, a file the shell opened).
//   - An existing item that is not a regular file (a FIFO, a device such as
//     /dev/null, a socket) is opened and written directly: it is never
//     replaced by a regular file. Nothing can be undone there.
//   - Anything else (an existing regular file, or nothing yet) is replaced
//     atomically: symbolic links are followed to the final target (the links
//     stay links); the bytes go to a temporary file ".NAME.tmp-XXXXXX" in the
//     target's folder, which commit() flushes to disk and renames over the
//     target before it syncs the folder. Readers see either the old file or
//     the whole new one. The new file keeps the permission bits (and, where
//     the user may set them, owner and group) of the file it replaces; a new
//     file gets 0666 less the umask.
//   - An existing file the user may not write is refused with EACCES, and so
//     is a folder (EISDIR).
// A temporary file that exists is listed in a process-wide registry: SIGINT
// and SIGTERM remove every listed file of this process, then the process ends
// by the signal's default action. (The handler is installed when a temporary
// file is made, wherever the signal's disposition is the default then; a
// program that ignores or handles these signals itself keeps its choice.)
//
// openAt() writes a file inside a folder the caller has opened and checked
// (see openOutputFolder in support/Files.h): the temporary is made there with
// openat(O_CREAT|O_EXCL|O_NOFOLLOW) and renamed over the name with renameat,
// so no link or folder swapped in after the check is ever followed. There the
// name is one path component; an existing link of that name is replaced by the
// new file, not followed.
//
// While a ScopedFolderBinding binds a folder's path to its open descriptor,
// open() of a path directly inside that folder (the folder's path as bound,
// "/", one name) is openAt() on the descriptor, and renameInFolder(),
// unlinkInFolder() and lstatInFolder() act on such paths relative to it.
//
// Every byte goes through the writer's own stream, which is where the test
// seam of base/WriteFaults.h acts: an injected fault fails open(), write(),
// the stream or commit() exactly as the kernel's error would.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "base/WriteFaults.h"

namespace base {

class AtomicFile {
 public:
  AtomicFile() = default;
  // Abandons what is not committed.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Starts writing to path (see above); abandons a file already open. False
  // with error() set (an errno value) when nothing can be written there.
  bool open(const std::string& path);
  // Starts writing the file `name` (one path component) inside the open
  // folder `folderFd` (kept open by the caller until commit or abandon; the
  // writer holds its own duplicate). `folderPath` names that folder in
  // targetPath() and for injected faults. False with error() set as open().
  bool openAt(int folderFd, const std::string& folderPath, const std::string& name);
  // The stream to write into (buffered), or null when not open. Owned here.
  std::FILE* file() const { return file_; }
  // Appends bytes; false with error() set when they cannot be written.
  bool write(std::string_view bytes);
  // Flushes, syncs and (for a replaced file) renames over the target. False
  // with error() set on any failure; the temporary file is removed then and
  // the old file left as it was. The writer is closed afterwards either way.
  bool commit();
  // Closes and removes the temporary file; the target stays as it was (a
  // direct target keeps what was written into it).
  void abandon();

  // The errno value of the last failure, 0 when none; a failed write into
  // file() counts as soon as it happens.
  int error() const { return error_; }
  // True when the bytes go straight into the target (descriptor, FIFO, device).
  bool isDirect() const { return direct_; }
  // The file being replaced after links were followed; empty when direct.
  // After openAt: folderPath + "/" + name.
  const std::string& targetPath() const { return target_; }
  // The temporary file while one exists, else empty.
  const std::string& tempPath() const { return temp_; }

 private:
  bool fail(int err);
  bool startStream(int fd);
  static ssize_t streamWrite(void* cookie, const char* bytes, std::size_t size);
  static int streamClose(void* cookie);

  std::string asked_;  // the path as given, for lastWriteFailure()
  std::string target_;
  std::string temp_;
  std::string tempName_;      // after openAt: temp_'s name inside folderFd_
  std::string nameInFolder_;  // after openAt: the name it replaces there
  std::FILE* file_ = nullptr;
  int fd_ = -1;        // what file_ writes into; closed with file_
  int folderFd_ = -1;  // after openAt: the writer's duplicate of the folder
  bool direct_ = false;
  int slot_ = -1;  // registry entry of temp_, -1 when none
  int error_ = 0;
  int streamError_ = 0;     // the first failure of the stream, 0 when none
  std::size_t written_ = 0;  // bytes that reached fd_
  std::optional<ActiveWriteFault> fault_;
};

// Binds the folder `path` to `fd`, an open descriptor of it (kept open by the
// caller while the binding lives), until the binding ends; the binding it
// replaced is then back. One folder is bound per process at a time: bindings
// are made and ended in nested order, on one thread (the run's main thread);
// writers on any thread see the binding. A negative fd binds nothing.
class ScopedFolderBinding {
 public:
  ScopedFolderBinding(const std::string& path, int fd);
  ~ScopedFolderBinding();
  ScopedFolderBinding(const ScopedFolderBinding&) = delete;
  ScopedFolderBinding& operator=(const ScopedFolderBinding&) = delete;

 private:
  std::string previousPath_;
  int previousFd_ = -1;
};

// rename(), unlink() and lstat() where a path directly inside the bound
// folder is taken relative to its descriptor (renameat, unlinkat, fstatat
// without following a link); other paths as given. 0, or -1 with errno set.
int renameInFolder(const std::string& from, const std::string& to);
int unlinkInFolder(const std::string& path);
int lstatInFolder(const std::string& path, struct stat* st);
// open() the same way (openat on the bound folder's descriptor): readers of
// the files a run made in its folder read the very files it wrote there.
int openInFolder(const std::string& path, int flags, mode_t mode = 0);

// The last failure of an AtomicFile on the calling thread: the path given to
// open() (after openAt: folderPath + "/" + name) and the errno value. Like
// errno it is for callers that hear only "it failed" from a layer between
// them and the writer (the host's PDF export, its PNG and PostScript output);
// a caller compares the path with the one it asked for before it trusts the
// reason. Empty path and 0 when nothing failed yet.
struct WriteFailure {
  std::string path;
  int error = 0;
};
const WriteFailure& lastWriteFailure();

// Appends the bytes to the existing regular file at path and syncs them: for
// a file being made (a temporary that a rename then puts in place), not an
// atomic change. On failure the file is cut back to its old length as far as
// that goes. The fault seam (base/WriteFaults.h) acts on it as on an
// AtomicFile, matching path and `alsoNamed` (the name the file will take).
// False with *error (when given) set to an errno value; lastWriteFailure()
// names path then.
bool appendToFile(const std::string& path, std::string_view bytes, int* error = nullptr,
                  std::string_view alsoNamed = {});

// Writes the bytes to path with an AtomicFile. False with *error (when given)
// set to an errno value on failure.
bool writeFileAtomically(const std::string& path, std::string_view bytes, int* error = nullptr);

// True when both paths name the same existing item: the same device and
// inode, symbolic links followed (so "out.pdf", "./out.pdf" and a link to it
// all name one file). False when either does not exist. Commands call it to
// refuse an output path that names one of their inputs.
bool sameFile(const std::string& a, const std::string& b);

}  // namespace base
