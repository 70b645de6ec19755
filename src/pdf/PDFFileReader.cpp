// The byte-level reader: a tokenizer over the mapped file and the
// cross-reference chain. Every position is checked against the end of the
// bytes; a value that runs past it is no value.

#include "pdf/PDFFileReader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "base/AtomicFile.h"

namespace pdfbytes {

namespace {

// Character classes of PDF syntax, one table lookup each (the tokenizer
// runs over every dictionary of a file being joined).
enum : std::uint8_t { kSpace = 1, kDelimiter = 2 };

constexpr std::array<std::uint8_t, 256> kCharClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned char c : {' ', '\n', '\r', '\t', '\f', '\0'}) t[c] = kSpace;
  for (unsigned char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'}) t[c] = kDelimiter;
  return t;
}();

bool isSpace(char c) { return kCharClass[static_cast<unsigned char>(c)] == kSpace; }

bool isRegular(char c) { return kCharClass[static_cast<unsigned char>(c)] == 0; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

enum class Tok {
  kEnd,
  kError,
  kNumber,
  kName,
  kString,  // literal or hexadecimal
  kDictOpen,
  kDictClose,
  kArrayOpen,
  kArrayClose,
  kKeyword,
};

struct Token {
  Tok kind = Tok::kEnd;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The end of the literal string opening at pos, or kNone.
std::size_t literalEnd(std::string_view s, std::size_t pos) {
  int depth = 0;
  for (std::size_t i = pos; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\\') {
      ++i;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) return i + 1;
    }
  }
  return kNone;
}

Token nextToken(std::string_view s, std::size_t pos) {
  Token t;
  pos = skipSpace(s, pos);
  t.begin = pos;
  if (pos >= s.size()) {
    t.end = pos;
    return t;
  }
  const char c = s[pos];
  auto done = [&](Tok kind, std::size_t end) {
    t.kind = end == kNone ? Tok::kError : kind;
    t.end = end == kNone ? s.size() : end;
    return t;
  };
  switch (c) {
    case '(':
      return done(Tok::kString, literalEnd(s, pos));
    case '<': {
      if (pos + 1 < s.size() && s[pos + 1] == '<') return done(Tok::kDictOpen, pos + 2);
      const std::size_t close = s.find('>', pos + 1);
      return done(Tok::kString, close == kNone ? kNone : close + 1);
    }
    case '>':
      if (pos + 1 < s.size() && s[pos + 1] == '>') return done(Tok::kDictClose, pos + 2);
      return done(Tok::kError, kNone);
    case '[':
      return done(Tok::kArrayOpen, pos + 1);
    case ']':
      return done(Tok::kArrayClose, pos + 1);
    case '{':
    case '}':
    case ')':
      return done(Tok::kError, kNone);
    case '/': {
      std::size_t i = pos + 1;
      while (i < s.size() && isRegular(s[i])) ++i;
      return done(Tok::kName, i);
    }
    default: {
      std::size_t i = pos;
      while (i < s.size() && isRegular(s[i])) ++i;
      const bool number = isDigit(c) || c == '+' || c == '-' || c == '.';
      return done(number ? Tok::kNumber : Tok::kKeyword, i);
    }
  }
}

bool isUnsignedInteger(std::string_view s, const Token& t) {
  if (t.kind != Tok::kNumber || t.end == t.begin) return false;
  for (std::size_t i = t.begin; i < t.end; ++i)
    if (!isDigit(s[i])) return false;
  return true;
}

bool isKeyword(std::string_view s, const Token& t, std::string_view word) {
  return t.kind == Tok::kKeyword && s.substr(t.begin, t.end - t.begin) == word;
}

// The end of the container opened by the token t, or kNone.
std::size_t containerEnd(std::string_view s, const Token& open) {
  std::vector<Tok> closers;
  closers.push_back(open.kind == Tok::kDictOpen ? Tok::kDictClose : Tok::kArrayClose);
  std::size_t pos = open.end;
  while (!closers.empty()) {
    const Token t = nextToken(s, pos);
    switch (t.kind) {
      case Tok::kEnd:
      case Tok::kError:
        return kNone;
      case Tok::kDictOpen:
        closers.push_back(Tok::kDictClose);
        break;
      case Tok::kArrayOpen:
        closers.push_back(Tok::kArrayClose);
        break;
      case Tok::kDictClose:
      case Tok::kArrayClose:
        if (closers.back() != t.kind) return kNone;
        closers.pop_back();
        break;
      default:
        break;
    }
    pos = t.end;
  }
  return pos;
}

}  // namespace

