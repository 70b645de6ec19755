// The binary workbook reader (.xls). Not yet: every file is refused with a
// reason.

#include "scripting/internal/WorkbookReader.h"

namespace scripting {

std::unique_ptr<WorkbookReader> openXls(const std::string& path, std::string* why) {
  if (why) *why = "unsupported format: binary workbooks (.xls) are not read yet; save it as .xlsx";
  return nullptr;
}

}  // namespace scripting
