/*
 * Turns a stored data path into a loaded table and writes choices back to the metadata of a
 * document or a text box. storedDataSource reads path, sheet and encoding, loadDataSource makes a
 * table from them, and storeDataSource records a new file. LayoutDataSource keeps such a table for
 * a document, while useDataSource drives a holder through file, sheet and encoding, in that order.
 * Storing a file empties the stored sheet and encoding, so these two have to be set after it.
 */
#include "plugin/DataSource.h"

#include <algorithm>
#include <filesystem>

#include "base/AtomicFile.h"
#include "meta/Metadata.h"
#include "support/Localization.h"
#include "support/Paths.h"
#include "support/Strings.h"

namespace fs = std::filesystem;

std::optional<std::string> projectFolderForDoc(DocRef doc) {
  const std::optional<std::string> file = pathForDoc(doc);
  if (!file || file->empty()) return std::nullopt;
  std::error_code ec;
  const fs::path absolute = fs::absolute(*file, ec);
  if (ec) return std::nullopt;
  // Folded by text only, without following links. dataPathToStore compares this folder with a path
  // folded the same way, so both sides must keep the same form.
  return absolute.lexically_normal().parent_path().string();
}

std::optional<std::string> resolveDataPath(DocRef doc, std::string_view stored) {
  if (stored.empty()) return std::nullopt;
  if (stored.front() == '/') return fs::path(stored).lexically_normal().string();
  const std::optional<std::string> folder = projectFolderForDoc(doc);
  if (!folder) return std::nullopt;
  return pathInFolder(*folder, stored);
}

std::string dataPathToStore(DocRef doc, const std::string& path) {
  const std::optional<std::string> folder = projectFolderForDoc(doc);
  if (!folder || path.empty() || path.front() != '/') return path;
  const std::string file = fs::path(path).lexically_normal().string();
  // The closing slash keeps sibling folders apart: with the project in /jobs/a,
  // /jobs/a/data/list.csv is stored as data/list.csv, but /jobs/ab/list.csv stays absolute. The
  // root folder already ends in its slash and gets no second one.
  const std::string prefix = *folder == "/" ? *folder : *folder + "/";
  if (file.size() > prefix.size() && file.compare(0, prefix.size(), prefix) == 0)
    return file.substr(prefix.size());
  return path;
}

StoredDataSource storedDataSource(DocRef doc, int mode, boxid box) {
  StoredDataSource source;
  if (doc == kNoDocRef) return source;
  std::optional<std::string> stored;
  if (mode != 0) {
    if (!box) return source;
    stored = dataPathForFrame(box);
    source.sheet = sheetForFrame(box);
    source.encoding = encodingForName(encodingForFrame(box));
  } else {
    stored = stringForDoc(doc, kPathKey);
    source.sheet = stringForDoc(doc, kSheetKey);
    source.encoding = encodingForName(stringForDoc(doc, kEncodingKey).value_or(""));
  }
  // The path can stay none while sheet and encoding are filled, for instance for a relative path
  // in a document never saved.
  if (stored) source.path = resolveDataPath(doc, *stored);
  return source;
}

void storeDataSource(DocRef doc, int mode, boxid box, const std::string& path) {
  const std::string stored = dataPathToStore(doc, path);
  if (mode != 0) {
    if (!box) return;
    setDataPathForFrame(box, stored);
    setSheetForFrame(box, "");
  } else {
    setDataPathForDoc(doc, stored);
    setSheetForDoc(doc, "");
  }
  // The encoding named for the previous file must not be applied to the new one, so it is reset
  // with the sheet.
  storeDataEncoding(doc, mode, box, std::nullopt);
}

void storeDataEncoding(DocRef doc, int mode, boxid box,
                       const std::optional<TextEncoding>& encoding) {
  const std::string name = encoding ? encodingName(*encoding) : "";
  if (mode != 0) {
    if (box) setEncodingForFrame(box, name);
  } else if (doc != kNoDocRef && (encoding || stringForDoc(doc, kEncodingKey))) {
    // An absent key stays absent while nothing is named.
    setStringForDoc(doc, kEncodingKey, name);
  }
}

// The names of the sheets are known only once the file is loaded, so the table is first read
// without a sheet and read a second time only when the stored sheet exists and differs from the
// one loaded.
std::unique_ptr<MyTabData> loadDataSource(const std::string& path,
                                          const std::optional<std::string>& sheet,
                                          const std::optional<TextEncoding>& encoding) {
  std::unique_ptr<MyTabData> table = MyTabData::tabDataWithFile(path, std::nullopt, encoding);
  if (!table) return nullptr;
  // The stored sheet, when the workbook still has it; else its first one.
  if (sheet && !sheet->empty() && table->sheets() && !stringsAreEqual(table->sheet(), *sheet) &&
      std::find(table->sheets()->begin(), table->sheets()->end(), *sheet) != table->sheets()->end())
    table->reloadWithSheet(*sheet);
  // The loader's detail line (a missing file's path) belongs to its own
  // message only.
  setMsg2Text(std::nullopt);
  // The flag is cleared as it is reported, so the same load is not reported twice.
  if (table->numColsMismatch()) {
    table->setNumColsMismatch(false);
    msgBox("numColsMismatch", table->numberOfRows());
  }
  return table;
}

