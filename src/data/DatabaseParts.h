#pragma once
// What the database readers (SqliteSource.cpp, PostgresSource.cpp) share:
// a builder that packs rows handed out one value at a time into one row
// store, the shortest text of a real number, and blobs that hold pictures.
// Internal to src/data.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/RowMapping.h"

// Builds records from a result's rows as they arrive: the values of a row
// are appended to one store, so a million rows cost their bytes, four bytes
// per value and one RowMapping each, and nothing is kept per row beyond the
// table.
class RecordBuilder {
 public:
  // The result's column names in column order. A column without a name is
  // left out; of two columns with one name the later one's value is kept
  // (as a delimited header does).
  explicit RecordBuilder(const std::vector<std::string>& columns);
  RecordBuilder(const RecordBuilder&) = delete;
  RecordBuilder& operator=(const RecordBuilder&) = delete;

  // The value of the next column of the current row (UTF-8).
  void add(std::string_view value);
  // Ends the current row: it becomes a record. A row whose values exceed
  // RowStore::kMaxRowBytes is left out (a log line).
  void endRow();
  std::size_t rowCount() const { return rows_.size(); }
  // A hint: about this many rows will come (a planner's estimate). Once the
  // first rows show their size, room for all of them is reserved at once,
  // so that a large result is not copied and faulted in again at every
  // doubling of the store. A wrong hint costs memory or time, nothing else.
  void expectRows(std::uint64_t rows) { expected_ = rows; }
  // Appends the records to rows and sets keys (the named columns, repeats
  // kept). The builder is spent afterwards.
  void finish(std::vector<RowMapping>& rows, std::vector<std::string>& keys);

 private:
  std::vector<std::string> columns_;
  std::vector<std::int64_t> slotOfColumn_;  // -1: left out
  std::vector<std::string> names_;
  std::uint32_t slotCount_ = 0;
  bool direct_ = true;  // every column has its own slot, in order
  std::size_t column_ = 0;
  std::vector<std::string> pending_;  // the row's slot values when not direct
  std::shared_ptr<RowStore> store_;
  std::uint64_t rowStart_ = 0;
  std::uint64_t rowFirstEnd_ = 0;
  std::vector<RowMapping> rows_;
  std::uint64_t expected_ = 0;
};

// The shortest decimal text that reads back as the same double ("0.1",
// "3", "1e+20"); "inf", "-inf" and "nan" for those.
std::string shortestRealText(double value);

// A blob that holds a picture (PNG, JPEG, GIF, TIFF, BMP, WebP, PDF or SVG,
// by its first bytes) as a file: written once to the process's private
// picture folder for database blobs, named by its content, and found there
// again when the same bytes come again. Empty for a blob that is no
// picture, or when the file cannot be written (a log line).
std::string pictureFileForBlob(std::string_view bytes);
