// Fuzzes the byte-level PDF reading that run parts and exported files go
// through: the tokenizer over the raw bytes, the cross-reference chain, the
// update appended to a file (dropping its last page), and the join of the
// updated file with itself. Parts given to `pdf join` are outside input.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/PDFByteJoin.h"
#include "pdf/PDFFileReader.h"
#include "pdf/PDFUpdate.h"
#include "support/Localization.h"

namespace {

constexpr const char* kFiles[] = {"input.pdf", "updated.pdf", "joined.pdf"};

// A private folder for the files of one input, made once and removed when
// the fuzzer ends (never destroyed itself, so the exit handler can use it).
const std::string& folder() {
  static const std::string* const path = [] {
    char name[] = "/tmp/fuzz_pdfbytes_XXXXXX";
    if (!mkdtemp(name)) return new std::string("/tmp");
    auto* made = new std::string(name);
    std::atexit([] {
      for (const char* file : kFiles) unlink((folder() + "/" + file).c_str());
      rmdir(folder().c_str());
    });
    return made;
  }();
  return *path;
}

bool writeInput(const std::string& path, const std::uint8_t* data, std::size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool quiet = [] {
    setMessageSink([](const Alert&) { return kAlertDefault; });
    return true;
  }();
  (void)quiet;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The tokenizer on its own, from every place a value could start.
  std::vector<std::pair<pdfbytes::Span, pdfbytes::Ref>> refs;
  for (std::size_t pos = 0; pos < bytes.size() && pos < 64; ++pos) {
    const pdfbytes::Span value = pdfbytes::valueAt(bytes, pos);
    if (!value.ok()) continue;
    (void)pdfbytes::dictEntries(bytes, value);
    (void)pdfbytes::stringOf(value.in(bytes));
    refs.clear();
    (void)pdfbytes::scanValue(bytes, pos, refs);
  }

  const std::string input = folder() + "/" + kFiles[0];
  const std::string updated = folder() + "/" + kFiles[1];
  const std::string joined = folder() + "/" + kFiles[2];
  unlink(updated.c_str());
  if (!writeInput(input, data, size)) return 0;
  const AppendedUpdate update = appendLastPageDrop(
      input, updated, [](BVPDFDict& info) { info.setTitle("fuzz"); }, nullptr);
  const std::string& source = update == AppendedUpdate::kWritten ? updated : input;
  std::unique_ptr<PDFJoinSource> part = PDFJoinSource::open(source);
  if (!part) return 0;
  (void)joinPagesAtByteLevel({part.get(), part.get()}, joined,
                             [](BVPDFDict& info) { info.setTitle("joined"); });
  unlink(joined.c_str());
  return 0;
}
