// The byte-level join. The output's numbers: 1 the new page tree root, 2
// the catalog, 3 the information dictionary, then each source's objects in
// the order a walk from its pages meets them (a number is given when an
// object is first referred to, and objects are written in that order, so
// the offsets grow with the numbers). A reference to a source's page tree
// root becomes one to the new root (the pages' /Parent); one to its
// catalog or information dictionary is not of the plain shape; one to a
// free object becomes null, as PDF reads it.

#include "pdf/PDFByteJoin.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "base/AtomicFile.h"
#include "pdf/PDFWriter.h"

using namespace pdfbytes;

namespace {

constexpr std::uint32_t kRootNum = 1;
constexpr std::uint32_t kCatalogNum = 2;
constexpr std::uint32_t kInfoNum = 3;
constexpr std::uint32_t kFirstCopied = 4;
constexpr std::size_t kFlushAt = 1u << 20;  // bytes gathered before they go to the file

// Decimal digits of v appended; zero-padded to width digits.
void appendNumber(std::string& out, std::uint64_t v, int width = 0) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = char('0' + v % 10);
    v /= 10;
  } while (v > 0);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(digits[--n]);
}

bool setWhy(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

// The output file with a gathering buffer and the offset of every object.
class JoinWriter {
 public:
  explicit JoinWriter(base::AtomicFile& file) : file_(file) {}
  std::string& buffer() { return buffer_; }
  std::uint64_t offset() const { return written_ + buffer_.size(); }
  bool flushIfFull() { return buffer_.size() < kFlushAt || flush(); }
  bool flush() {
    if (buffer_.empty()) return true;
    if (!file_.write(buffer_)) return false;
    written_ += buffer_.size();
    buffer_.clear();
    return true;
  }
  // Bytes written past the buffer (a stream's data, straight from the map).
  bool writeDirect(std::string_view bytes) {
    if (!flush() || !file_.write(bytes)) return false;
    written_ += bytes.size();
    return true;
  }
  std::vector<std::uint64_t> offsets;  // by output number; 0 for 0

 private:
  base::AtomicFile& file_;
  std::string buffer_;
  std::uint64_t written_ = 0;
};

// The highest "%PDF-1.x" of the sources' headers ("1.4" at least).
std::string headerVersion(const std::vector<const PDFJoinSource*>& sources) {
  std::string best = "1.4";
  for (const PDFJoinSource* src : sources) {
    const std::string_view h = src->reader().bytes().substr(0, 8);
    if (h.size() == 8 && h.substr(0, 5) == "%PDF-" && h[5] >= '1' && h[5] <= '9' && h[6] == '.' &&
        h[7] >= '0' && h[7] <= '9' && std::string(h.substr(5)) > best)
      best = std::string(h.substr(5));
  }
  return best;
}

// Fonts and pictures the sources share. Each part of a run embeds its own
// copy of the same logo and, where the parts used the same characters, of
// the same font subset; the joined file holds each once. An object is the
// same as one written before when its value, with every reference
// rewritten to the output number it got, and its stream data are the same
// bytes: then references to it take the earlier number. Only fonts and
// images are compared, with what they refer to (descriptors, font
// programs, character maps, soft masks), not the pages' content.
class SharedObjects {
 public:
  // The output number of an equal object written before, else 0 (and the
  // object is remembered under outNum).
  std::uint32_t find(std::string value, std::string_view data, std::uint32_t outNum) {
    value.push_back('\0');
    value.append(std::to_string(data.size()));
    value.push_back(':');
    value.append(std::to_string(std::hash<std::string_view>{}(data)));
    auto [it, added] = known_.try_emplace(std::move(value));
    for (const Entry& e : it->second)
      if (e.data == data) return e.num;
    it->second.push_back({data, outNum});
    return 0;
  }

 private:
  struct Entry {
    std::string_view data;  // in the source's mapped bytes, which outlive the join
    std::uint32_t num;
  };
  std::unordered_map<std::string, std::vector<Entry>> known_;
};

bool mayBeShared(std::string_view value) {
  return value.find("/Font") != std::string_view::npos ||
         value.find("/Image") != std::string_view::npos;
}

// Copies every object the source's pages reach; appends the pages' output
// numbers to pageNums. False (why set) when an object is not of the plain
// shape or the file cannot be written (*writeFailed then).
bool copySource(const PDFJoinSource& src, JoinWriter& out, std::uint32_t& next,
                std::vector<std::uint32_t>& pageNums, SharedObjects& shared, bool* writeFailed,
                std::string* why) {
  const PDFFileReader& reader = src.reader();
  const std::string_view s = reader.bytes();
  const PlainPageTree& tree = src.tree();
  std::vector<std::uint32_t> map(reader.objectLimit(), 0);
  std::vector<bool> resolving(reader.objectLimit(), false);
  std::deque<std::uint32_t> queue;
  bool shapeOk = true;
  std::string problem;
  std::function<std::uint32_t(std::uint32_t, int)> numberFor;
  // The number of an object met for the first time that may be one written
  // before (a font or picture, and below it what it refers to): its
  // references first, then the object compared with those written.
  auto sharedNumberFor = [&](std::uint32_t num, int depth) -> std::uint32_t {
    constexpr int kMaxDepth = 8;
    std::vector<std::pair<Span, Ref>> refs;
    const std::optional<PDFFileReader::Object> obj = reader.object(num, &refs);
    if (!obj || depth > kMaxDepth) return 0;
    resolving[num] = true;
    std::string value;
    std::size_t copied = obj->value.begin;
    for (const auto& [where, ref] : refs) {
      value.append(s.substr(copied, where.begin - copied));
      const std::uint32_t n = numberFor(ref.num, depth + 1);
      if (!shapeOk || map[num] != 0) break;  // refused, or reached again from below
      value.append(n == 0 ? "null" : std::to_string(n) + " 0 R");
      copied = where.end;
    }
    resolving[num] = false;
    if (!shapeOk || map[num] != 0) return map[num];
    value.append(s.substr(copied, obj->value.end - copied));
    const std::string_view data = obj->data.ok() ? obj->data.in(s) : std::string_view();
    const std::uint32_t earlier = shared.find(std::move(value), data, next);
    if (earlier != 0) {
      map[num] = earlier;
      return earlier;
    }
    map[num] = next++;
    queue.push_back(num);
    return map[num];
  };
  numberFor = [&](std::uint32_t num, int depth) -> std::uint32_t {
    if (num == tree.root.num) return kRootNum;
    if (num == tree.catalog.num || num == tree.info.num) {
      shapeOk = false;
      problem = "an object refers to the catalog or the information dictionary";
      return 0;
    }
    if (!reader.inUse(num)) return 0;
    if (map[num] == 0 && !resolving[num]) {
      if (depth > 0) return sharedNumberFor(num, depth);
      if (const std::optional<PDFFileReader::Object> obj = reader.object(num);
          obj && mayBeShared(obj->value.in(s)))
        return sharedNumberFor(num, 1);
    }
    if (map[num] == 0) {
      map[num] = next++;
      queue.push_back(num);
    }
    return map[num];
  };
  for (const Ref& kid : tree.kids) {
    const std::uint32_t n = numberFor(kid.num, 0);
    if (n < kFirstCopied) return setWhy(why, "a page is no object of the file");
    pageNums.push_back(n);
  }
  std::string& buf = out.buffer();
  std::vector<std::pair<Span, Ref>> refs;
  while (!queue.empty()) {
    const std::uint32_t num = queue.front();
    queue.pop_front();
    refs.clear();
    const std::optional<PDFFileReader::Object> obj = reader.object(num, &refs);
    if (!obj) return setWhy(why, "object " + std::to_string(num) + " is not where its table says");
    const std::uint32_t outNum = map[num];
    if (out.offsets.size() <= outNum) out.offsets.resize(outNum + 1, 0);
    out.offsets[outNum] = out.offset();
    appendNumber(buf, outNum);
    buf.append(" 0 obj\n");
    std::size_t copied = obj->value.begin;
    for (const auto& [where, ref] : refs) {
      buf.append(s.substr(copied, where.begin - copied));
      const std::uint32_t n = numberFor(ref.num, 0);
      if (!shapeOk) return setWhy(why, problem);
      if (n == 0) {
        buf.append("null");
      } else {
        appendNumber(buf, n);
        buf.append(" 0 R");
      }
      copied = where.end;
    }
    buf.append(s.substr(copied, obj->value.end - copied));
    if (obj->data.ok()) {
      buf.append("\nstream\n");
      if (!out.writeDirect(obj->data.in(s))) {
        *writeFailed = true;
        return false;
      }
      buf.append("\nendstream");
    }
    buf.append("\nendobj\n");
    if (!out.flushIfFull()) {
      *writeFailed = true;
      return false;
    }
  }
  return true;
}

}  // namespace

