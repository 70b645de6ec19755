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

// Deletes a file, not a folder; true when nothing is left at the path (also
// when nothing was there). Errors are logged with the path.
bool removeFile(const std::string& path);

// Copies a file. When destination is a folder the source's name is appended.
// When source and destination carry the same modification date nothing is
// copied and the result is false. Otherwise the destination is deleted and
// the source copied (atomically, keeping the source's modification date);
// true on success. Errors are logged ("\t\t#### <error>").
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
