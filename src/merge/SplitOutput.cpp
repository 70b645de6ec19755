#include "merge/SplitOutput.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>

#include "base/AtomicFile.h"
#include "merge/FrameFill.h"
#include "merge/RunFailure.h"
#include "pdf/BVPDFDoc.h"
#include "support/Files.h"
#include "support/Format.h"
#include "support/Localization.h"
#include "support/Paths.h"
#include "support/Strings.h"

namespace {

// Length of the UTF-8 sequence starting at text[i], 0 when it is invalid.
std::size_t utf8Length(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  std::size_t n = c < 0x80           ? 1
                  : (c >> 5) == 0x6  ? 2
                  : (c >> 4) == 0xE  ? 3
                  : (c >> 3) == 0x1E ? 4
                                     : 0;
  if (n == 0 || i + n > text.size()) return 0;
  if (!isValidUTF8(text.substr(i, n))) return 0;
  return n;
}

// Unicode's format characters (general category Cf, Unicode 15): bidi
// controls (U+202E shows "gpj.exe" as "exe.jpg"), zero-width ones, the
// byte-order mark, invisible operators and tags. None shows in a name, so
// each is only a way to make one name look like another.
constexpr std::pair<char32_t, char32_t> kFormatCharacters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool isFormatCharacter(char32_t c) {
  for (const auto& [first, last] : kFormatCharacters)
    if (c >= first && c <= last) return true;
  return false;
}

// The code point of the valid n-byte UTF-8 sequence at text[i].
char32_t codePointAt(std::string_view text, std::size_t i, std::size_t n) {
  const auto byte = [&](std::size_t k) {
    return static_cast<char32_t>(static_cast<unsigned char>(text[i + k]));
  };
  switch (n) {
    case 1:
      return byte(0);
    case 2:
      return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3:
      return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    default:
      return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 |
             (byte(3) & 0x3F);
  }
}

std::vector<std::int64_t> recordsOfCopies(const ActionData& ad, std::int32_t first,
                                          std::int32_t count) {
  std::set<std::int64_t> records;
  for (std::int32_t k = first; k < first + count; ++k)
    for (std::int32_t f = 1; f <= std::max(1, ad.maxFrameNumber); ++f) {
      const std::int64_t i = recordIndexForFrame(ad, f, k);
      if (i >= 0 && i < static_cast<std::int64_t>(ad.rows.size())) records.insert(i + 1);
    }
  return {records.begin(), records.end()};
}

}  // namespace