std::size_t skipSpace(std::string_view s, std::size_t pos) {
  while (pos < s.size()) {
    if (isSpace(s[pos])) {
      ++pos;
    } else if (s[pos] == '%') {
      while (pos < s.size() && s[pos] != '\n' && s[pos] != '\r') ++pos;
    } else {
      break;
    }
  }
  return pos;
}

Span valueAt(std::string_view s, std::size_t pos) {
  const Token t = nextToken(s, pos);
  switch (t.kind) {
    case Tok::kEnd:
    case Tok::kError:
    case Tok::kDictClose:
    case Tok::kArrayClose:
      return {};
    case Tok::kDictOpen:
    case Tok::kArrayOpen: {
      const std::size_t end = containerEnd(s, t);
      return end == kNone ? Span{} : Span{t.begin, end};
    }
    case Tok::kNumber: {
      // "n g R" is one value.
      if (isUnsignedInteger(s, t)) {
        const Token g = nextToken(s, t.end);
        if (isUnsignedInteger(s, g)) {
          const Token r = nextToken(s, g.end);
          if (isKeyword(s, r, "R")) return {t.begin, r.end};
        }
      }
      return {t.begin, t.end};
    }
    default:
      return {t.begin, t.end};
  }
}

std::optional<std::vector<DictEntry>> dictEntries(std::string_view s, Span dict) {
  if (!dict.ok() || dict.end > s.size()) return std::nullopt;
  const std::string_view d = s.substr(0, dict.end);
  Token open = nextToken(d, dict.begin);
  if (open.kind != Tok::kDictOpen) return std::nullopt;
  std::vector<DictEntry> entries;
  std::size_t pos = open.end;
  for (;;) {
    const Token k = nextToken(d, pos);
    if (k.kind == Tok::kDictClose) return k.end == dict.end ? std::optional(entries) : std::nullopt;
    if (k.kind != Tok::kName) return std::nullopt;
    DictEntry e;
    e.keySpan = {k.begin, k.end};
    for (std::size_t i = k.begin + 1; i < k.end; ++i) {
      int hi, lo;
      if (d[i] == '#' && i + 2 < k.end && (hi = hexValue(d[i + 1])) >= 0 &&
          (lo = hexValue(d[i + 2])) >= 0) {
        e.key.push_back(char(hi * 16 + lo));
        i += 2;
      } else {
        e.key.push_back(d[i]);
      }
    }
    e.value = valueAt(d, k.end);
    if (!e.value.ok()) return std::nullopt;
    const Token check = nextToken(d, e.value.begin);
    if (check.kind == Tok::kDictClose || check.kind == Tok::kArrayClose) return std::nullopt;
    pos = e.value.end;
    entries.push_back(std::move(e));
  }
}

Span dictValue(std::string_view s, Span dict, std::string_view key) {
  std::optional<std::vector<DictEntry>> entries = dictEntries(s, dict);
  if (!entries) return {};
  for (const DictEntry& e : *entries)
    if (e.key == key) return e.value;
  return {};
}

std::optional<Ref> refOf(std::string_view value) {
  const Token n = nextToken(value, 0);
  if (!isUnsignedInteger(value, n)) return std::nullopt;
  const Token g = nextToken(value, n.end);
  if (!isUnsignedInteger(value, g)) return std::nullopt;
  const Token r = nextToken(value, g.end);
  if (!isKeyword(value, r, "R") || skipSpace(value, r.end) != value.size()) return std::nullopt;
  const std::optional<std::int64_t> num = integerOf(value.substr(n.begin, n.end - n.begin));
  const std::optional<std::int64_t> gen = integerOf(value.substr(g.begin, g.end - g.begin));
  if (!num || !gen || *num > 0x7FFFFFFF || *gen > 65535) return std::nullopt;
  return Ref{std::uint32_t(*num), std::uint32_t(*gen)};
}

std::optional<std::int64_t> integerOf(std::string_view value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  if (i >= value.size() || value.size() - i > 18) return std::nullopt;
  std::int64_t n = 0;
  for (; i < value.size(); ++i) {
    if (!isDigit(value[i])) return std::nullopt;
    n = n * 10 + (value[i] - '0');
  }
  return negative ? -n : n;
}

