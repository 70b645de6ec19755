// Opening a workbook: the kind is read from the content (a zip archive with
// an Office Open XML workbook or an OpenDocument spreadsheet, or a binary
// compound file), and parts are read from the archive with a bound.

#include "scripting/internal/WorkbookReader.h"

#include <zip.h>

#include <cstdio>
#include <cstring>

namespace scripting {

namespace {

// Closes the archive with the reader that owns it (see the readers), or here
// when no reader took it.
struct ZipCloser {
  // zip_discard drops the archive without writing anything back, which fits archives opened
  // read-only. After release() the pointer here is null and nothing is closed.
  void operator()(zip_t* z) const {
    if (z) zip_discard(z);
  }
};

// Takes over z at once, so each return before a release closes it. The order of the tests matters:
// an archive that has an Office Open XML part goes to openXlsx even if it also holds a
// content.xml.
std::unique_ptr<WorkbookReader> openArchive(zip_t* z, std::string* why) {
  std::unique_ptr<zip_t, ZipCloser> owned(z);
  if (hasZipEntry(z, "xl/workbook.xml") || hasZipEntry(z, "_rels/.rels")) {
    // The archive passes to the reader that openXlsx creates, and that reader's destructor
    // discards it even when loading fails. It must not be closed here a second time.
    return openXlsx(owned.release(), why);
  }
  if (hasZipEntry(z, "content.xml")) {
    std::string mime;
    std::string ignored;
    // Only a mimetype that can be read and names another kind refuses the file. If it is absent or
    // longer than 256 bytes, the read fails and openOds decides.
    if (readZipEntry(z, "mimetype", 256, mime, &ignored) &&
        mime.find("opendocument.spreadsheet") == std::string::npos) {
      if (why)
        *why = "unsupported format: an OpenDocument file that is not a spreadsheet (" + mime + ")";
      return nullptr;
    }
    return openOds(owned.release(), why);
  }
  if (why) *why = "unsupported format: a zip archive that holds no workbook";
  return nullptr;
}

bool looksLikeCompoundFile(const std::string& head) {
  static const unsigned char kMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  // The size is tested first because memcmp reads eight bytes and the head of a tiny file may hold
  // fewer.
  return head.size() >= 8 && std::memcmp(head.data(), kMagic, 8) == 0;
}

}  // namespace

bool hasZipEntry(zip_t* archive, std::string_view name) {
  // The copy into a string gives libzip the terminating zero that a string_view lacks. Flags of 0
  // ask for an exact match of the full name, case included.
  return zip_name_locate(archive, std::string(name).c_str(), 0) >= 0;
}

bool readZipEntry(zip_t* archive, std::string_view name, std::uint64_t limit, std::string& out,
                  std::string* why) {
  out.clear();
  std::string n(name);
  zip_int64_t index = zip_name_locate(archive, n.c_str(), 0);
  if (index < 0) {
    if (why) *why = "damaged workbook: the part " + n + " is missing";
    return false;
  }
  zip_stat_t st;
  zip_stat_init(&st);
  // The size stated in the archive serves only to reserve memory, and only when it is within the
  // limit. The loop below counts the bytes that really come out.
  if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &st) == 0 &&
      (st.valid & ZIP_STAT_SIZE) && st.size <= limit)
    out.reserve(st.size);
  zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
  if (!f) {
    if (why)
      *why = "damaged workbook: the part " + n + " cannot be read (" + zip_strerror(archive) + ")";
    return false;
  }
  char buf[1 << 16];
  for (;;) {
    zip_int64_t got = zip_fread(f, buf, sizeof buf);
    if (got < 0) {
      if (why)
        *why = "damaged workbook: the part " + n + " cannot be read (" + zip_file_strerror(f) + ")";
      zip_fclose(f);
      out.clear();
      return false;
    }
    if (got == 0) break;
    // Tested before the append, so out never grows past the limit. A part of exactly limit bytes
    // still passes.
    if (out.size() + static_cast<std::uint64_t>(got) > limit) {
      if (why)
        *why = "workbook refused: the part " + n + " expands to more than " +
               std::to_string(limit >> 20) + " MB";
      zip_fclose(f);
      out.clear();
      out.shrink_to_fit();
      return false;
    }
    out.append(buf, static_cast<std::size_t>(got));
  }
  zip_fclose(f);
  return true;
}

int WorkbookReader::sheetIndex(std::string_view sheet) const {
  // Names are compared byte for byte. With duplicate names the first sheet answers, and -1 means
  // none.
  for (std::size_t i = 0; i < sheets_.size(); ++i)
    if (sheets_[i] == sheet) return static_cast<int>(i);
  return -1;
}

std::unique_ptr<WorkbookReader> WorkbookReader::open(const std::string& path, std::string* why) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    if (why) *why = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  std::string head(8, '\0');
  // Cut to the bytes really read, so an empty or one-byte file fails the signature tests instead
  // of matching on padding.
  head.resize(std::fread(head.data(), 1, head.size(), f));
  std::fclose(f);
  if (looksLikeCompoundFile(head)) return openXls(path, why);
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!z) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    if (why)
      *why = head.size() >= 2 && head[0] == 'P' && head[1] == 'K'
                 ? std::string("damaged workbook: ") + zip_error_strerror(&ze)
                 : std::string("unsupported format: not a workbook");
    zip_error_fini(&ze);
    return nullptr;
  }
  return openArchive(z, why);
}

std::unique_ptr<WorkbookReader> WorkbookReader::openBytes(std::string bytes, std::string* why) {
  if (looksLikeCompoundFile(bytes)) {
    if (why) *why = "unsupported format: binary workbooks are read from files only";
    return nullptr;
  }
  if (bytes.size() < 22) {  // shorter than a zip archive's end record
    if (why) *why = "unsupported format: not a workbook";
    return nullptr;
  }
  zip_error_t ze;
  zip_error_init(&ze);
  // The source keeps its own copy of the bytes and goes with the archive.
  void* copy = std::malloc(bytes.size());
  if (!copy) return nullptr;
  std::memcpy(copy, bytes.data(), bytes.size());
  // The 1 hands the copy to the source, which releases it with free; hence malloc above. If
  // creation fails the copy is still ours to free.
  zip_source_t* src = zip_source_buffer_create(copy, bytes.size(), 1, &ze);
  if (!src) {
    std::free(copy);
    zip_error_fini(&ze);
    return nullptr;
  }
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &ze);
  if (!z) {
    if (why) *why = std::string("damaged workbook: ") + zip_error_strerror(&ze);
    // A failed open leaves the source with the caller. After a successful one it belongs to the
    // archive, and the copy goes with it.
    zip_source_free(src);
    zip_error_fini(&ze);
    return nullptr;
  }
  zip_error_fini(&ze);
  return openArchive(z, why);
}

}  // namespace scripting