std::string safeFileName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    const std::size_t n = utf8Length(name, i);
    if (n == 0) {
      out += '_';
      ++i;
      continue;
    }
    const char32_t cp = codePointAt(name, i, n);
    if (isFormatCharacter(cp)) {
      // Dropped: invisible, it would only disguise the name.
    } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || c == '/') {
      out += '_';
    } else {
      out.append(name.substr(i, n));
    }
    i += n;
  }
  // A leading "." hides the file (and "." and ".." name folders); a leading
  // "-" makes the name an option to the commands it is handed to.
  out.erase(0, std::min(out.size(), out.find_first_not_of(".- ")));
  if (out.size() > kMaxPartNameBytes) {
    std::size_t cut = kMaxPartNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string fileNameFromPattern(std::string_view pattern, const ActionData& ad,
                                std::int64_t index) {
  std::string out;
  for (std::size_t pos = 0;;) {
    const std::size_t open = pattern.find("<<", pos);
    const std::size_t close = open == std::string_view::npos ? open : pattern.find(">>", open + 2);
    if (close == std::string_view::npos) {
      out.append(pattern.substr(pos));
      return out;
    }
    out.append(pattern.substr(pos, open - pos));
    const std::string_view key = pattern.substr(open + 2, close - open - 2);
    if (key == "#")
      out += std::to_string(index + 1);
    else
      out += columnValueForRecord(ad, key, index).value_or("");
    pos = close + 2;
  }
}

std::vector<OutputPart> planOutputParts(const ActionData& ad) {
  std::vector<OutputPart> parts;
  if (ad.splitCopies <= 0) return parts;
  std::set<std::string> taken;
  for (std::int32_t first = 0; first < ad.copies; first += ad.splitCopies) {
    OutputPart part;
    part.firstCopy = first;
    part.copies = std::min(ad.splitCopies, ad.copies - first);
    part.pages = part.copies * ad.pageCntDoc;
    part.records = recordsOfCopies(ad, part.firstCopy, part.copies);
    std::string name;
    if (!ad.splitNamePattern.empty() && !part.records.empty())
      name = safeFileName(fileNameFromPattern(ad.splitNamePattern, ad, part.records.front() - 1));
    if (name.empty())
      name = safeFileName(part.records.empty()
                              ? stringWithFormat("%@_copy%d", ad.docName, part.firstCopy + 1)
                              : stringWithFormat("%@_%lld-%lld", ad.docName,
                                                 static_cast<long long>(part.records.front()),
                                                 static_cast<long long>(part.records.back())));
    if (name.empty()) name = "part";
    std::string unique = name;
    for (int n = 2; !taken.insert(unique).second; ++n)
      unique = name + " (" + std::to_string(n) + ")";
    part.path = stringByAppendingPathComponents(ad.tmpPath, unique + ".pdf");
    parts.push_back(std::move(part));
  }
  return parts;
}

// Quirk: each part is written by giving the page tree's root the part's
// pages as its "Kids" for the length of one write (the flat page list keeps
// every page); the writer takes only what the catalog reaches, so the other
// pages and whatever only they use stay out of the file. The root gets all
// pages back at the end.
void writeOutputParts(BVPDFDoc& doc, const std::vector<OutputPart>& parts) {
  const auto& pages = doc.pages();
  std::size_t total = 0;
  for (const OutputPart& part : parts) total += static_cast<std::size_t>(part.pages);
  if (!doc.pagesObj() || !doc.info() || total != pages.size())
    throw exceptionWithReason("pdfWriteErr", parts.empty() ? std::string() : parts.front().path);
  const BVPDFObjRef allKids = doc.pagesObj()->kids();
  const std::int64_t allCount = doc.numberOfPages();
  // Every part is written under a hidden name beside its place first, and
  // the parts are renamed into place only when all are written: a failed
  // run leaves the files of an earlier one as they were.
  std::vector<std::string> hidden;
  auto dropHidden = [&] {
    for (const std::string& path : hidden) removeFile(path);
  };
  std::size_t at = 0;
  for (const OutputPart& part : parts) {
    auto kids = BVPDFArray::array();
    kids->children.assign(pages.begin() + static_cast<std::ptrdiff_t>(at),
                          pages.begin() + static_cast<std::ptrdiff_t>(at + part.pages));
    at += static_cast<std::size_t>(part.pages);
    doc.pagesObj()->setKids(kids);
    doc.pagesObj()->setCount(part.pages);
    doc.info()->setTitle(lastPathComponent(part.path, false));
    const std::string bytes = doc.pdfData();
    const std::string temporary = stringByAppendingPathComponents(
        stringByDeletingLastPathComponent(part.path),
        "." + lastPathComponent(part.path, true) + ".split-" + std::to_string(::getpid()));
    int error = 0;
    if (bytes.empty() || !base::writeFileAtomically(temporary, bytes, &error)) {
      doc.pagesObj()->setKids(allKids);
      doc.pagesObj()->setCount(allCount);
      dropHidden();
      throw RunError(runFailure("pdfWriteErr", part.path, error));
    }
    hidden.push_back(temporary);
  }
  doc.pagesObj()->setKids(allKids);
  doc.pagesObj()->setCount(allCount);
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (base::renameInFolder(hidden[i], parts[i].path) != 0) {
      const int error = errno;
      hidden.erase(hidden.begin(), hidden.begin() + std::ptrdiff_t(i));
      dropHidden();
      throw RunError(runFailure("pdfWriteErr", parts[i].path, error));
    }
}
