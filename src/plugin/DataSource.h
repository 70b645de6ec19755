#pragma once
// The data source of a layout (document mode) or of a text box (text-box
// mode): which file, which sheet, relative to what, and how it is loaded.
// The palette's idle check, choose button and clipboard button decide
// through these functions, and every command that merges a layout (run,
// check, preview, serve, tag, list-merge, settings) chooses and loads its
// data through useDataSource, so that none of them can disagree.
//
// Paths: a stored data path that is relative is taken from the folder of
// the project file, so a project and its data travel together. A chosen
// file is stored relative to that folder when it lies in it or below it,
// absolute otherwise (a file in a sibling folder, say).
// Paths handed in are absolute: commands resolve them once, at their door.
// Relative paths inside the records (pictures, background PDFs) are taken
// from the data file's folder (MyTabData::baseFolder); nothing here or
// below changes the working folder.
//
// May call: the data sources, the metadata store, the host adapter, the
// support library. Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "data/MyTabData.h"
#include "host/Adapter.h"

// The folder of the project file holding the document, absolute; none for a
// document never saved.
std::optional<std::string> projectFolderForDoc(DocRef doc);

// A stored data path as the file it names: an absolute path as it is
// (folded lexically), a relative one taken from the project's folder. None
// for an empty path, and for a relative one of a document never saved.
std::optional<std::string> resolveDataPath(DocRef doc, std::string_view stored);

// The form in which a chosen data file (absolute) is stored: relative to
// the project's folder when the file lies in that folder or below it, so a
// copied project reads its own copy of the data; the path itself otherwise.
std::string dataPathToStore(DocRef doc, const std::string& path);

// The data source stored for the owner of the mode: the box (text-box mode,
// mode != 0) or the document.
struct StoredDataSource {
  std::optional<std::string> path;   // the data file, resolved; none: no source stored
  std::optional<std::string> sheet;  // the stored sheet; none when absent
  // The encoding stored for a delimited file (key "encoding"); none: absent,
  // empty or a name that is not known, and the reader guesses.
  std::optional<TextEncoding> encoding;
};
StoredDataSource storedDataSource(DocRef doc, int mode, boxid box);

// Stores a chosen file as the choose button does once it gave records: the
// path (dataPathToStore), the empty sheet and the empty encoding (a new
// file's encoding is guessed until one is named), on the box in text-box
// mode (nothing without a box), on the document otherwise.
void storeDataSource(DocRef doc, int mode, boxid box, const std::string& path);
// Stores the encoding beside the data path (its encodingName; none: the
// empty text, guessed), where storeDataSource stores the path.
void storeDataEncoding(DocRef doc, int mode, boxid box,
                       const std::optional<TextEncoding>& encoding);

// Loads a data file as the palette loads it: MyTabData::tabDataWithFile
// without a sheet, then the given sheet when the workbook has one of that
// name (else it stays on its first sheet); a column-count mismatch is shown
// ("numColsMismatch") and the table used all the same. A file that cannot
// be read gives a table without records (the loader said why). encoding:
// the stored encoding of a delimited file (none: guessed).
std::unique_ptr<MyTabData> loadDataSource(
    const std::string& path, const std::optional<std::string>& sheet,
    const std::optional<TextEncoding>& encoding = std::nullopt);

// The choose button's reading of a chosen file: loadDataSource without a
// sheet; null after "invalidDataErr" when the file gives no records.
std::unique_ptr<MyTabData> loadChosenDataFile(const std::string& path);

// Where a command's choice is made and the loaded table kept: the palette's
// choose button and sheet pop-up (a command that shows the palette), or the
// layout itself (LayoutDataSource).
class DataSourceHolder {
 public:
  virtual ~DataSourceHolder() = default;
  // The table loaded now; null when none.
  virtual MyTabData* table() = 0;
  // Chooses the file (absolute) as the choose button does after its open
  // panel: loaded, refused with "invalidDataErr" when it gives no records
  // (the table loaded before stays), else kept and stored.
  virtual void chooseFile(const std::string& path) = 0;
  // Picks a sheet of the loaded workbook as the sheet pop-up does: the
  // table is read again at that sheet, and the sheet stored.
  virtual void chooseSheet(const std::string& sheet) = 0;
};

// The data source of a layout in document mode, without the palette (check,
// preview, serve): the stored source is loaded as the palette's idle check
// loads it, a differing sheet after loading written back; choices are
// stored in the layout's metadata (saved only when the command saves).
class LayoutDataSource : public DataSourceHolder {
 public:
  explicit LayoutDataSource(DocRef doc);
  MyTabData* table() override { return table_.get(); }
  void chooseFile(const std::string& path) override;
  void chooseSheet(const std::string& sheet) override;
  // Hands the table over (null when none); the holder is empty afterwards.
  std::unique_ptr<MyTabData> release() { return std::move(table_); }

 private:
  DocRef doc_;
  std::unique_ptr<MyTabData> table_;
};

// What a command asks for.
struct DataSourceChoice {
  std::optional<std::string> file;   // a data file to choose (absolute); none: the stored one
  std::optional<std::string> sheet;  // a sheet to pick; none: the stored one while the
                                     // workbook has it, else its first
  // The encoding to read a delimited file in, stored with its path so later
  // runs use it; none: the stored one (or the guess).
  std::optional<TextEncoding> encoding;
};

enum class DataSourceProblem {
  kNone,
  kRefused,       // the chosen file or sheet was not taken, or a sheet was asked of a
                  // file that is not there (a message said why)
  kNoDataFile,    // a sheet was asked for, but there is no data file
  kNotAWorkbook,  // a sheet was asked for, but the file is read as delimited text
  kNoSuchSheet,   // the workbook has no sheet of that name
  kNotText,       // an encoding was asked for, but the file is no delimited text (a
                  // workbook or a database), or there is no data file
};

struct DataSourceResult {
  DataSourceProblem problem = DataSourceProblem::kNone;
  std::string path;            // the data file used (absolute); empty: the owner has none
  MyTabData* table = nullptr;  // the holder's table when it holds records; else null
};

// Chooses and loads the data source of the layout (box null: document
// mode) or of the text box. A chosen file that names another file than the
// stored one is chosen through the holder (the choose button); the same
// file keeps the loaded table. A chosen sheet is picked through the holder
// (the sheet pop-up) when the loaded table is a workbook with that sheet,
// else refused with the problem. A table without records (a missing or
// empty file, which the loader reported) gives no table but no problem:
// the run check refuses it as the palette does ("invalidDataSrc"). A chosen
// encoding that differs from the one the table was read in re-reads the
// table in place in that encoding and stores it beside the path.
DataSourceResult useDataSource(DocRef doc, boxid box, DataSourceHolder& holder,
                               const DataSourceChoice& choice);
