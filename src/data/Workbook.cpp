// Workbook sources: MyTabData read through the workbook application's
// scripts (MyTabData.xml), and the pictures embedded in the workbook.
//
// Names reach the scripts only as literals (scriptWithValues), so a file or
// sheet name holding quotes or line breaks stays a name.

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "data/MyTabData.h"
#include "scripting/Scripting.h"
#include "support/Files.h"
#include "support/Localization.h"
#include "support/Log.h"
#include "support/Paths.h"
#include "support/Strings.h"
#include "support/Xml.h"

namespace {

std::string scriptOf(pugi::xml_node node, const char* name) {
  pugi::xml_node child = xmlElementForName(node, name);
  return child ? stringValue(child) : std::string();
}

std::string fileNameOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder a workbook's pictures are unpacked into: one of its own for
// each workbook path, in the process's private temporary folder
// ("workbook-N", mode 0700), emptied first, so that no picture of another
// workbook, or of an earlier version of this one, is ever found there.
// Loading the same workbook again reuses its folder (its earlier table is
// replaced by the new one). Empty when no folder can be had.
std::string pictureFolderFor(const std::string& workbook) {
  // Process-wide: the workbooks this process unpacked, numbered in order.
  static std::mutex mutex;
  static std::map<std::string, std::size_t> numbers;
  std::error_code ec;
  std::string key = std::filesystem::absolute(workbook, ec).lexically_normal().string();
  if (ec) key = workbook;
  std::string name;
  {
    std::lock_guard<std::mutex> lock(mutex);
    name = "workbook-" + std::to_string(numbers.emplace(key, numbers.size() + 1).first->second);
  }
  std::string folder = privateTemporarySubfolder(name);
  if (folder.empty() || !removeFolderTree(folder.c_str())) return {};
  return privateTemporarySubfolder(name);
}

// A path of names below a folder: not empty, not absolute, no "." or ".."
// and no empty part.
bool isPlainRelativePath(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  for (std::size_t b = 0; b <= path.size();) {
    std::size_t e = path.find('/', b);
    if (e == std::string_view::npos) e = path.size();
    const std::string_view part = path.substr(b, e - b);
    if (part.empty() || part == "." || part == "..") return false;
    b = e + 1;
  }
  return true;
}

void reportExcelErr(const std::string& path, const std::string& why) {
  MyLog("workbook %@: %@", path, why);
  setMsg2Text(path + ": " + why);
  msgBox("excelErr");
}

}  // namespace

void MyTabData::setupWithAppleScript(const std::string& bundleID, pugi::xml_node node) {
  const std::string path = path_.value_or(std::string());
  const std::string sheetsScript = scriptOf(node, "sheets");
  const std::string stringsScript = scriptOf(node, "strings");
  auto app = scripting::applicationForBundleID(bundleID);
  if (!app) {
    reportExcelErr(path, "no application for " + bundleID);
    return;
  }
  std::string why;
  if (!scripting::openFileWithApplication(path, *app, &why)) {
    reportExcelErr(path, why);
    return;
  }
  const std::string fileName = fileNameOf(path);
  // The application may still be opening the workbook: ask again a second
  // later, a bounded number of times.
  scripting::ScriptResult names;
  for (int attempt = 1;; ++attempt) {
    names = scripting::runScript(scripting::scriptWithValues(sheetsScript, {fileName}));
    if (names.ok) break;
    if (attempt >= kMaxSheetTries) {
      reportExcelErr(path,
                     "no sheet list after " + std::to_string(attempt) + " tries: " + names.error);
      return;
    }
    scripting::pauseOneSecond();
  }
  std::vector<std::string> sheets;
  for (std::size_t i = 0; i < names.list.count(); ++i) sheets.emplace_back(names.list.text(i));
  sheets_ = sheets;
  if (sheets.empty()) return;
  if (!sheet_ || std::find(sheets.begin(), sheets.end(), *sheet_) == sheets.end())
    sheet_ = sheets.front();

  {
    scripting::ScriptResult cells =
        scripting::runScript(scripting::scriptWithValues(stringsScript, {fileName, *sheet_}));
    if (!cells.ok) {
      // Quirk: a sheet that cannot be read (damaged, or refused for its
      // size) is reported, not only left empty, so the user learns why.
      reportExcelErr(path, cells.error);
      return;
    }
    setupWithScriptRows(cells.list);
  }
  // Trailing records without any value go; empty records between filled
  // ones stay.
  while (!rows_.empty()) {
    bool filled = false;
    rows_.back().forEachEntry(
        [&](std::string_view, std::string_view v) { filled = filled || !v.empty(); });
    if (filled) break;
    rows_.pop_back();
  }
  addPicturePaths(node);
}

void MyTabData::addPicturePaths(pugi::xml_node node) {
  const std::string pictsScript = scriptOf(node, "picts");
  if (pictsScript.empty() || !sheet_) return;
  const std::string path = path_.value_or(std::string());
  scripting::ScriptResult picts =
      scripting::runScript(scripting::scriptWithValues(pictsScript, {fileNameOf(path), *sheet_}));
  if (!picts.ok) {
    MyLog("addPicturePaths %@: %@", path, picts.error);
    return;
  }
  const scripting::ScriptList& list = picts.list;
  bool any = false;
  for (std::size_t k = 0; k < list.count() && !any; ++k)
    any = list.isList(k) && list.countOf(k) >= 2 && !list.textOf(k, 0).empty();
  if (!any) return;
  const std::string folder = pictureFolderFor(path);
  if (folder.empty()) {
    MyLog("addPicturePaths %@: no picture folder", path);
    return;
  }
  std::string why, mediaFolder;
  int status = scripting::extractWorkbookMedia(path, folder, &why, &mediaFolder);
  if (status != 0) {
    MyLog("addPicturePaths %@: no pictures (unzip %d%@%@)", path, status, why.empty() ? "" : ": ",
          why);
    return;
  }
  // A picture that names its media file (the workbook reader names every
  // one) is found by that exact name, extension included; one given by its
  // place k alone by the one file named imageK with any extension (none
  // when two files share that name). The pictures of an OpenDocument
  // spreadsheet (under Pictures/) all name their files.
  const std::string media = stringByAppendingPathComponents(folder, mediaFolder);
  std::map<std::string, std::vector<std::string>> byStem;
  EnumFolderFlat(media, [&](const std::string& file) {
    std::string name = fileNameOf(file);
    std::size_t dot = name.rfind('.');
    std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    if (stringStartsWith(stem, "image")) byStem[stem].push_back(file);
    return true;
  });
  for (std::size_t i = 0; i < list.count(); ++i) {
    std::size_t n = list.isList(i) ? list.countOf(i) : 0;
    if (n != 2 && n != 3) continue;
    std::string name(list.textOf(i, 0));
    if (name.empty()) continue;
    std::string file;
    if (n == 3) {
      const std::string exact(list.textOf(i, 2));
      if (!isPlainRelativePath(exact)) continue;
      file = stringByAppendingPathComponents(media, exact);
    } else {
      auto it = byStem.find("image" + std::to_string(i + 1));
      if (it == byStem.end() || it->second.size() != 1) continue;
      file = it->second.front();
    }
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    long long r = leadingInteger(list.textOf(i, 1));
    if (RowMapping* row = mappingForRow(r - 2)) row->setValueForKey(name, file);
  }
}
