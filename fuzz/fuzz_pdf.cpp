// Fuzzes loading a PDF file, removing its last page, laying its first page
// under its pages and writing it: every outside input path of the engine.
// A file whose streams decode beyond the engine's limits is refused whole.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "pdf/BVPDFDoc.h"
#include "support/Localization.h"

namespace {

const std::string& inputPath() {
  static std::string path = [] {
    char name[] = "/tmp/fuzz_pdf_XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    return std::string(name);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    setMessageSink([](const Alert&) { return kAlertDefault; });
    return true;
  }();
  (void)quiet;
  FILE* f = std::fopen(inputPath().c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  auto doc = BVPDFDoc::pdfDocWithPath(inputPath());
  doc->deleteLastPage();
  try {
    mergeDocs(*doc, *doc);
  } catch (const std::runtime_error&) {
    // A file refused for what its streams decode to: the merge says so.
    if (doc->openError() != pdfparser::PdfOpenError::TooLarge) std::abort();
  }
  std::string bytes = doc->pdfData();
  (void)bytes;
  return 0;
}
