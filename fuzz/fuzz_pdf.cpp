// Fuzzes loading a PDF file, removing its last page, laying its first page
// under its pages and writing it: every outside input path of the engine.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
  mergeDocs(*doc, *doc);
  std::string bytes = doc->pdfData();
  (void)bytes;
  return 0;
}
