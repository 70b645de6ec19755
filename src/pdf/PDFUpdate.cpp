/*
 * Builds, in one string, an incremental update that leaves out a PDF's last page and carries an
 * edited information dictionary, then appends it and renames the file onto the output path. Every
 * check runs before the first write, so a kNotPlain result leaves the disk as it was. Offsets are
 * the old file length plus the position in the string, so the parts must reach the file in the
 * order built, directly after its old end.
 */
#include "pdf/PDFUpdate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "base/AtomicFile.h"
#include "pdf/PDFFileReader.h"
#include "pdf/PDFWriter.h"
#include "support/Paths.h"

using namespace pdfbytes;

namespace {

AppendedUpdate notPlain(std::string* why, const std::string& text) {
  if (why) *why = text;
  return AppendedUpdate::kNotPlain;
}

AppendedUpdate failed(std::string* why, const std::string& text) {
  if (why) *why = text;
  return AppendedUpdate::kFailed;
}

// An entry must be exactly 20 bytes, since readers find entries by multiplication: 10 digits,
// space, 5 digits, space, "n", space, newline. Offset 1001 with generation 0 gives "0000001001
// 00000 n ".
void xrefEntry(std::string& out, std::uint64_t offset, std::uint16_t gen) {
  appendFormat(out, "%010llu %05u n \n", static_cast<unsigned long long>(offset), unsigned(gen));
}

}  // namespace

AppendedUpdate appendLastPageDrop(const std::string& path, const std::string& outPath,
                                  const std::function<void(BVPDFDict& info)>& editInfo,
                                  std::string* why) {
  // lstat does not follow links, so a symbolic link at outPath is refused too; a path where
  // nothing exists passes.
  struct stat st {};
  if (::lstat(outPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return notPlain(why, outPath + " is no regular file");
  std::string reason;
  std::unique_ptr<PDFFileReader> reader = PDFFileReader::open(path, &reason);
  if (!reader) return notPlain(why, reason);
  const std::string_view s = reader->bytes();

  std::optional<PlainPageTree> tree = plainPageTree(*reader, &reason);
  if (!tree) return notPlain(why, reason);
  if (tree->kids.size() < 2) return notPlain(why, "fewer than two pages");
  const Ref& catalog = tree->catalog;
  const Ref& infoRef = tree->info;
  const Ref& pagesRef = tree->root;
  const std::vector<Ref>& kids = tree->kids;
  const std::optional<PDFFileReader::Object> infoObj = reader->object(infoRef.num);
  // A stream in place of the dictionary counts as none.
  std::shared_ptr<BVPDFDict> info =
      infoObj && !infoObj->data.ok() ? reader->scalarDict(infoObj->value) : nullptr;
  if (!info) return notPlain(why, "no information dictionary");
  editInfo(*info);

  // The update: the root without the last page, the information
  // dictionary, their cross-reference section and the trailer.
  const std::uint64_t base = s.size();
  std::string out;
  // The added newline counts in the offsets: 1000 bytes ending in "F" put the root at 1001, not
  // 1000.
  if (s.back() != '\n' && s.back() != '\r') out.push_back('\n');
  const std::uint64_t pagesOffset = base + out.size();
  appendFormat(out, "%u %u obj\n<<", pagesRef.num, unsigned(reader->generation(pagesRef.num)));
  for (const DictEntry& e : tree->rootEntries) {
    out.push_back(' ');
    if (e.key == "Kids") {
      out.append("/Kids [");
      // Stops one short of the last kid; with two kids or more, the array keeps at least one.
      for (std::size_t i = 0; i + 1 < kids.size(); ++i)
        appendFormat(out, "%u %u R ", kids[i].num, kids[i].gen);
      out.push_back(']');
    } else if (e.key == "Count") {
      appendFormat(out, "/Count %zu", kids.size() - 1);
    } else {
      // Copied from the key's first byte to the value's last, so name escapes and references stay
      // as written.
      out.append(s.substr(e.keySpan.begin, e.value.end - e.keySpan.begin));
    }
  }
  out.append(" >>\nendobj\n");
  const std::uint64_t infoOffset = base + out.size();
  appendFormat(out, "%u %u obj\n", infoRef.num, unsigned(reader->generation(infoRef.num)));
  info->appendPdfData(out);
  out.append("endobj\n");

  const std::uint64_t xref = base + out.size();
  out.append("xref\n");
  struct Entry {
    std::uint32_t num;
    std::uint64_t offset;
  };
  Entry entries[2] = {{pagesRef.num, pagesOffset}, {infoRef.num, infoOffset}};
  // Subsections go in ascending object number, and neighbours share one: objects 3 and 4 give "3
  // 2", objects 3 and 9 give "3 1" and "9 1".
  if (entries[1].num < entries[0].num) std::swap(entries[0], entries[1]);
  if (entries[1].num == entries[0].num + 1) {
    appendFormat(out, "%u 2\n", entries[0].num);
    for (const Entry& e : entries) xrefEntry(out, e.offset, reader->generation(e.num));
  } else {
    for (const Entry& e : entries) {
      appendFormat(out, "%u 1\n", e.num);
      xrefEntry(out, e.offset, reader->generation(e.num));
    }
  }
  appendFormat(out, "trailer\n<< /Size %u /Root %u %u R /Info %u %u R", reader->objectLimit(),
               catalog.num, catalog.gen, infoRef.num, infoRef.gen);
  // Appended directly because appendFormat cuts its output at 255 bytes.
  if (const Span id = dictValue(s, reader->trailer(), "ID"); id.ok()) {
    out.append(" /ID ");
    out.append(id.in(s));
  }
  appendFormat(out, " /Prev %zu >>\nstartxref\n%llu\n%%%%EOF\n", reader->startxref(),
               static_cast<unsigned long long>(xref));
  // This unmaps the file before it grows; s and the spans dangle from here on, while out owns its
  // bytes.
  reader.reset();

  if (int error = 0; !base::appendToFile(path, out, &error, outPath))
    return failed(why, path + ": " + base::reasonText(error));
  // Comes after the append, so a failed append leaves outPath alone.
  if (base::renameInFolder(path, outPath) != 0)
    return failed(why, outPath + ": " + std::strerror(errno));
  const std::string folder = stringByDeletingLastPathComponent(outPath);
  // Syncing the folder makes the rename itself durable; a bare file name means the current folder.
  const int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return AppendedUpdate::kWritten;
}