std::unique_ptr<PDFJoinSource> PDFJoinSource::open(const std::string& path, std::string* why) {
  std::unique_ptr<PDFJoinSource> src(new PDFJoinSource());
  src->reader_ = PDFFileReader::open(path, why);
  if (!src->reader_) return nullptr;
  std::optional<PlainPageTree> tree = plainPageTree(*src->reader_, why);
  if (!tree) return nullptr;
  for (const DictEntry& e : tree->rootEntries)
    if (e.key == "MediaBox" || e.key == "CropBox" || e.key == "Resources" || e.key == "Rotate") {
      setWhy(why, "the page tree root holds /" + e.key + ", which its pages inherit");
      return nullptr;
    }
  const std::optional<PDFFileReader::Object> info = src->reader_->object(tree->info.num);
  bool holdsReference = false;
  if (info && !info->data.ok()) src->info_ = src->reader_->scalarDict(info->value, &holdsReference);
  if (!src->info_ || holdsReference) {
    setWhy(why, "no information dictionary of plain values");
    return nullptr;
  }
  src->tree_ = std::move(*tree);
  src->reader_->releasePages();
  return src;
}

ByteJoin joinPagesAtByteLevel(const std::vector<const PDFJoinSource*>& sources,
                              const std::string& outPath,
                              const std::function<void(BVPDFDict& info)>& editInfo,
                              std::int64_t* pages, std::string* why) {
  if (sources.empty()) {
    setWhy(why, "nothing to join");
    return ByteJoin::kNotPlain;
  }
  const PDFJoinSource& first = *sources.front();
  const std::optional<PDFFileReader::Object> infoObj = first.reader().object(first.tree().info.num);
  std::shared_ptr<BVPDFDict> info =
      infoObj ? first.reader().scalarDict(infoObj->value) : std::shared_ptr<BVPDFDict>();
  if (!info) {
    setWhy(why, "no information dictionary");
    return ByteJoin::kNotPlain;
  }
  editInfo(*info);

  base::AtomicFile file;
  if (!file.open(outPath)) {
    setWhy(why, outPath + ": " + std::strerror(file.error()));
    return ByteJoin::kFailed;
  }
  JoinWriter out(file);
  auto writeError = [&] {
    setWhy(why, outPath + ": " + std::strerror(file.error() ? file.error() : EIO));
    file.abandon();
    return ByteJoin::kFailed;
  };
  std::string& buf = out.buffer();
  buf = "%PDF-" + headerVersion(sources) + "\n%\xE2\xE3\xCF\xD3\n";
  out.offsets.assign(kFirstCopied, 0);
  std::uint32_t next = kFirstCopied;
  std::vector<std::uint32_t> pageNums;
  SharedObjects shared;
  for (const PDFJoinSource* src : sources) {
    bool writeFailed = false;
    if (!copySource(*src, out, next, pageNums, shared, &writeFailed, why)) {
      if (writeFailed) return writeError();
      if (why) *why = src->path() + ": " + *why;
      file.abandon();
      return ByteJoin::kNotPlain;
    }
    src->reader().releasePages();
  }
  out.offsets.resize(next, 0);

  out.offsets[kRootNum] = out.offset();
  appendFormat(buf, "%u 0 obj\n<< /Type /Pages /Kids [", kRootNum);
  for (std::uint32_t n : pageNums) {
    appendNumber(buf, n);
    buf.append(" 0 R ");
    if (!out.flushIfFull()) return writeError();
  }
  appendFormat(buf, "] /Count %zu >>\nendobj\n", pageNums.size());
  out.offsets[kCatalogNum] = out.offset();
  appendFormat(buf, "%u 0 obj\n<< /Type /Catalog /Pages %u 0 R >>\nendobj\n", kCatalogNum,
               kRootNum);
  out.offsets[kInfoNum] = out.offset();
  appendFormat(buf, "%u 0 obj\n", kInfoNum);
  info->appendPdfData(buf);
  buf.append("endobj\n");

  const std::uint64_t xref = out.offset();
  appendFormat(buf, "xref\n0 %u\n0000000000 65535 f \n", next);
  for (std::uint32_t n = 1; n < next; ++n) {
    appendNumber(buf, out.offsets[n], 10);
    buf.append(" 00000 n \n");
    if (!out.flushIfFull()) return writeError();
  }
  appendFormat(buf, "trailer\n<< /Size %u /Root %u 0 R /Info %u 0 R >>\nstartxref\n%llu\n%%%%EOF\n",
               next, kCatalogNum, kInfoNum, static_cast<unsigned long long>(xref));
  if (!out.flush()) return writeError();
  if (!file.commit()) {
    setWhy(why, outPath + ": " + std::strerror(file.error()));
    return ByteJoin::kFailed;
  }
  if (pages) *pages = std::int64_t(pageNums.size());
  return ByteJoin::kWritten;
}