std::optional<std::string> stringOf(std::string_view value) {
  std::string out;
  if (value.size() >= 2 && value.front() == '<' && value.back() == '>' && value[1] != '<') {
    int high = -1;
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
      if (isSpace(value[i])) continue;
      const int v = hexValue(value[i]);
      if (v < 0) return std::nullopt;
      if (high < 0) {
        high = v;
      } else {
        out.push_back(char(high * 16 + v));
        high = -1;
      }
    }
    if (high >= 0) out.push_back(char(high * 16));  // an odd digit count ends in 0
    return out;
  }
  if (value.size() < 2 || value.front() != '(' || literalEnd(value, 0) != value.size())
    return std::nullopt;
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    char c = value[i];
    if (c == '\r') {
      // An end of line inside a string reads as one line feed.
      if (i + 2 < value.size() && value[i + 1] == '\n') ++i;
      out.push_back('\n');
      continue;
    }
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    c = value[++i];
    switch (c) {
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case '\r':
        if (i + 2 < value.size() && value[i + 1] == '\n') ++i;
        break;  // a line continuation
      case '\n':
        break;
      default:
        if (c >= '0' && c <= '7') {
          int v = c - '0';
          for (int k = 0;
               k < 2 && i + 2 < value.size() && value[i + 1] >= '0' && value[i + 1] <= '7'; ++k)
            v = v * 8 + (value[++i] - '0');
          out.push_back(char(v & 0xFF));
        } else {
          out.push_back(c);  // \( \) \\ and an unknown escape: the character
        }
    }
  }
  return out;
}

bool enumReferences(std::string_view s, Span span,
                    const std::function<void(Span where, Ref ref)>& proc) {
  if (!span.ok() || span.end > s.size()) return false;
  const std::string_view d = s.substr(0, span.end);
  // The last two tokens, so that "n g R" is seen at its R.
  Token a, b;
  a.kind = b.kind = Tok::kEnd;
  std::size_t pos = span.begin;
  for (;;) {
    const Token t = nextToken(d, pos);
    if (t.kind == Tok::kEnd) return true;
    if (t.kind == Tok::kError) return false;
    if (isKeyword(d, t, "R") && isUnsignedInteger(d, a) && isUnsignedInteger(d, b)) {
      if (std::optional<Ref> r = refOf(d.substr(a.begin, t.end - a.begin)))
        proc({a.begin, t.end}, *r);
      a.kind = b.kind = Tok::kEnd;
    } else {
      a = b;
      b = t;
    }
    pos = t.end;
  }
}

Span scanValue(std::string_view s, std::size_t pos, std::vector<std::pair<Span, Ref>>& refs) {
  const Token first = nextToken(s, pos);
  if (first.kind != Tok::kDictOpen && first.kind != Tok::kArrayOpen) {
    const Span v = valueAt(s, pos);
    if (first.kind == Tok::kNumber && v.ok())
      if (std::optional<Ref> r = refOf(v.in(s))) refs.emplace_back(v, *r);
    return v;
  }
  const std::size_t mark = refs.size();
  std::vector<Tok> closers;
  Token a, b;
  a.kind = b.kind = Tok::kEnd;
  Token t = first;
  for (;;) {
    switch (t.kind) {
      case Tok::kEnd:
      case Tok::kError:
        refs.resize(mark);
        return {};
      case Tok::kDictOpen:
        closers.push_back(Tok::kDictClose);
        break;
      case Tok::kArrayOpen:
        closers.push_back(Tok::kArrayClose);
        break;
      case Tok::kDictClose:
      case Tok::kArrayClose:
        if (closers.empty() || closers.back() != t.kind) {
          refs.resize(mark);
          return {};
        }
        closers.pop_back();
        if (closers.empty()) return {first.begin, t.end};
        break;
      default:
        break;
    }
    if (isKeyword(s, t, "R") && isUnsignedInteger(s, a) && isUnsignedInteger(s, b)) {
      if (std::optional<Ref> r = refOf(s.substr(a.begin, t.end - a.begin)))
        refs.emplace_back(Span{a.begin, t.end}, *r);
      a.kind = b.kind = Tok::kEnd;
    } else {
      a = b;
      b = t;
    }
    t = nextToken(s, t.end);
  }
}

}  // namespace pdfbytes

using namespace pdfbytes;

