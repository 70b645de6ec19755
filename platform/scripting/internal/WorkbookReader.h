#pragma once
// The workbook reader behind the workbook application: sheet names, cell
// values as texts and pictures of .xlsx/.xlsm (Office Open XML), .ods
// (OpenDocument) and .xls (through FreeXL) workbooks. The kind is read from
// the file's content, not its name.
//
// Cell texts are what a spreadsheet shows: shared and inline strings as
// they stand; numbers in general format (at most 15 significant digits,
// integers without a fraction, 1E+20 for large ones); dates and times as
// the cell's number format shows them; booleans TRUE and FALSE; formulas by
// their cached value; error values as their code (#DIV/0!). A merged range
// shows as its top-left cell (the other cells are empty).
//
// Pictures (xlsx and ods; xls answers none). For xlsx the list is ordered by the
// number K of the media file the picture shows (xl/media/imageK.*), so that
// item k describes the picture of media file image k: [name, sheet row],
// the row being the row of the cell the picture is anchored to, counted
// from 1 (one-cell and two-cell anchors; pictures with an absolute anchor
// have no row and are left out). Media numbers that the sheet does not show
// get ["", "0"]. A media file that serves more than one picture of the
// sheet, and a media file not named imageK, give further items after those.
// Every picture item names its media file as a third text, with its
// extension ("image3.jpeg"), so that it is found by that exact name: [name,
// sheet row, media file name]. For ods every item has that form, naming its
// file by its path under Pictures/, in document order; only pictures
// anchored to a cell (a frame inside a table cell) have a row.
//
// Hostile input: every part is read with a bound on its expanded size
// (a zip bomb stops at the bound), cells beyond the format's last row and
// column, more than kMaxSharedStrings shared strings, more than kMaxCells
// cells or kMaxResultBytes of cell text refuse the workbook or the sheet
// with a reason; document type declarations (entity expansion) are refused.
// Memory use of one request stays below about 1 GiB whatever the input:
// one sheet part (kMaxPartBytes), the shared strings (at most their part's
// size plus 8 bytes each), the result (kMaxResultBytes, 8 bytes a cell).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scripting/Scripting.h"

struct zip;  // libzip's archive

namespace scripting {

constexpr std::uint64_t kMaxPartBytes = 256ull << 20;  // one sheet or strings part, expanded
constexpr std::uint64_t kMaxTreePartBytes =
    16ull << 20;  // parts read as a tree (workbook, styles, drawings)
constexpr std::uint64_t kMaxResultBytes = 256ull << 20;  // cell text of one sheet
constexpr std::uint64_t kMaxCells = 16ull
                                    << 20;  // cells of one sheet, empty ones inside rows included
constexpr std::uint64_t kMaxSharedStrings = 4ull << 20;
constexpr std::uint32_t kMaxRows = 1048576;
constexpr std::uint32_t kMaxColumns = 16384;

class WorkbookReader {
 public:
  virtual ~WorkbookReader() = default;

  // Opens the workbook at the path, or the bytes of one (fuzzing, tests).
  // Null with the reason in why when it is not a workbook this reader
  // knows or is damaged beyond reading its sheet list.
  static std::unique_ptr<WorkbookReader> open(const std::string& path, std::string* why);
  static std::unique_ptr<WorkbookReader> openBytes(std::string bytes, std::string* why);

  // Sheet names in workbook order.
  const std::vector<std::string>& sheetNames() const { return sheets_; }
  // The rows of the named sheet (see Scripting.h); false with a reason.
  virtual bool cellValues(std::string_view sheet, ScriptList& out, std::string* why) = 0;
  // The pictures of the named sheet (see above); false with a reason.
  virtual bool pictures(std::string_view sheet, ScriptList& out, std::string* why) = 0;

 protected:
  int sheetIndex(std::string_view sheet) const;
  std::vector<std::string> sheets_;
};

// The text a number shows in general format.
std::string generalNumberText(double value);
// The text a date-time serial number shows in a number format code
// (date1904: serials count from 1904-01-01). Empty code: general.
std::string formattedNumberText(double serial, std::string_view formatCode, bool date1904);
// True when a number format code shows dates or times.
bool isDateFormat(std::string_view formatCode);

// Readers of each kind; the archive or file is already known to be theirs.
std::unique_ptr<WorkbookReader> openXlsx(::zip* archive, std::string* why);
std::unique_ptr<WorkbookReader> openOds(::zip* archive, std::string* why);
std::unique_ptr<WorkbookReader> openXls(const std::string& path, std::string* why);

// Reads a zip entry whole, refusing more than limit expanded bytes (the
// sizes the archive claims are not trusted). False with a reason.
bool readZipEntry(::zip* archive, std::string_view name, std::uint64_t limit, std::string& out,
                  std::string* why);
bool hasZipEntry(::zip* archive, std::string_view name);

}  // namespace scripting
