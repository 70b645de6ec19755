// The OpenDocument spreadsheet reader (.ods): content.xml with the forward
// scanner. Not yet: every spreadsheet is refused with a reason.

#include <zip.h>

#include "scripting/internal/WorkbookReader.h"

namespace scripting {

std::unique_ptr<WorkbookReader> openOds(zip_t* archive, std::string* why) {
  zip_discard(archive);
  if (why) *why = "unsupported format: OpenDocument spreadsheets (.ods) are not read yet";
  return nullptr;
}

}  // namespace scripting
