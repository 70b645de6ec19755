#pragma once
// Data sources: MyTabData, the one in-memory form of every data source: the
// column names (keys) and one row mapping per record, read from delimited
// text, from workbook rows, or from text copied out of a spreadsheet.
//
// Uses src/support (file reading with encoding detection, paths, the string
// table and message boxes, XML helpers for the MyTabData.xml resource) and
// platform/scripting (the workbook application and its scripts, unzip).
//
// Databases: a SQLite file (its tables and views are the sheets) and a
// PostgreSQL query file (.sql: a connection line and one query), through
// libsqlite3 and libpq (SqliteSource.cpp, PostgresSource.cpp).
//
// Failures never throw: a missing file shows "pathNotFoundErr", a workbook
// that cannot be read "excelErr", a database that cannot be read
// "databaseErr"; the table is then left without records, and callers refuse
// an empty table with "invalidDataErr".

#include <cstdint>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "data/RowMapping.h"
#include "support/Strings.h"

namespace scripting {
class ScriptList;
}

// What a table was read from, by the file's extension (MyTabData.xml).
enum class DataSourceKind {
  kText,        // delimited text
  kWorkbook,    // a workbook through its application's scripts
  kSQLite,      // a SQLite database file
  kPostgreSQL,  // a query file run on a PostgreSQL server
};

class MyTabData {
 public:
  MyTabData() = default;
  MyTabData(const MyTabData&) = delete;
  MyTabData& operator=(const MyTabData&) = delete;
  MyTabData(MyTabData&&) noexcept = default;
  MyTabData& operator=(MyTabData&&) noexcept = default;

  // Creation. No path: null. Otherwise a new table read from the file (for
  // a workbook the given sheet, or its first one). A file that cannot be
  // read still gives a table, without records.
  // encoding: the text encoding of a delimited file, overriding the guess
  // (kept for every later read of the table); none: guessed.
  static std::unique_ptr<MyTabData> tabDataWithFile(
      const std::optional<std::string>& path, const std::optional<std::string>& sheet,
      const std::optional<TextEncoding>& encoding = std::nullopt);
  // Sets path and sheet, then reads the file (setupWithFile).
  void initWithFile(const std::string& path, const std::optional<std::string>& sheet);

  // Properties.
  const std::optional<std::string>& path() const { return path_; }
  void setPath(std::optional<std::string> path) { path_ = std::move(path); }
  // Sheet names of a workbook source; none for other sources.
  const std::optional<std::vector<std::string>>& sheets() const { return sheets_; }
  void setSheets(std::optional<std::vector<std::string>> sheets) { sheets_ = std::move(sheets); }
  // The sheet the rows came from (workbooks only).
  const std::optional<std::string>& sheet() const { return sheet_; }
  void setSheet(std::optional<std::string> sheet) { sheet_ = std::move(sheet); }
  // Modification time of the file when last read, seconds since 1970.
  double modTime() const { return modTime_; }
  void setModTime(double t) { modTime_ = t; }
  // The folder the relative paths in the records (pictures, background
  // PDFs) are taken from: the folder of the table's file, absolute (a
  // relative file path is taken from the working folder once, here); empty
  // when the table has no path.
  std::string baseFolder() const;
  // One character: tab, comma or semicolon for delimited text; tab otherwise.
  const std::string& separator() const { return separator_; }
  void setSeparator(std::string separator) { separator_ = std::move(separator); }
  // The encoding the delimited-text reader decoded the file from; none when
  // the table was not read from a text file or the file could not be read.
  const std::optional<TextEncoding>& encoding() const { return encoding_; }
  // The encoding a delimited file is read in whatever the guess says; none:
  // guessed. Kept across reads (it is a setting, not something read).
  const std::optional<TextEncoding>& requestedEncoding() const { return requestedEncoding_; }
  void setRequestedEncoding(std::optional<TextEncoding> e) { requestedEncoding_ = std::move(e); }
  // What the table was last read from (kText before any read).
  DataSourceKind kind() const { return kind_; }
  // A PostgreSQL source: the server ("host:port", the host being a socket
  // folder for a local server) and the database it was read from; none for
  // other sources and before a connection was made.
  const std::optional<std::string>& server() const { return server_; }
  const std::optional<std::string>& database() const { return database_; }
  // Column names in column order; never an empty name; repeats kept.
  const std::vector<std::string>& keys() const { return keys_; }
  void setKeys(std::vector<std::string> keys) { keys_ = std::move(keys); }
  // One row mapping per record, in source order. Mutable: callers add
  // entries to rows (picture paths, computed columns) through this list.
  std::vector<RowMapping>& rows() { return rows_; }
  const std::vector<RowMapping>& rows() const { return rows_; }
  // Rows of any table (or of none): each row owns what it views.
  void setRows(std::vector<RowMapping> rows) { rows_ = std::move(rows); }
  // Set by the delimited-text reader when a data line had another number of
  // fields than the header line.
  bool numColsMismatch() const { return numColsMismatch_; }
  void setNumColsMismatch(bool flag) { numColsMismatch_ = flag; }