std::unique_ptr<MyTabData> loadChosenDataFile(const std::string& path) {
  std::unique_ptr<MyTabData> table = loadDataSource(path, std::nullopt);
  if (!table || table->numberOfRows() == 0) {
    msgBox("invalidDataErr");
    return nullptr;
  }
  return table;
}

LayoutDataSource::LayoutDataSource(DocRef doc) : doc_(doc) {
  const StoredDataSource stored = storedDataSource(doc, 0, nullptr);
  if (!stored.path) return;
  table_ = loadDataSource(*stored.path, stored.sheet, stored.encoding);
  // An absent stored sheet counts as empty, so a table that names its sheet gets that name stored
  // on first load. The document is left untouched when both agree.
  if (table_ && table_->sheet() && !stringsAreEqual(*table_->sheet(), stored.sheet.value_or("")))
    setSheetForDoc(doc_, *table_->sheet());
}

void LayoutDataSource::chooseFile(const std::string& path) {
  std::unique_ptr<MyTabData> table = loadChosenDataFile(path);
  if (!table) return;
  // The old table is replaced and the path stored only after the new file gave records; a refused
  // file changes neither.
  table_ = std::move(table);
  storeDataSource(doc_, 0, nullptr, path);
}

void LayoutDataSource::chooseSheet(const std::string& sheet) {
  if (!table_) return;
  table_->reloadWithSheet(sheet);
  // The name is stored as given, without a look at what the reload produced; useDataSource checks
  // it against the sheet list beforehand and compares the table's sheet afterwards.
  setSheetForDoc(doc_, sheet);
}

// A problem ends the work at its step, and what earlier steps stored remains: a file that was
// accepted stays chosen even when the requested sheet is not in it.
DataSourceResult useDataSource(DocRef doc, boxid box, DataSourceHolder& holder,
                               const DataSourceChoice& choice) {
  DataSourceResult result;
  const StoredDataSource stored = storedDataSource(doc, box ? 1 : 0, box);
  result.path = stored.path.value_or("");
  // Naming the file already stored skips the choice, which would otherwise empty its stored sheet
  // and encoding.
  if (choice.file && (result.path.empty() || !base::sameFile(*choice.file, result.path))) {
    const MyTabData* before = holder.table();
    holder.chooseFile(*choice.file);
    // The holder reports no failure itself: a refusal shows as the same table pointer as before.
    // This needs a holder that keeps the old table alive while it loads the new one, so that the
    // two addresses differ.
    if (!holder.table() || holder.table() == before) {
      result.problem = DataSourceProblem::kRefused;
      return result;
    }
    result.path = *choice.file;
  }
  if (choice.sheet) {
    MyTabData* table = holder.table();
    if (!table || result.path.empty()) {
      result.problem = DataSourceProblem::kNoDataFile;
      return result;
    }
    // A file that is not there has no sheets; the loader has said so.
    if (!pathIsFile(result.path)) {
      result.problem = DataSourceProblem::kRefused;
      return result;
    }
    if (!table->sheets()) {
      result.problem = DataSourceProblem::kNotAWorkbook;
      return result;
    }
    const std::vector<std::string>& sheets = *table->sheets();
    if (std::find(sheets.begin(), sheets.end(), *choice.sheet) == sheets.end()) {
      result.problem = DataSourceProblem::kNoSuchSheet;
      return result;
    }
    // A sheet already loaded is not read again. The comparison that follows catches a reload that
    // did not end on the requested sheet.
    if (table->sheet() != *choice.sheet) holder.chooseSheet(*choice.sheet);
    if (!holder.table() || holder.table()->sheet() != *choice.sheet) {
      result.problem = DataSourceProblem::kRefused;
      return result;
    }
  }
  if (choice.encoding) {
    MyTabData* table = holder.table();
    if (!table || result.path.empty() || table->kind() != DataSourceKind::kText) {
      result.problem = DataSourceProblem::kNotText;
      return result;
    }
    // A file chosen just above was loaded with no encoding requested, so naming one here always
    // reads it a second time. The table object stays the same and only its contents are reloaded.
    if (table->requestedEncoding() != choice.encoding) {
      table->setRequestedEncoding(choice.encoding);
      table->reloadWithSheet(table->sheet());
      setMsg2Text(std::nullopt);
      if (table->numColsMismatch()) {
        table->setNumColsMismatch(false);
        msgBox("numColsMismatch", table->numberOfRows());
      }
    }
    // Stored even when no reload was needed, so that the metadata agrees with the table.
    storeDataEncoding(doc, box ? 1 : 0, box, choice.encoding);
  }
  // Fetched afresh because the choices above may have replaced the holder's table.
  MyTabData* table = holder.table();
  if (table && table->numberOfRows() > 0) result.table = table;
  return result;
}
