// SQLite sources: a database file read through libsqlite3. Its tables and
// views are the sheets; one of them at a time is the table's records.
//
// The file is opened read-only through an "immutable" URI: the library then
// takes no lock and reads no journal, so a database that another program
// holds locked or is writing is read at once as its file stands, and never
// changed. The palette's idle check sees a new version by the file's
// modification time, as for every other file.

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "data/DatabaseParts.h"
#include "data/MyTabData.h"
#include "support/Localization.h"
#include "support/Log.h"
#include "support/Strings.h"

namespace {

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using SqliteDb = std::unique_ptr<sqlite3, SqliteCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// "file:" followed by the absolute path with every byte outside the plain
// path characters written as %HH, so that ?, #, % and spaces in a file name
// stay part of the name; then the read-only, immutable parameters.
std::string uriForPath(const std::string& path) {
  std::error_code ec;
  std::string absolute = std::filesystem::absolute(path, ec).lexically_normal().string();
  if (ec) absolute = path;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : absolute) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri + "?mode=ro&immutable=1";
}

// A name as an SQL identifier: in double quotes, inner quotes doubled.
std::string quotedIdentifier(const std::string& name) {
  std::string q = "\"";
  for (char c : name) {
    q += c;
    if (c == '"') q += '"';
  }
  return q + "\"";
}

void reportDatabaseErr(const std::string& path, const std::string& why) {
  MyLog("database %@: %@", path, why);
  setMsg2Text(path + ": " + why);
  msgBox("databaseErr");
}

}  // namespace

void MyTabData::setupWithSQLite() {
  const std::string path = path_.value_or(std::string());
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(uriForPath(path).c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                           nullptr);
  SqliteDb db(raw);
  if (rc != SQLITE_OK) {
    reportDatabaseErr(path, db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc));
    return;
  }
  auto prepare = [&](const std::string& sql, Statement& out) {
    sqlite3_stmt* s = nullptr;
    int r = sqlite3_prepare_v2(db.get(), sql.c_str(), static_cast<int>(sql.size()), &s, nullptr);
    out.reset(s);
    return r == SQLITE_OK;
  };

  // The sheets: tables and views in the order the schema lists them, not
  // the library's own tables.
  Statement names;
  if (!prepare("SELECT name FROM sqlite_master WHERE type IN ('table', 'view') AND name NOT LIKE "
               "'sqlite\\_%' ESCAPE '\\' ORDER BY rowid",
               names)) {
    reportDatabaseErr(path, sqlite3_errmsg(db.get()));
    return;
  }
  std::vector<std::string> sheets;
  while ((rc = sqlite3_step(names.get())) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(names.get(), 0));
    sheets.emplace_back(text ? text : "");
  }
  if (rc != SQLITE_DONE) {
    reportDatabaseErr(path, sqlite3_errmsg(db.get()));
    return;
  }
  names.reset();
  sheets_ = sheets;
  if (sheets.empty()) return;
  if (!sheet_ || std::find(sheets.begin(), sheets.end(), *sheet_) == sheets.end())
    sheet_ = sheets.front();

  Statement rows;
  if (!prepare("SELECT * FROM " + quotedIdentifier(*sheet_), rows)) {
    reportDatabaseErr(path, *sheet_ + ": " + sqlite3_errmsg(db.get()));
    return;
  }
  const int columns = sqlite3_column_count(rows.get());
  std::vector<std::string> header;
  for (int c = 0; c < columns; ++c) {
    const char* name = sqlite3_column_name(rows.get(), c);
    header.push_back(stringByRemovingLineBreaks(name ? std::string(name) : std::string()));
  }
  RecordBuilder builder(header);
  std::vector<bool> refused(static_cast<std::size_t>(columns), false);
  std::string number;
  while ((rc = sqlite3_step(rows.get())) == SQLITE_ROW) {
    for (int c = 0; c < columns; ++c) {
      switch (sqlite3_column_type(rows.get(), c)) {
        case SQLITE_INTEGER:
          number = std::to_string(sqlite3_column_int64(rows.get(), c));
          builder.add(number);
          break;
        case SQLITE_FLOAT:
          builder.add(shortestRealText(sqlite3_column_double(rows.get(), c)));
          break;
        case SQLITE_TEXT: {
          const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(rows.get(), c));
          std::string_view v(t ? t : "",
                             static_cast<std::size_t>(sqlite3_column_bytes(rows.get(), c)));
          if (isValidUTF8(v))
            builder.add(v);
          else
            builder.add(stringWithData(v));  // text stored in a code page
          break;
        }
        case SQLITE_BLOB: {
          const void* b = sqlite3_column_blob(rows.get(), c);
          std::string_view v(static_cast<const char*>(b),
                             b ? static_cast<std::size_t>(sqlite3_column_bytes(rows.get(), c)) : 0);
          std::string file = pictureFileForBlob(v);
          if (file.empty() && !v.empty()) refused[static_cast<std::size_t>(c)] = true;
          builder.add(file);
          break;
        }
        default:  // NULL
          builder.add({});
          break;
      }
    }
    builder.endRow();
  }
  if (rc != SQLITE_DONE) {
    reportDatabaseErr(path, *sheet_ + ": " + sqlite3_errmsg(db.get()));
    return;
  }
  builder.finish(rows_, keys_);
  std::string refusedNames;
  for (int c = 0; c < columns; ++c)
    if (refused[static_cast<std::size_t>(c)])
      refusedNames += (refusedNames.empty() ? "" : ", ") + header[static_cast<std::size_t>(c)];
  if (!refusedNames.empty()) {
    MyLog("database %@: blobs in %@ left empty", path, refusedNames);
    setMsg2Text(path + ", " + *sheet_ + ": " + refusedNames);
    msgBox("blobErr");
  }
}