  // Queries.
  std::int64_t numberOfRows() const { return static_cast<std::int64_t>(rows_.size()); }
  // The row mapping at the index, or null outside 0 <= index < numberOfRows.
  RowMapping* mappingForRow(std::int64_t index);
  const RowMapping* mappingForRow(std::int64_t index) const;
  // The rows as text for the log, one row mapping per line.
  std::string description() const;

  // Loading and reloading.
  // Reads the file at path (a workbook's given sheet): sets path, sheet and
  // modTime, and starts from an empty table (no rows, no keys, separator
  // tab, no encoding, numColsMismatch false), then reads by the file's
  // extension as MyTabData.xml lists it. A file that gives nothing leaves
  // the table empty. Rows handed out before stay valid (see RowMapping.h);
  // pointers into rows() do not.
  void setupWithFile(const std::string& path, const std::optional<std::string>& sheet);
  // setupWithFile with the current path and the given sheet.
  void reloadWithSheet(const std::optional<std::string>& sheet);
  // Re-reads the file in place when its modification time is later than
  // modTime; true when it did.
  bool wasModified();
  // True when the table must be replaced for that path and sheet, or was
  // re-read in place because its file changed (wasModified).
  bool shallReload(const std::optional<std::string>& path, const std::optional<std::string>& sheet);

  // Delimited text (the builders append to rows; the caller empties them).
  // Reads the file's text (encoding guessed and recorded), chooses the separator: the
  // first tab, comma or semicolon before the first character below 9 or a
  // carriage return; tab when none. Then setupWithString.
  void setupWithTextFile(const std::string& path);
  // Splits text into lines and fields and builds the records. The text's
  // bytes are taken over (pass an rvalue to avoid a copy): the values are
  // kept in that buffer. Text that is not valid UTF-8 gives empty values
  // where a field does not decode.
  void setupWithString(std::string text);
  // Builds keys and records from lines of fields: the first line names the
  // columns (trimmed of spaces, line breaks removed), later lines are padded
  // or cut to the header's length (numColsMismatch set when they differ).
  void setupWithLines1(const std::vector<std::vector<std::string>>& lines);
  // Workbook rows: the header row loses its line breaks, then setupWithStrings1.
  void setupWithStrings(std::vector<std::vector<std::string>> rows);
  // setupWithStrings for the rows a workbook script answered (a text item is a row
  // of one field), read in place.
  void setupWithScriptRows(const scripting::ScriptList& rows);
  // Keys are the header row without empty entries; each later row maps its
  // own fields only (neither padded nor cut; numColsMismatch untouched).
  void setupWithStrings1(const std::vector<std::vector<std::string>>& rows);

  // Workbooks (extension listed with a bundleID in MyTabData.xml; node is
  // that extension's element). Opens the file at path with the application
  // of the bundle identifier, reads the sheet names into sheets (asking up
  // to kMaxSheetTries times, a second apart, while the application has no
  // answer), falls back to the first sheet when sheet is none of them,
  // builds the records from the sheet's rows (setupWithStrings), drops
  // trailing records without any value, then adds the picture paths. No
  // application, a file it cannot open, no sheet list after the last try,
  // or a sheet it cannot read: "excelErr" (the reason as informative text
  // and in the log) and no records.
  void setupWithAppleScript(const std::string& bundleID, pugi::xml_node node);
  // Runs node's picts script and adds, for each picture of the sheet, the
  // entry picture name -> path of its file, unpacked into the workbook's
  // own folder in the process's private temporary folder (emptied first;
  // it goes when the process ends), to the record of the picture's sheet
  // row (row 2 is record 0; pictures in the header row or below the last
  // record are skipped). An item with a third entry names its media file
  // exactly, extension included (the workbook reader names every one);
  // item k without one is the picture of the one media file "image" + k
  // with any extension. A failed unzip or a missing file skips pictures
  // silently (a log line).
  void addPicturePaths(pugi::xml_node node);

