#pragma once
// File operations. None throw; failures answer false or none and are logged
// with the path where noted.

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The whole file in one read, or none when it cannot be read (a folder, a
// missing or unreadable file, anything that is not a regular file: pipes and
// devices are refused rather than waited on).
std::optional<std::string> dataWithContentsOfFile(const std::string& path);
// The same into the caller's buffer (capacity reused); false on failure.
bool readFileInto(const std::string& path, std::string& bytes);

// Writes the bytes with base::AtomicFile (see base/AtomicFile.h): a regular
// file is replaced whole through a temporary file in its folder, flushed to
// disk (readers see the old file or the new one, never a part); symbolic
// links are followed and stay links; the file keeps its permission bits
// (else 0666 less the umask); a file the user may not write is refused;
// FIFOs, devices and /dev/stdout are written directly. On failure the old
// file is left as it was, the temporary file removed, the error logged with
// the path, and false returned. To refuse an output path that names an
// input, see base::sameFile.
bool writeFileAtomically(const std::string& path, std::string_view bytes);

// Creates the folder with every missing intermediate folder; true when it
// exists as a folder afterwards.
bool createDir(const std::string& path);

// A folder opened to write files in (with base::AtomicFile::openAt), after
// openOutputFolder has checked that no other user can change what is in it.
// Owns its descriptor; movable, not copyable.
class OutputFolder {
 public:
  enum class State {
    kOpen,     // fd() is the folder, opened O_DIRECTORY|O_NOFOLLOW
    kNotMade,  // it is missing and could not be made, or is not a folder
    kRefused,  // another user could change what is in it (why() says how)
  };
  OutputFolder() = default;
  OutputFolder(OutputFolder&& other) noexcept;
  OutputFolder& operator=(OutputFolder&& other) noexcept;
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;
  ~OutputFolder();

  bool ok() const { return state_ == State::kOpen; }
  State state() const { return state_; }
  // The folder's descriptor while open, else -1. Owned here.
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Why it is not open, as a person reads it: "PATH: a symbolic link of
  // another user (uid 65534)", "PATH: Not a directory". Empty when open.
  const std::string& why() const { return why_; }
  // The errno value behind kNotMade, 0 otherwise.
  int error() const { return error_; }

 private:
  friend OutputFolder openOutputFolder(const std::string& path);
  State state_ = State::kNotMade;
  int fd_ = -1;
  int error_ = 0;
  std::string path_;
  std::string why_;
};

// Opens the folder a run writes its files in (the output folder "Brevora",
// and any folder the run makes files in), creating it when missing with
// 0777 less the umask (mkdirat in its parent, which is opened as the path
// names it). Refused, so that another local user cannot redirect or swap
// what is written there:
//   - a symbolic link, unless the link and the folder it names both belong
//     to the running user;
//   - a folder owned by another user than the running user or root;
//   - a folder that other users may write: writable by others, or by a group
//     other than the running user's own (effective) group.
// The checks are made with fstat on the opened descriptor, so files written
// with AtomicFile::openAt(folder.fd(), ...) land in the folder that was
// checked, whatever is renamed or linked in its place afterwards.
OutputFolder openOutputFolder(const std::string& path);

// Deletes a file, not a folder; true when nothing is left at the path (also
// when nothing was there). Errors are logged with the path.
bool removeFile(const std::string& path);

// Copies a file. When destination is a folder the source's name is appended.
// When source and destination carry the same modification date nothing is
// copied and the result is false. Otherwise the source is copied over the
// destination (atomically: a failed copy leaves the old file; a symbolic link
// there is removed first, never written through), keeping the source's
// permission bits and modification date; true on success. Errors are logged
// ("\t\t#### <error>").
bool copyFile(const std::string& source, const std::string& destination);

// The modification date (seconds and nanoseconds since 1970-01-01 UTC), or
// none when the item does not exist.
std::optional<std::timespec> modDateForPath(const std::string& path);
// The modification date in seconds since 1970-01-01 (with fractions); 0 when
// the item does not exist.
double modDateSecondsForPath(const std::string& path);

// Size in bytes, or -1 when the item does not exist.
long long fileSizeForPath(const std::string& path);

// Walk callback: the full path of an item and the caller's data; false stops
// the walk.
using EnumFolderProc = bool (*)(const std::string& path, void* userData);

// Every item below the folder, recursively (folders before their contents,
// names in sorted order); items whose path relative to the folder begins
// with "." are skipped: a hidden item directly in the folder, with everything
// below it (a hidden name deeper down is walked). Symbolic links to
// folders are not followed. False when the callback stopped the walk.
bool EnumFolder(const std::string& folder, EnumFolderProc callback, void* userData);
bool EnumFolder(const std::string& folder, const std::function<bool(const std::string&)>& callback);

// The folder's direct contents only, sorted, skipping names that begin with
// "."; does nothing (true) when the path is not a folder. False when stopped.
bool EnumFolderFlat(const std::string& folder, EnumFolderProc callback, void* userData);
bool EnumFolderFlat(const std::string& folder,
                    const std::function<bool(const std::string&)>& callback);
