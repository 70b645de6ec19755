#include "LayoutData.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "Args.h"
#include "host/Adapter.h"
#include "meta/Metadata.h"
#include "support/Localization.h"

namespace app {

namespace {

// The table of a file that was checked for being readable: a workbook read
// at `sheet` when it has one of that name; a field-count mismatch shown and
// the table used all the same. Null after a message when no records came.
std::unique_ptr<MyTabData> openTabData(const std::string& path,
                                       const std::optional<std::string>& sheet) {
  std::unique_ptr<MyTabData> data = MyTabData::tabDataWithFile(path, std::nullopt);
  if (data && sheet && !sheet->empty() && data->sheets() && data->sheet() != sheet &&
      std::find(data->sheets()->begin(), data->sheets()->end(), *sheet) != data->sheets()->end())
    data->reloadWithSheet(*sheet);
  if (data && data->numColsMismatch()) {
    data->setNumColsMismatch(false);
    msgBox("numColsMismatch", data->numberOfRows());
  }
  if (!data || data->numberOfRows() == 0) {
    msgBox("invalidDataErr");
    return nullptr;
  }
  return data;
}

}  // namespace

std::unique_ptr<HostSession> openLayoutToMerge(const char* command, const Args& args,
                                               const std::optional<std::string>& pdfStyle) {
  if (auto data = args.value("data")) {
    if (std::string problem = inputFileProblem(*data); !problem.empty()) {
      failure(command, problem);
      return nullptr;
    }
  }
  auto session = HostSession::open(args.positional()[0], command);
  if (!session) return nullptr;
  session->answerQuestions(args.has("yes"));
  if (modeForDoc(session->doc()) != 0) {
    failure(command, "the layout takes its data per text box; use 'brevora list-merge'");
    return nullptr;
  }
  if (pdfStyle && !getOutputStyleRef(*pdfStyle)) {
    failure(command, "no PDF output style '" + displayPath(*pdfStyle) + "' (see 'brevora styles')");
    return nullptr;
  }
  return session;
}

std::string storedDataPath(const HostSession& session) {
  const std::string stored = dataPathForDoc(session.doc()).value_or("");
  if (stored.empty() || stored.front() == '/') return stored;
  return (std::filesystem::path(absolutePath(session.path())).parent_path() / stored)
      .lexically_normal()
      .string();
}

std::unique_ptr<MyTabData> readDataFile(const HostSession& session, const std::string& path,
                                        const std::optional<std::string>& sheet) {
  if (std::string problem = inputFileProblem(path); !problem.empty()) {
    session.error("the data file: " + problem);
    return nullptr;
  }
  return openTabData(path, sheet);
}

std::unique_ptr<MyTabData> loadTabData(const std::string& path) {
  // A folder or a file that cannot be read: say why rather than only that
  // no records came (a missing file the loader reports itself).
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (std::string why = inputFileProblem(path); !why.empty()) {
      setMsg2Text(why);
      msgBox("invalidDataErr");
      setMsg2Text(std::nullopt);
      return nullptr;
    }
  }
  return openTabData(path, std::nullopt);
}

std::string sheetProblem(const MyTabData& table, const std::string& path,
                         const std::string& sheet) {
  if (!table.sheets())
    return path + ": --sheet is for workbooks; this file is read as delimited text";
  const std::vector<std::string>& sheets = *table.sheets();
  if (std::find(sheets.begin(), sheets.end(), sheet) != sheets.end()) return {};
  std::string names;
  for (const std::string& s : *table.sheets()) names += (names.empty() ? "" : ", ") + s;
  return path + " has no sheet \"" + sheet + "\" (its sheets: " + names + ")";
}

DataFolderScope::DataFolderScope(const std::string& dataPath) {
  std::error_code ec;
  previous_ = std::filesystem::current_path(ec).string();
  const std::filesystem::path folder = std::filesystem::path(absolutePath(dataPath)).parent_path();
  if (!ec && !folder.empty()) std::filesystem::current_path(folder, ec);
}

DataFolderScope::~DataFolderScope() {
  std::error_code ec;
  if (!previous_.empty()) std::filesystem::current_path(previous_, ec);
}

std::string absolutePath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

}  // namespace app
