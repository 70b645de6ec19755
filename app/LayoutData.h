#pragma once
// The data file of a layout in document mode, found and read as the palette
// finds and reads it, for the commands that merge a whole layout.

#include <memory>
#include <optional>
#include <string>

#include "Args.h"
#include "HostSession.h"
#include "data/MyTabData.h"

namespace app {

// Opens the project for a command that merges its whole layout (run, check)
// and answers its questions as --yes says. Refused with the command's
// message: a --data file that cannot be read, a layout that takes its data
// per text box, a PDF style the project does not have. Null after a message.
std::unique_ptr<HostSession> openLayoutToMerge(const char* command, const Args& args,
                                               const std::optional<std::string>& pdfStyle);

// The layout's stored data path ("path" in its metadata); a relative path
// is taken from the project file's folder, so a project and its data travel
// together. Empty when none is stored.
std::string storedDataPath(const HostSession& session);

// Reads the data file as the palette does: a workbook is read at the given
// sheet when it has one of that name, else at its first sheet; a
// field-count mismatch is shown and the table used all the same. Null after
// a message when the file cannot be read or gives no records.
std::unique_ptr<MyTabData> readDataFile(const HostSession& session, const std::string& path,
                                        const std::optional<std::string>& sheet = std::nullopt);

// Loads a data file as the palette's loader does: a column-count mismatch
// is reported (numColsMismatch) and the table used all the same. Null after
// a message ("invalidDataErr", with the reason as its detail line when the
// file is there but cannot be read) when the file gives no records.
std::unique_ptr<MyTabData> loadTabData(const std::string& path);

// Why --sheet NAME cannot be read from the table's file: it is no workbook,
// or the workbook has no sheet of that name. Empty when it has.
std::string sheetProblem(const MyTabData& table, const std::string& path, const std::string& sheet);

// Makes the data file's folder the working folder for the life of the
// object, so relative picture and background paths in the data are taken
// from beside the data file, as a person keeps them.
class DataFolderScope {
 public:
  explicit DataFolderScope(const std::string& dataPath);
  ~DataFolderScope();
  DataFolderScope(const DataFolderScope&) = delete;
  DataFolderScope& operator=(const DataFolderScope&) = delete;

 private:
  std::string previous_;
};

// An absolute form of a path given on the command line.
std::string absolutePath(const std::string& path);

}  // namespace app
