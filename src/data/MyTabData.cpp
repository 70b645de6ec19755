#include "data/MyTabData.h"

#include <filesystem>

#include "support/Files.h"
#include "support/Localization.h"
#include "support/Log.h"
#include "support/Paths.h"
#include "support/Xml.h"

std::unique_ptr<MyTabData> MyTabData::tabDataWithFile(const std::optional<std::string>& path,
                                                      const std::optional<std::string>& sheet) {
  if (!path) return nullptr;
  auto table = std::make_unique<MyTabData>();
  table->initWithFile(*path, sheet);
  return table;
}

void MyTabData::initWithFile(const std::string& path, const std::optional<std::string>& sheet) {
  path_ = path;
  sheet_ = sheet;
  setupWithFile(path, sheet);
}

std::string MyTabData::baseFolder() const {
  if (!path_ || path_->empty()) return {};
  std::error_code ec;
  const std::filesystem::path file = std::filesystem::absolute(*path_, ec);
  if (ec) return {};
  return file.lexically_normal().parent_path().string();
}

std::string pathInFolder(std::string_view folder, std::string_view value) {
  if (folder.empty() || value.empty() || value.front() == '/') return std::string(value);
  return (std::filesystem::path(folder) / std::filesystem::path(value)).lexically_normal().string();
}

RowMapping* MyTabData::mappingForRow(std::int64_t index) {
  if (index < 0 || index >= numberOfRows()) return nullptr;
  return &rows_[static_cast<std::size_t>(index)];
}

const RowMapping* MyTabData::mappingForRow(std::int64_t index) const {
  if (index < 0 || index >= numberOfRows()) return nullptr;
  return &rows_[static_cast<std::size_t>(index)];
}

std::string MyTabData::description() const {
  std::string out = "(\n";
  for (const auto& row : rows_) {
    out += "    ";
    out += row.description();
    out += ",\n";
  }
  out += ")";
  return out;
}

void MyTabData::setupWithFile(const std::string& path, const std::optional<std::string>& sheet) {
  path_ = path;
  sheet_ = sheet;
  modTime_ = modDateSecondsForPath(path);
  // A fresh start: what the last read found must not outlive a read that
  // finds nothing.
  rows_ = {};
  keys_.clear();
  sheets_.reset();  // a workbook read sets them again
  separator_ = "\t";
  encoding_.reset();
  numColsMismatch_ = false;
  if (!pathExists(path)) {
    if (!path.empty()) {
      setMsg2Text(path);
      msgBox("pathNotFoundErr");
    }
    return;
  }
  // The resource is read on every load, so an edited list takes effect at once.
  pugi::xml_node node;
  auto doc = xmlDocWithResource("MyTabData", "xml");
  std::string ext = pathExtension(path);
  if (doc && !ext.empty()) node = doc->document_element().child(ext.c_str());
  pugi::xml_node bundle = node ? xmlElementForName(node, "bundleID") : pugi::xml_node();
  if (bundle)
    setupWithAppleScript(stringValue(bundle), node);
  else
    setupWithTextFile(path);
  modTime_ = modDateSecondsForPath(path);
}

void MyTabData::reloadWithSheet(const std::optional<std::string>& sheet) {
  setupWithFile(path_.value_or(std::string()), sheet);
}

bool MyTabData::wasModified() {
  std::string p = path_.value_or(std::string());
  if (modDateSecondsForPath(p) > modTime_) {
    setupWithFile(p, sheet_);
    return true;
  }
  return false;
}

bool MyTabData::shallReload(const std::optional<std::string>& path,
                            const std::optional<std::string>& sheet) {
  if (!path || !path_ || *path != *path_) return true;
  // A table read without a sheet (delimited text) never matches one.
  if (!sheet || !sheet_ || *sheet != *sheet_) return true;
  return wasModified();
}