  // SQLite (extension listed with <database>sqlite</database>): opens the
  // file at path read-only and immutable (a database another program writes
  // is neither locked nor waited for), sets sheets to its tables and views
  // in schema order, falls back to the first when sheet is none of them,
  // and reads every row of that one (SELECT *). Integers and reals show in
  // their shortest text, NULL as the empty text; a blob holding a picture
  // becomes the path of its file (pictureFileForBlob), any other blob is
  // refused ("blobErr" naming its columns, the values left empty). A file
  // that is not a database, or a sheet that cannot be read: "databaseErr"
  // with the library's message, and no records.
  void setupWithSQLite();
  // PostgreSQL (extension listed with <database>postgresql</database>):
  // reads the query file at path (parseQueryFile), connects with its
  // connection string (a password only through libpq's own ways: the
  // environment, the password file, a service file), runs the query in a
  // read-only transaction, fetching its rows in batches, and takes its
  // column names as keys and its rows as records. Values as the server
  // writes them as text, NULL as the empty text; bytea as a blob (as for
  // SQLite). A bad file, a failed connection or query: "databaseErr" with
  // the reason (the password masked), and no records.
  void setupWithQueryFile();

  static constexpr int kMaxSheetTries = 10;

 private:
  friend class DelimitedReader;
  void setupWithText(std::string&& text, bool knownValidUTF8);

  std::optional<std::string> path_;
  std::optional<std::vector<std::string>> sheets_;
  std::optional<std::string> sheet_;
  double modTime_ = 0;
  std::string separator_ = "\t";
  std::vector<std::string> keys_;
  std::vector<RowMapping> rows_;
  bool numColsMismatch_ = false;
  std::optional<TextEncoding> encoding_;
  std::optional<TextEncoding> requestedEncoding_;
  DataSourceKind kind_ = DataSourceKind::kText;
  std::optional<std::string> server_;
  std::optional<std::string> database_;
};

// The name of a text encoding as users write it and commands show it:
// "UTF-8", "UTF-16LE", "UTF-16BE", "Windows-1252", "Mac OS Roman",
// "ISO-8859-1".
const char* encodingName(TextEncoding encoding);
// The encoding a user's name means: the names above and common aliases
// (utf8, cp1252, windows1252, macroman, macintosh, latin1, iso88591 ...),
// compared without case, spaces, dashes and underscores. None for others.
std::optional<TextEncoding> encodingForName(std::string_view name);
// The names encodingForName knows, for messages ("UTF-8, UTF-16LE, ...").
std::string encodingNames();

// A query file: UTF-8 text whose first line is "-- connect: CONNINFO" and
// whose rest is one query.
struct QueryFile {
  std::string conninfo;  // the connection string or URI, trimmed
  std::string query;     // the rest of the text after the first line
};
// The parts of a query file's text. None with *why (when given) set to the
// reason when the text is not UTF-8, the first line is not a connection
// line, the connection string is empty or names a password, or no query
// follows. *why never holds the connection string's password.
std::optional<QueryFile> parseQueryFile(std::string_view text, std::string* why = nullptr);
// The connection string with any password replaced by "****" (key=value
// form and URI form), for messages and the log.
std::string maskedConnInfo(std::string_view conninfo);

// A path a record holds as the file it names: an absolute path as it is, a
// relative one taken from folder (joined, "." and ".." folded lexically).
// The value itself when folder or value is empty.
std::string pathInFolder(std::string_view folder, std::string_view value);

// The separator setupWithTextFile chooses for a text.
char separatorForText(std::string_view text);

// Clipboard pre-pass: tab-separated text as a spreadsheet copies it, made
// safe for the tokenizer (fields holding a quote are quoted, their quotes
// doubled; empty lines dropped). None when the text is none or a non-empty
// line has another number of tab-separated fields than the first line.
std::optional<std::string> stringWithQuotedStrings(const std::optional<std::string>& text);
