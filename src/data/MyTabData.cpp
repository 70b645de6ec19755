/*
 * Loads a table from a path and answers questions about its rows, folder and freshness. Every load
 * goes through setupWithFile(), which clears the previous result, looks up the file extension in
 * an XML resource and hands over to a workbook, SQLite, PostgreSQL or text reader. The stored
 * path, sheet, kind and modification time then let wasModified() and shallReload() decide whether
 * to read again. The functions at the end translate between text encodings and their names.
 */
#include "data/MyTabData.h"

#include <filesystem>

#include "support/Files.h"
#include "support/Localization.h"
#include "support/Log.h"
#include "support/Paths.h"
#include "support/Xml.h"

std::unique_ptr<MyTabData> MyTabData::tabDataWithFile(const std::optional<std::string>& path,
                                                      const std::optional<std::string>& sheet,
                                                      const std::optional<TextEncoding>& encoding) {
  if (!path) return nullptr;
  auto table = std::make_unique<MyTabData>();
  // Must come before initWithFile(), which reads the file at once.
  table->setRequestedEncoding(encoding);
  table->initWithFile(*path, sheet);
  return table;
}

void MyTabData::initWithFile(const std::string& path, const std::optional<std::string>& sheet) {
  path_ = path;
  sheet_ = sheet;
  setupWithFile(path, sheet);
}

// A relative path is resolved against the current directory. Normalizing works on the text alone,
// without following links: "/data/x/../list.txt" gives "/data".
std::string MyTabData::baseFolder() const {
  if (!path_ || path_->empty()) return {};
  std::error_code ec;
  const std::filesystem::path file = std::filesystem::absolute(*path_, ec);
  if (ec) return {};
  return file.lexically_normal().parent_path().string();
}

// An absolute value, or an empty folder or value, comes back unchanged and not normalized.
// Otherwise "/a/b" with "../c.txt" gives "/a/c.txt".
std::string pathInFolder(std::string_view folder, std::string_view value) {
  if (folder.empty() || value.empty() || value.front() == '/') return std::string(value);
  return (std::filesystem::path(folder) / std::filesystem::path(value)).lexically_normal().string();
}

// The pointer refers to an element of rows_, so don't keep it across a reload, which replaces the
// rows.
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
  // Set here too, because the early return for a missing path skips the assignment at the end.
  modTime_ = modDateSecondsForPath(path);
  // A fresh start: what the last read found must not outlive a read that
  // finds nothing.
  rows_ = {};
  keys_.clear();
  sheets_.reset();  // a workbook read sets them again
  separator_ = "\t";
  encoding_.reset();
  numColsMismatch_ = false;
  kind_ = DataSourceKind::kText;
  server_.reset();
  database_.reset();
  if (!pathExists(path)) {
    // An empty path leaves an empty table without a message.
    if (!path.empty()) {
      setMsg2Text(path);
      msgBox("pathNotFoundErr");
    }
    return;
  }
  // The resource is read on every load, so an edited list takes effect at once.
  pugi::xml_node node;
  // Must stay alive until the reader returns, since node only points into this document.
  auto doc = xmlDocWithResource("MyTabData", "xml");
  std::string ext = pathExtension(path);
  // The extension itself is the element name: "csv" looks for a child <csv>. Without a match node
  // stays null, and the file is read as text.
  if (doc && !ext.empty()) node = doc->document_element().child(ext.c_str());
  pugi::xml_node bundle = node ? xmlElementForName(node, "bundleID") : pugi::xml_node();
  pugi::xml_node database = node ? xmlElementForName(node, "database") : pugi::xml_node();
  const std::string engine = database ? stringValue(database) : std::string();
  // A bundleID takes precedence over a database entry.
  if (bundle) {
    kind_ = DataSourceKind::kWorkbook;
    setupWithAppleScript(stringValue(bundle), node);
  } else if (engine == "sqlite") {
    kind_ = DataSourceKind::kSQLite;
    setupWithSQLite();
  } else if (engine == "postgresql") {
    kind_ = DataSourceKind::kPostgreSQL;
    setupWithQueryFile();
  } else {
    setupWithTextFile(path);
  }
  modTime_ = modDateSecondsForPath(path);
}

void MyTabData::reloadWithSheet(const std::optional<std::string>& sheet) {
  setupWithFile(path_.value_or(std::string()), sheet);
}

bool MyTabData::wasModified() {
  std::string p = path_.value_or(std::string());
  // Only a strictly later time counts as a change.
  if (modDateSecondsForPath(p) > modTime_) {
    // sheet_ is passed by reference to a method that assigns it to itself, so nothing there may
    // clear sheet_ before that assignment.
    setupWithFile(p, sheet_);
    return true;
  }
  return false;
}

// Can reload by itself: when the answer comes from wasModified(), true means the table has already
// been read again with its current sheet. True from the earlier comparisons means nothing has been
// read yet.
bool MyTabData::shallReload(const std::optional<std::string>& path,
                            const std::optional<std::string>& sheet) {
  if (!path || !path_ || *path != *path_) return true;
  // Quirk: a PostgreSQL result is kept while its query file stays as it is
  // (the server is asked again when the user chooses the file again, or the
  // file is edited): moving between layouts that share the file does not
  // run the query again. It has no sheet to compare.
  if (kind_ == DataSourceKind::kPostgreSQL) return wasModified();
  // A table read without a sheet (delimited text) never matches one.
  if (!sheet || !sheet_ || *sheet != *sheet_) return true;
  return wasModified();
}

namespace {

struct EncodingName {
  TextEncoding encoding;
  const char* name;     // as shown
  // Must be lower case without spaces, hyphens or underscores inside a name, or encodingForName()
  // can't match it.
  const char* aliases;  // folded forms, space-separated
};

constexpr EncodingName kEncodingNames[] = {
    {TextEncoding::UTF8, "UTF-8", "utf8"},
    {TextEncoding::UTF16LE, "UTF-16LE", "utf16le"},
    {TextEncoding::UTF16BE, "UTF-16BE", "utf16be"},
    {TextEncoding::WindowsLatin1, "Windows-1252", "windows1252 cp1252 win1252"},
    {TextEncoding::MacRoman, "Mac OS Roman", "macosroman macroman macintosh mac"},
    {TextEncoding::ISOLatin1, "ISO-8859-1", "iso88591 latin1 l1"},
};

}  // namespace

const char* encodingName(TextEncoding encoding) {
  for (const auto& e : kEncodingNames)
    if (e.encoding == encoding) return e.name;
  return "unknown";
}

// Folds the name before comparing, so "Windows-1252" becomes "windows1252" and matches the first
// alias in its row. Only ASCII letters are lowered, whatever the locale. A name made up of
// separators alone gives no encoding.
std::optional<TextEncoding> encodingForName(std::string_view name) {
  std::string folded;
  for (char c : name) {
    if (c == ' ' || c == '-' || c == '_') continue;
    folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (folded.empty()) return std::nullopt;
  for (const auto& e : kEncodingNames) {
    std::string_view aliases = e.aliases;
    while (!aliases.empty()) {
      std::size_t space = aliases.find(' ');
      // For the last alias space is npos, and substr() then takes all that remains.
      if (aliases.substr(0, space) == folded) return e.encoding;
      if (space == std::string_view::npos) break;
      aliases.remove_prefix(space + 1);
    }
  }
  return std::nullopt;
}

// Lists the names in table order, so reordering the table changes this text.
std::string encodingNames() {
  std::string all;
  for (const auto& e : kEncodingNames) {
    if (!all.empty()) all += ", ";
    all += e.name;
  }
  return all;
}
