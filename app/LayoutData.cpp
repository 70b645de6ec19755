#include "LayoutData.h"

#include <filesystem>

#include "Args.h"
#include "meta/Metadata.h"
#include "support/Localization.h"

namespace app {

std::string storedDataPath(const HostSession& session) {
  const std::string stored = dataPathForDoc(session.doc()).value_or("");
  if (stored.empty() || stored.front() == '/') return stored;
  return (std::filesystem::path(absolutePath(session.path())).parent_path() / stored)
      .lexically_normal()
      .string();
}

std::unique_ptr<MyTabData> readDataFile(const HostSession& session, const std::string& path) {
  if (std::string problem = inputFileProblem(path); !problem.empty()) {
    session.error("the data file: " + problem);
    return nullptr;
  }
  std::unique_ptr<MyTabData> data = MyTabData::tabDataWithFile(path, std::nullopt);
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