namespace {

constexpr std::size_t kTailSearch = 1024;   // where "startxref" is looked for
constexpr std::size_t kMaxSections = 4096;  // a /Prev chain longer than this is damaged
constexpr std::uint32_t kMaxObjects = 1u << 26;

bool fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

// A value kept as it was written: written back byte for byte.
class RawValue : public BVPDFObj {
 public:
  explicit RawValue(std::string_view bytes) : bytes_(bytes) {}
  std::string pdfString() const override { return bytes_; }

 private:
  std::string bytes_;
};

// Reads an unsigned decimal number at pos of a cross-reference entry.
bool fixedDigits(std::string_view s, std::size_t pos, std::size_t n, std::uint64_t* out) {
  if (pos + n > s.size()) return false;
  std::uint64_t v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + std::uint64_t(s[i] - '0');
  }
  *out = v;
  return true;
}

}  // namespace

std::unique_ptr<PDFFileReader> PDFFileReader::open(const std::string& path, std::string* why) {
  std::unique_ptr<PDFFileReader> r(new PDFFileReader());
  r->path_ = path;
  const int fd = base::openInFolder(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fail(why, path + ": " + std::strerror(errno));
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 16) {
    ::close(fd);
    fail(why, path + ": not a PDF file");
    return nullptr;
  }
  r->mapSize_ = std::size_t(st.st_size);
  void* map = ::mmap(nullptr, r->mapSize_, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) {
    fail(why, path + ": " + std::strerror(errno));
    return nullptr;
  }
  r->map_ = map;
  r->bytes_ = std::string_view(static_cast<const char*>(map), r->mapSize_);
  if (!r->readXRefChain(why)) return nullptr;
  return r;
}

PDFFileReader::~PDFFileReader() {
  if (map_) ::munmap(map_, mapSize_);
}

void PDFFileReader::releasePages() const {
  if (map_) ::madvise(map_, mapSize_, MADV_DONTNEED);
}

bool PDFFileReader::readXRefChain(std::string* why) {
  const std::string_view s = bytes_;
  if (s.substr(0, 5) != "%PDF-") return fail(why, "no PDF header");
  const std::size_t tail = s.size() > kTailSearch ? s.size() - kTailSearch : 0;
  const std::size_t at = s.rfind("startxref", std::string_view::npos);
  if (at == kNone || at < tail) return fail(why, "no startxref");
  const Span offset = valueAt(s, at + 9);
  const std::optional<std::int64_t> first = integerOf(offset.in(s));
  if (!first || *first <= 0 || std::uint64_t(*first) >= s.size())
    return fail(why, "startxref out of the file");
  startxref_ = std::size_t(*first);

  std::vector<bool> seen;
  std::unordered_set<std::size_t> sections;
  std::size_t pos = startxref_;
  for (;;) {
    if (!sections.insert(pos).second || sections.size() > kMaxSections)
      return fail(why, "the /Prev chain loops");
    pos = skipSpace(s, pos);
    if (s.substr(pos, 4) != "xref") return fail(why, "no classic xref table");
    pos += 4;
    // Subsections "first count" with 20-byte entries, up to "trailer".
    for (;;) {
      const Span a = valueAt(s, pos);
      if (a.in(s) == "trailer") {
        pos = a.end;
        break;
      }
      const Span b = valueAt(s, a.ok() ? a.end : pos);
      const std::optional<std::int64_t> start = integerOf(a.in(s));
      const std::optional<std::int64_t> count = integerOf(b.in(s));
      if (!start || !count || *start < 0 || *count < 0 || *start + *count > kMaxObjects)
        return fail(why, "damaged xref subsection");
      pos = skipSpace(s, b.end);
      const std::uint32_t end = std::uint32_t(*start + *count);
      if (end > offsets_.size()) {
        offsets_.resize(end, 0);
        gens_.resize(end, 0);
        seen.resize(end, false);
      }
      for (std::uint32_t n = std::uint32_t(*start); n < end; ++n) {
        // "oooooooooo ggggg n" and a two-byte end of line; tolerated: a
        // one-byte end of line.
        std::uint64_t off = 0, gen = 0;
        if (!fixedDigits(s, pos, 10, &off) || pos + 17 >= s.size() || s[pos + 10] != ' ' ||
            !fixedDigits(s, pos + 11, 5, &gen) || s[pos + 16] != ' ' ||
            (s[pos + 17] != 'n' && s[pos + 17] != 'f'))
          return fail(why, "damaged xref entry");
        if (!seen[n]) {
          seen[n] = true;
          const bool used = s[pos + 17] == 'n' && n > 0;
          if (used && (off == 0 || off >= s.size())) return fail(why, "xref entry out of the file");
          offsets_[n] = used ? off : 0;
          gens_[n] = std::uint16_t(gen);
        }
        pos = skipSpace(s, pos + 18);
      }
    }
    const Span trailer = valueAt(s, pos);
    if (!dictEntries(s, trailer)) return fail(why, "damaged trailer");
    if (!trailer_.ok()) {
      trailer_ = trailer;
      if (dictValue(s, trailer, "Encrypt").ok()) return fail(why, "encrypted");
      const std::optional<std::int64_t> size = integerOf(dictValue(s, trailer, "Size").in(s));
      if (!size || *size < 1 || *size > kMaxObjects) return fail(why, "no /Size");
      if (std::uint32_t(*size) > offsets_.size()) {
        offsets_.resize(std::size_t(*size), 0);
        gens_.resize(std::size_t(*size), 0);
        seen.resize(std::size_t(*size), false);
      }
    }
    if (dictValue(s, trailer, "XRefStm").ok()) return fail(why, "hybrid xref");
    const Span prev = dictValue(s, trailer, "Prev");
    if (!prev.ok()) break;
    const std::optional<std::int64_t> p = integerOf(prev.in(s));
    if (!p || *p <= 0 || std::uint64_t(*p) >= s.size()) return fail(why, "/Prev out of the file");
    pos = std::size_t(*p);
  }
  return true;
}

