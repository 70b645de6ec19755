// The binary workbook reader (.xls, BIFF5 and BIFF8) through FreeXL. FreeXL
// reads the whole file and holds every cell of the selected sheet, which
// the format bounds (65,536 rows, 256 columns); files above kMaxPartBytes
// are refused before it starts. FreeXL gives dates and times as ISO texts
// (YYYY-MM-DD, HH:MM:SS), not in the cell's number format. No pictures.

#include <freexl.h>
#include <sys/stat.h>

#include <cstdio>

#include "scripting/internal/WorkbookReader.h"

namespace scripting {

namespace {

// Answers sheet names and cell texts of a binary workbook from one FreeXL handle that stays open
// as long as the reader. load must succeed first: it opens the handle and fills sheets_ in
// FreeXL's worksheet order, so a position found by sheetIndex is also the worksheet number.
// cellValues makes that worksheet the active one, a state held in the handle, and then turns its
// cells into texts row by row. pictures only checks that the sheet exists and leaves the list
// empty.
class XlsReader final : public WorkbookReader {
 public:
  ~XlsReader() override {
    if (handle_) freexl_close(handle_);
  }

  bool load(const std::string& path, std::string* why) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) > kMaxPartBytes) {
      if (why)
        *why = "workbook refused: the file is larger than " + std::to_string(kMaxPartBytes >> 20) +
               " MB";
      return false;
    }
    int rc = freexl_open(path.c_str(), &handle_);
    if (rc != FREEXL_OK) {
      if (why)
        *why = rc == FREEXL_BIFF_WORKBOOK_NOT_FOUND
                   ? std::string("unsupported format: a compound file that holds no workbook")
                   : "damaged workbook: not a readable binary workbook (FreeXL error " +
                         std::to_string(rc) + ")";
      return false;
    }
    unsigned int count = 0;
    if (freexl_get_info(handle_, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK) count = 0;
    // The bound of 65536 keeps i within the unsigned short that FreeXL takes.
    for (unsigned int i = 0; i < count && i < 65536; ++i) {
      const char* name = nullptr;
      // Stops instead of skipping, since a gap would shift the later names away from their
      // worksheet numbers.
      if (freexl_get_worksheet_name(handle_, static_cast<unsigned short>(i), &name) != FREEXL_OK)
        break;
      sheets_.emplace_back(name ? name : "");
    }
    return true;
  }

  bool cellValues(std::string_view sheet, ScriptList& out, std::string* why) override {
    int index = sheetIndex(sheet);
    if (index < 0) {
      if (why) *why = "the workbook has no sheet named \"" + std::string(sheet) + "\"";
      return false;
    }
    unsigned int rows = 0;
    unsigned short cols = 0;
    if (freexl_select_active_worksheet(handle_, static_cast<unsigned short>(index)) != FREEXL_OK ||
        freexl_worksheet_dimensions(handle_, &rows, &cols) != FREEXL_OK) {
      if (why) *why = "damaged workbook: the sheet \"" + std::string(sheet) + "\" cannot be read";
      return false;
    }
    if (rows > kMaxRows || cols > kMaxColumns) {
      if (why) *why = "workbook refused: the sheet is larger than the format allows";
      return false;
    }
    for (unsigned int r = 0; r < rows; ++r) {
      // A blank row still gets its list, so list item r is always sheet row r + 1.
      out.beginList();
      for (unsigned short c = 0; c < cols; ++c) {
        FreeXL_CellValue v;
        // A cell that cannot be read counts as empty and does not fail the sheet.
        if (freexl_get_cell_value(handle_, r, c, &v) != FREEXL_OK) continue;
        std::string text;
        switch (v.type) {
          case FREEXL_CELL_INT:
            text = std::to_string(v.value.int_value);
            break;
          case FREEXL_CELL_DOUBLE:
            text = generalNumberText(v.value.double_value);
            break;
          case FREEXL_CELL_TEXT:
          case FREEXL_CELL_SST_TEXT:
          case FREEXL_CELL_DATE:
          case FREEXL_CELL_DATETIME:
          case FREEXL_CELL_TIME:
            text = v.value.text_value ? v.value.text_value : "";
            break;
          default:
            break;
        }
        // Empty cells add nothing here; they are filled in only when a later cell of the row has
        // text. A row therefore ends at its last non-empty cell.
        if (text.empty()) continue;
        // c counts from 0, so it is also the number of texts that must stand before this one. With
        // texts in A and D only, D has c = 3: the list is padded from one text to three and D
        // becomes the fourth.
        out.padList(c);
        out.addToList(text);
      }
      // Checked once per row, so the list can pass the limit by one row's text before it is
      // dropped.
      if (out.byteSize() > kMaxResultBytes) {
        if (why)
          *why = "workbook refused: the sheet holds more than " +
                 std::to_string(kMaxResultBytes >> 20) + " MB of text";
        out = ScriptList();
        return false;
      }
    }
    return true;
  }

  bool pictures(std::string_view sheet, ScriptList&, std::string* why) override {
    if (sheetIndex(sheet) >= 0) return true;
    if (why) *why = "the workbook has no sheet named \"" + std::string(sheet) + "\"";
    return false;
  }

 private:
  const void* handle_ = nullptr;
};

}  // namespace

std::unique_ptr<WorkbookReader> openXls(const std::string& path, std::string* why) {
  auto reader = std::make_unique<XlsReader>();
  if (!reader->load(path, why)) return nullptr;
  return reader;
}

}  // namespace scripting