// "N G obj" where the table says, and the value after it.
Span PDFFileReader::valueOf(std::uint32_t num, std::size_t* after,
                            std::vector<std::pair<Span, Ref>>* refs) const {
  if (!inUse(num)) return {};
  const std::string_view s = bytes_;
  const Span n = valueAt(s, std::size_t(offsets_[num]));
  const std::optional<std::int64_t> number = integerOf(n.in(s));
  if (!number || *number != num) return {};
  const Span g = valueAt(s, n.end);
  const std::optional<std::int64_t> gen = integerOf(g.in(s));
  if (!gen || *gen != gens_[num]) return {};
  const Span obj = valueAt(s, g.end);
  if (obj.in(s) != "obj") return {};
  const Span value = refs ? scanValue(s, obj.end, *refs) : valueAt(s, obj.end);
  const std::string_view v = value.in(s);
  if (!value.ok() || v == "endobj" || v == "stream") return {};
  if (after) *after = value.end;
  return value;
}

std::optional<PDFFileReader::Object> PDFFileReader::object(
    std::uint32_t num, std::vector<std::pair<Span, Ref>>* refs) const {
  const std::string_view s = bytes_;
  Object o;
  std::size_t after = 0;
  o.value = valueOf(num, &after, refs);
  if (!o.value.ok()) return std::nullopt;
  const Span next = valueAt(s, after);
  if (next.in(s) == "endobj") return o;
  if (next.in(s) != "stream" || o.value.in(s).substr(0, 2) != "<<") return std::nullopt;
  // The data starts after the end of line that follows "stream".
  std::size_t data = next.end;
  if (data < s.size() && s[data] == '\r') ++data;
  if (data < s.size() && s[data] == '\n') ++data;
  const Span length = resolve(dictValue(s, o.value, "Length"));
  const std::optional<std::int64_t> len = integerOf(length.in(s));
  if (!len || *len < 0 || std::uint64_t(*len) > s.size() - data) return std::nullopt;
  o.data = {data, data + std::size_t(*len)};
  if (valueAt(s, o.data.end).in(s) != "endstream") return std::nullopt;
  return o;
}

Span PDFFileReader::resolve(Span value) const {
  const std::optional<Ref> r = refOf(value.in(bytes_));
  return r ? valueOf(r->num, nullptr, nullptr) : value;
}

std::shared_ptr<BVPDFDict> PDFFileReader::scalarDict(Span dict, bool* holdsReference) const {
  if (holdsReference) *holdsReference = false;
  std::optional<std::vector<DictEntry>> entries = dictEntries(bytes_, dict);
  if (!entries) return nullptr;
  auto d = BVPDFDict::dict();
  d->reserveEntries(entries->size());
  for (const DictEntry& e : *entries) {
    const std::string_view v = e.value.in(bytes_);
    BVPDFObjRef obj;
    if (std::optional<std::string> text = stringOf(v)) {
      auto str = BVPDFString::string();
      str->data = std::move(*text);
      obj = str;
    } else if (std::optional<std::int64_t> i = integerOf(v)) {
      obj = BVPDFNumber::numberWith(BVBoxedNumber(*i));
    } else if (v == "true" || v == "false") {
      obj = BVPDFBoolean::boolean(v == "true");
    } else {
      if (holdsReference && !*holdsReference)
        enumReferences(bytes_, e.value, [&](Span, Ref) { *holdsReference = true; });
      obj = std::make_shared<RawValue>(v);
    }
    obj->key = e.key;
    d->setObject(std::move(obj), e.key);
  }
  return d;
}

namespace {

std::optional<PlainPageTree> notPlain(std::string* why, const std::string& text) {
  if (why) *why = text;
  return std::nullopt;
}

// The references an array value holds, in order; none when it holds
// anything else.
std::optional<std::vector<Ref>> referenceArray(std::string_view s, Span array) {
  const std::string_view a = array.in(s);
  if (a.size() < 2 || a.front() != '[') return std::nullopt;
  std::vector<Ref> refs;
  std::size_t pos = array.begin + 1;
  for (;;) {
    pos = skipSpace(s, pos);
    if (pos >= array.end) return std::nullopt;
    if (s[pos] == ']') return pos + 1 == array.end ? std::optional(refs) : std::nullopt;
    const Span v = valueAt(s.substr(0, array.end), pos);
    const std::optional<Ref> r = refOf(v.in(s));
    if (!r) return std::nullopt;
    refs.push_back(*r);
    pos = v.end;
  }
}

}  // namespace

std::optional<PlainPageTree> plainPageTree(const PDFFileReader& reader, std::string* why) {
  const std::string_view s = reader.bytes();
  PlainPageTree tree;
  const std::optional<Ref> catalog = refOf(dictValue(s, reader.trailer(), "Root").in(s));
  const std::optional<Ref> info = refOf(dictValue(s, reader.trailer(), "Info").in(s));
  if (!catalog || !info) return notPlain(why, "no indirect /Root and /Info");
  tree.catalog = *catalog;
  tree.info = *info;
  const std::optional<PDFFileReader::Object> cat = reader.object(catalog->num);
  std::optional<std::vector<DictEntry>> catalogEntries;
  if (cat && !cat->data.ok()) catalogEntries = dictEntries(s, cat->value);
  if (!catalogEntries) return notPlain(why, "no catalog");
  std::optional<Ref> root;
  for (const DictEntry& e : *catalogEntries) {
    if (e.key == "Pages")
      root = refOf(e.value.in(s));
    else if (e.key != "Type")
      return notPlain(why, "the catalog holds /" + e.key);
  }
  if (!root || root->num == info->num || root->num == catalog->num)
    return notPlain(why, "no page tree");
  tree.root = *root;
  const std::optional<PDFFileReader::Object> pages = reader.object(root->num);
  std::optional<std::vector<DictEntry>> rootEntries;
  if (pages && !pages->data.ok()) rootEntries = dictEntries(s, pages->value);
  if (!rootEntries) return notPlain(why, "no page tree");
  std::optional<std::vector<Ref>> kids;
  std::optional<std::int64_t> count;
  for (const DictEntry& e : *rootEntries) {
    if (e.key == "Kids") kids = referenceArray(s, reader.resolve(e.value));
    if (e.key == "Count") count = integerOf(e.value.in(s));
    if (e.key == "Parent") return notPlain(why, "the page tree root has a /Parent");
    if (e.key == "Type" && e.value.in(s) != "/Pages") return notPlain(why, "no page tree");
  }
  if (!kids || !count || *count != std::int64_t(kids->size()))
    return notPlain(why, "the page tree is not flat under its root");
  // The pages lie all over the file: the mapped pages read are given back
  // as the check goes, so that checking a large file does not make all of
  // it resident.
  std::size_t checked = 0;
  for (const Ref& kid : *kids) {
    if (++checked % 512 == 0) reader.releasePages();
    const std::optional<PDFFileReader::Object> page = reader.object(kid.num);
    if (!page || page->data.ok() || dictValue(s, page->value, "Type").in(s) != "/Page")
      return notPlain(why, "a kid of the page tree root is no page");
    const std::optional<Ref> parent = refOf(dictValue(s, page->value, "Parent").in(s));
    if (!parent || parent->num != root->num)
      return notPlain(why, "a page's /Parent is not the root");
  }
  tree.rootEntries = std::move(*rootEntries);
  tree.kids = std::move(*kids);
  return tree;
}
