// Delimited text: choosing the separator, splitting text into lines and
// fields, and building records from lines (text) or from workbook rows.
//
// Memory: the text buffer handed to setupWithString becomes the table's value
// store. The tokenizer reads it front to back and the record builder writes
// each kept value back into the same buffer, packed at a write cursor that
// never passes the read position (a value is never longer than its source
// bytes: quotes, separators, doubled quotes and CR LF pairs only shrink). So a
// file costs its bytes once, plus four bytes per value and one RowMapping per
// record.
//
// Line ends: the rules read CR LF and LF as CR. The tokenizer does that as it
// goes instead of rewriting the text first: a line ends at CR, CR LF or LF,
// and a quoted value holding line breaks gets CR for each when it is copied.
//
// Invariant: every byte the tokenizer still has to read lies after the field
// it is on; only DelimitedReader::field writes into the buffer, and only below
// the start of that field's source bytes.

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "data/MyTabData.h"
#include "scripting/Scripting.h"
#include "support/Log.h"
#include "support/Strings.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr char kCR = '\r';
constexpr char kLF = '\n';
constexpr char kQuote = '"';

inline bool isLineEnd(char c) { return c == kCR || c == kLF; }

// Replaces CR LF by CR and every other LF by CR, in place; the new length.
std::size_t normalizeLineEnds(char* t, std::size_t len) {
  auto* lf = static_cast<char*>(std::memchr(t, kLF, len));
  if (!lf) return len;
  std::size_t r = static_cast<std::size_t>(lf - t);
  std::size_t w = r;
  char prev = r > 0 ? t[r - 1] : 0;  // the source byte before the LF at r
  for (;;) {
    if (prev != kCR) t[w++] = kCR;
    prev = kLF;
    std::size_t seg = r + 1;
    auto* next = seg < len ? static_cast<char*>(std::memchr(t + seg, kLF, len - seg)) : nullptr;
    std::size_t segEnd = next ? static_cast<std::size_t>(next - t) : len;
    if (segEnd > seg) {
      prev = t[segEnd - 1];
      if (w != seg) std::memmove(t + w, t + seg, segEnd - seg);
      w += segEnd - seg;
    }
    if (!next) break;
    r = segEnd;
  }
  return w;
}

std::size_t countByte(const char* t, std::size_t len, char c) {
  std::size_t n = 0, i = 0;
#if defined(__SSE2__)
  const __m128i v = _mm_set1_epi8(c);
  for (; i + 16 <= len; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    n += static_cast<std::size_t>(__builtin_popcount(_mm_movemask_epi8(_mm_cmpeq_epi8(x, v))));
  }
#endif
  for (; i < len; ++i) n += t[i] == c;
  return n;
}

// Lines to expect, from the line ends of the first megabyte; only a hint
// for reserving (a wrong guess costs a reallocation, nothing else).
std::size_t estimateLines(const char* t, std::size_t len) {
  std::size_t sample = std::min<std::size_t>(len, 1 << 20);
  std::size_t ends = countByte(t, sample, kLF);
  if (ends == 0) ends = countByte(t, sample, kCR);
  if (sample == 0) return 1;
  return static_cast<std::size_t>(static_cast<double>(ends) * 1.05 *
                                  (static_cast<double>(len) / static_cast<double>(sample))) +
         16;
}

// What a field's source bytes need before they are its value.
enum FieldNeeds : unsigned {
  kAsIs = 0,
  kCollapseQuotes = 1,  // every doubled quote becomes one quote
  kLineEnds = 2,        // CR LF and LF become CR
};

// The value of [src, src + len) with the changes of `needs`, written to dst
// (dst <= src; the ranges may overlap). Returns the value's length.
std::size_t transformField(char* dst, const char* src, std::size_t len, unsigned needs) {
  char* out = dst;
  if (needs == kCollapseQuotes) {
    // Copy the runs between quotes whole.
    std::size_t i = 0;
    while (i < len) {
      auto* q = static_cast<const char*>(std::memchr(src + i, kQuote, len - i));
      std::size_t k = q ? static_cast<std::size_t>(q - (src + i)) + 1 : len - i;
      if (out != src + i) std::memmove(out, src + i, k);
      out += k;
      i += k;
      if (q && i < len && src[i] == kQuote) ++i;
    }
    return static_cast<std::size_t>(out - dst);
  }
  for (std::size_t i = 0; i < len;) {
    char c = src[i];
    if (c == kQuote && (needs & kCollapseQuotes) && i + 1 < len && src[i + 1] == kQuote) {
      *out++ = kQuote;
      i += 2;
    } else if (c == kCR && (needs & kLineEnds) && i + 1 < len && src[i + 1] == kLF) {
      *out++ = kCR;
      i += 2;
    } else if (c == kLF && (needs & kLineEnds)) {
      *out++ = kCR;
      ++i;
    } else {
      *out++ = c;
      ++i;
    }
  }
  return static_cast<std::size_t>(out - dst);
}

// Copies len bytes from src down to dst (dst < src). When the gap is at
// least 16 and 16-byte blocks stay inside the buffer, copies whole blocks:
// a block may write past dst + len, but only below src, over bytes already
// read.
inline void copyDown(char* dst, const char* src, std::size_t len, const char* bufferEnd) {
#if defined(__SSE2__)
  if (src - dst >= 16 &&
      static_cast<std::size_t>(bufferEnd - src) >= ((len + 15) & ~std::size_t(15))) {
    for (std::size_t i = 0; i < len; i += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
    return;
  }
#endif
  std::memmove(dst, src, len);
}

// Header names lose spaces (U+0020) at both ends, then every CR and LF.
std::string cleanHeaderName(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != kCR && c != kLF) out += c;
  return out;
}

}  // namespace

// Builds records the way setupWithLines1 describes, from fields delivered in
// order. A field's source bytes lie in the store's text, after everything
// delivered before (the tokenizer's buffer, or the packed lines).
class DelimitedReader {
 public:
  DelimitedReader(MyTabData& table, std::shared_ptr<RowStore> store, std::size_t expectedLines)
      : table_(table), store_(*store), shared_(std::move(store)), expectedLines_(expectedLines) {}

  // One field of the current line. Inlined into the tokenizer's loop: it
  // runs once per value.
  __attribute__((always_inline)) void field(const char* src, std::size_t len, unsigned needs) {
    if (__builtin_expect(header_, false)) {
      headerField(src, len, needs);
      return;
    }
    std::size_t col = col_++;
    if (col >= columns_) return;  // beyond the header: cut
    if (!allKept_) {
      if (nextKept_ >= keptCols_.size() || col != keptCols_[nextKept_]) return;
    }
    char* dst = store_.text.data() + w_;
    if (needs != kAsIs)
      len = transformField(dst, src, len, needs);
    else if (dst != src && len)
      copyDown(dst, src, len, store_.text.data() + store_.text.size());
    w_ += len;
    std::uint64_t rel = w_ - rowStart_;
    if (rel > RowStore::kMaxRowBytes) overflow_ = true;
    store_.ends.push_back(static_cast<std::uint32_t>(rel & RowStore::kMaxRowBytes));
    ++nextKept_;
  }

  void endLine() {
    if (header_) {
      finishHeader();
      return;
    }
    if (col_ != columns_) mismatch_ = true;
    for (; nextKept_ < keptCols_.size(); ++nextKept_)
      store_.ends.push_back(static_cast<std::uint32_t>((w_ - rowStart_) & RowStore::kMaxRowBytes));
    table_.rows_.push_back(RowStore::makeRow(shared_, rowStart_, firstEnd_));
    firstEnd_ += keptCols_.size();
    rowStart_ = w_;
    col_ = 0;
    nextKept_ = 0;
  }

  void headerField(const char* src, std::size_t len, unsigned needs) {
    std::string raw(src, len);
    raw.resize(transformField(raw.data(), raw.data(), raw.size(), needs));
    std::string name = cleanHeaderName(raw);
    if (!name.empty()) {
      headerNames_.push_back(std::move(name));
      headerCols_.push_back(col_);
    }
    ++col_;
  }

  // Called once after the last line.
  void finish(std::size_t firstRow) {
    if (header_) return;  // nothing was read
    if (mismatch_) table_.numColsMismatch_ = true;
    if (overflow_) {
      MyLog("setupWithLines1: a record holds more than %lld bytes; no records read",
            static_cast<long long>(RowStore::kMaxRowBytes));
      table_.rows_.resize(firstRow);
      store_.text.clear();
      store_.text.shrink_to_fit();
      store_.ends.clear();
      store_.ends.shrink_to_fit();
    }
  }

 private:
  void finishHeader() {
    header_ = false;
    columns_ = col_;
    col_ = 0;
    // A later column of the same name wins: each name reads its last column.
    // One hash pass gives every name its group; the rest is array work, so a
    // header of millions of names stays a matter of seconds.
    const std::size_t count = headerNames_.size();
    std::vector<std::size_t> groupOf(count), lastOfGroup;
    {
      std::unordered_map<std::string_view, std::size_t> groups;
      groups.reserve(count);
      for (std::size_t i = 0; i < count; ++i) {
        auto [it, fresh] = groups.try_emplace(headerNames_[i], lastOfGroup.size());
        if (fresh) lastOfGroup.push_back(i);
        lastOfGroup[it->second] = i;
        groupOf[i] = it->second;
      }
    }
    std::vector<std::uint32_t> slotOfHeader(count, 0);
    for (std::size_t i = 0; i < count; ++i)
      if (lastOfGroup[groupOf[i]] == i) {
        slotOfHeader[i] = static_cast<std::uint32_t>(keptCols_.size());
        keptCols_.push_back(headerCols_[i]);
      }
    // Distinct names in first-occurrence order, each with its slot.
    std::vector<std::string> names;
    std::vector<std::uint32_t> slots;
    names.reserve(lastOfGroup.size());
    slots.reserve(lastOfGroup.size());
    for (std::size_t i = 0; i < count; ++i)
      if (groupOf[i] == names.size()) {  // groups are numbered by first occurrence
        names.push_back(headerNames_[i]);
        slots.push_back(slotOfHeader[lastOfGroup[groupOf[i]]]);
      }
    store_.setNames(std::move(names), std::move(slots));
    allKept_ = keptCols_.size() == columns_;
    table_.keys_ = std::move(headerNames_);
    headerNames_ = {};
    headerCols_ = {};
    // The header's bytes are no longer needed: records are packed from the
    // buffer's start.
    w_ = 0;
    rowStart_ = 0;
    if (expectedLines_ > 1) {
      // The guess comes from the first megabyte and may be far off (a file
      // of empty lines then one huge one): never reserve more than the
      // text's own size; rows beyond it grow the lists as usual.
      std::size_t perRow = sizeof(RowMapping) + keptCols_.size() * sizeof(std::uint32_t);
      std::size_t rows = std::min(expectedLines_ - 1, store_.text.size() / perRow + 16);
      table_.rows_.reserve(table_.rows_.size() + rows);
      store_.ends.reserve(rows * keptCols_.size());
    }
  }

  MyTabData& table_;
  RowStore& store_;                               // the store being filled
  const std::shared_ptr<const RowStore> shared_;  // the same store, as the rows hold it
  std::size_t expectedLines_;
  bool header_ = true;
  std::size_t col_ = 0;
  std::size_t columns_ = 0;
  std::vector<std::string> headerNames_;  // non-empty cleaned names
  std::vector<std::size_t> headerCols_;   // their columns
  std::vector<std::size_t> keptCols_;     // column of each slot, ascending
  std::size_t nextKept_ = 0;
  std::uint64_t w_ = 0;
  std::uint64_t rowStart_ = 0;
  std::uint64_t firstEnd_ = 0;
  bool allKept_ = false;  // every column is a slot (distinct, non-empty names)
  bool mismatch_ = false;
  bool overflow_ = false;
};

namespace {

// One forward pass over text[0, len). A line ends at CR, CR LF or LF; when
// the text does not end with one, a CR is taken to follow it.
class Tokenizer {
 public:
  Tokenizer(char* t, std::size_t len, char sep, bool validUTF8, DelimitedReader& reader)
      : t_(t), len_(len), sep_(sep), valid_(validUTF8), reader_(reader) {}

  void run() {
    const std::size_t total = len_ + (len_ == 0 || !isLineEnd(t_[len_ - 1]) ? 1 : 0);
#if defined(__SSE2__)
    vs_ = _mm_set1_epi8(sep_);
    vcr_ = _mm_set1_epi8(kCR);
    vlf_ = _mm_set1_epi8(kLF);
    vq_ = _mm_set1_epi8(kQuote);
#endif
    std::size_t n = 0;
    while (n < total) {
      char c = at(n);
      if (c == kQuote) {
        char next = at(n + 1);  // n + 1 < total: the text ends with a line end
        if (next != sep_ && !isLineEnd(next)) {
          bool inner = false, lineEnds = false;
          std::size_t e = closingQuote(n, inner, lineEnds);
          if (e != kNone) {
            std::size_t b = n + 1;
            unsigned needs = (inner ? kCollapseQuotes : kAsIs) | (lineEnds ? kLineEnds : kAsIs);
            emit(b, e - b, needs);
            n = afterField(e + 1);
            continue;
          }
        }
        // A lone quote before the separator, or no closing quote at all:
        // a plain field that keeps its quote.
      } else if (c == sep_) {
        emit(n, 0, kAsIs);
        ++n;
        continue;
      } else if (isLineEnd(c)) {
        emit(n, 0, kAsIs);
        n = afterField(n);
        continue;
      }
      bool quote = false;
      std::size_t e = scanPlain(n, quote);
      emit(n, e - n, quote ? kCollapseQuotes : kAsIs);
      n = afterField(e);
    }
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  char at(std::size_t i) const { return i < len_ ? t_[i] : kCR; }

  // The field ended at i (a separator or a line end); where the next begins.
  std::size_t afterField(std::size_t i) {
    char c = at(i);
    if (c == sep_ && i < len_) return i + 1;
    reader_.endLine();
    return i + (c == kCR && i + 1 < len_ && t_[i + 1] == kLF ? 2 : 1);
  }

  // First separator or line end at or after i (len when none); sets quote
  // when a quote byte lies before it.
  std::size_t scanPlain(std::size_t i, bool& quote) const {
#if defined(__SSE2__)
    for (; i + 16 <= len_; i += 16) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t_ + i));
      unsigned stop = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(x, vs_), _mm_cmpeq_epi8(x, vcr_)), _mm_cmpeq_epi8(x, vlf_))));
      unsigned q = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, vq_)));
      if (stop) {
        unsigned bit = static_cast<unsigned>(__builtin_ctz(stop));
        if (q & ((1u << bit) - 1)) quote = true;
        return i + bit;
      }
      if (q) quote = true;
    }
#endif
    for (; i < len_; ++i) {
      char c = t_[i];
      if (c == sep_ || isLineEnd(c)) return i;
      if (c == kQuote) quote = true;
    }
    return len_;
  }

  // The next quote at or after i (len when none); sets lineEnds when a CR
  // or LF lies before it.
  std::size_t scanQuote(std::size_t i, bool& lineEnds) const {
#if defined(__SSE2__)
    for (; i + 16 <= len_; i += 16) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t_ + i));
      unsigned q = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, vq_)));
      unsigned le = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, vcr_), _mm_cmpeq_epi8(x, vlf_))));
      if (q) {
        unsigned bit = static_cast<unsigned>(__builtin_ctz(q));
        if (le & ((1u << bit) - 1)) lineEnds = true;
        return i + bit;
      }
      if (le) lineEnds = true;
    }
#endif
    for (; i < len_; ++i) {
      char c = t_[i];
      if (c == kQuote) return i;
      if (isLineEnd(c)) lineEnds = true;
    }
    return len_;
  }

  // The closing quote of the quoted field opened at n: the first quote after
  // it that is followed by the separator or a line end and is not the second
  // quote of a doubled pair (pairs counted from the opening quote). The
  // search runs on through later lines. kNone when there is none.
  //
  // Once a search has failed, every later search can only succeed inside
  // the run of quotes it starts on: past the first quote that follows a
  // non-quote byte both searches walk the same pairs, and the earlier one
  // found nothing. That keeps many unclosed quotes linear, not quadratic.
  std::size_t closingQuote(std::size_t n, bool& inner, bool& lineEnds) {
    std::size_t i = n + 1;
    if (failed_) {
      while (i < len_ && t_[i] == kQuote) {
        char next = at(i + 1);
        if (next == kQuote) {
          inner = true;
          i += 2;
          continue;
        }
        if (next == sep_ || isLineEnd(next)) return i;
        return kNone;
      }
      return kNone;
    }
    for (;;) {
      std::size_t p = scanQuote(i, lineEnds);
      if (p >= len_) {
        failed_ = true;
        return kNone;
      }
      char next = at(p + 1);
      if (next == kQuote) {
        inner = true;
        i = p + 2;
        continue;
      }
      if (next == sep_ || isLineEnd(next)) return p;
      inner = true;
      i = p + 1;
    }
  }

  void emit(std::size_t start, std::size_t len, unsigned needs) {
    if (!valid_ && len && !isValidUTF8(std::string_view(t_ + start, len))) len = 0;
    reader_.field(t_ + start, len, needs);
  }

  char* t_;
  std::size_t len_;
  char sep_;
  bool valid_;
  bool failed_ = false;
  DelimitedReader& reader_;
#if defined(__SSE2__)
  __m128i vs_, vcr_, vlf_, vq_;
#endif
};

}  // namespace

char separatorForText(std::string_view text) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 9 || c == kCR) break;
    if (c == '\t' || c == ',' || c == ';') return c;
  }
  return '\t';
}

void MyTabData::setupWithString(std::string text) { setupWithText(std::move(text), false); }

void MyTabData::setupWithText(std::string&& text, bool knownValidUTF8) {
  numColsMismatch_ = false;
  // Text after a NUL is not read; the partial line before it is kept.
  if (auto* nul = static_cast<char*>(std::memchr(text.data(), '\0', text.size())))
    text.resize(static_cast<std::size_t>(nul - text.data()));
  bool valid = knownValidUTF8 || isValidUTF8(text);
  auto shared = std::make_shared<RowStore>();
  RowStore& store = *shared;
  store.text = std::move(text);
  char sep = separator_.empty() ? '\0' : separator_[0];
  std::size_t firstRow = rows_.size();
  DelimitedReader reader(*this, std::move(shared),
                         estimateLines(store.text.data(), store.text.size()));
  Tokenizer(store.text.data(), store.text.size(), sep, valid, reader).run();
  reader.finish(firstRow);
}

void MyTabData::setupWithLines1(const std::vector<std::vector<std::string>>& lines) {
  if (lines.empty()) return;
  auto shared = std::make_shared<RowStore>();
  RowStore& store = *shared;
  std::size_t total = 0;
  for (const auto& line : lines)
    for (const auto& f : line) total += f.size();
  store.text.reserve(total);
  for (const auto& line : lines)
    for (const auto& f : line) store.text += f;
  std::size_t firstRow = rows_.size();
  DelimitedReader reader(*this, std::move(shared), lines.size());
  std::size_t pos = 0;
  for (const auto& line : lines) {
    for (const auto& f : line) {
      reader.field(store.text.data() + pos, f.size(), kAsIs);
      pos += f.size();
    }
    reader.endLine();
  }
  reader.finish(firstRow);
}

void MyTabData::setupWithTextFile(const std::string& path) {
  // Only regular files: a FIFO would block the read for ever, a device such
  // as /dev/zero never ends.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    MyLog("setupWithTextFile: %@ is not a regular file", path);
    return;
  }
  std::string text;
  TextEncoding encoding = TextEncoding::UTF8;
  if (!stringWithContentsOfFile(path, text, &encoding)) {
    MyLog("setupWithTextFile: cannot read %@", path);
    return;
  }
  encoding_ = encoding;
  separator_ = std::string(1, separatorForText(text));
  // The reader hands out valid UTF-8 only.
  setupWithText(std::move(text), true);
}

void MyTabData::setupWithStrings(std::vector<std::vector<std::string>> rows) {
  if (!rows.empty())
    for (auto& f : rows.front()) f = stringByRemovingLineBreaks(f);
  setupWithStrings1(rows);
}

namespace {

// Rows of strings as the workbook builder reads them.
struct VectorRows {
  const std::vector<std::vector<std::string>>& rows;
  std::size_t size() const { return rows.size(); }
  std::size_t width(std::size_t r) const { return rows[r].size(); }
  std::string_view at(std::size_t r, std::size_t j) const { return rows[r][j]; }
};

// A script's rows, read in place (no string per cell); the header row as
// given separately (cleaned).
struct ScriptRows {
  const scripting::ScriptList& list;
  const std::vector<std::string>& header;
  std::size_t size() const { return list.count(); }
  std::size_t width(std::size_t r) const {
    if (r == 0) return header.size();
    return list.isList(r) ? list.countOf(r) : 1;
  }
  std::string_view at(std::size_t r, std::size_t j) const {
    if (r == 0) return header[j];
    return list.isList(r) ? list.textOf(r, j) : list.text(r);
  }
};

// setupWithStrings1 over any rows: keys from the header row, one row
// mapping per later row with its own fields only.
template <typename Rows>
void buildFromRows(const Rows& rows, std::vector<RowMapping>& out, std::vector<std::string>& keys) {
  if (rows.size() == 0) return;
  // Distinct names in first-occurrence order; slots are header columns
  // that carry a name, in column order. A row takes, for each name, the
  // last of its own fields under that name.
  std::vector<std::size_t> namedCols;
  for (std::size_t j = 0; j < rows.width(0); ++j)
    if (!rows.at(0, j).empty()) namedCols.push_back(j);
  std::vector<std::string> names;
  std::unordered_map<std::string, std::size_t> nameIndex;
  std::vector<std::vector<std::uint32_t>> slotsOfName;
  for (std::uint32_t s = 0; s < namedCols.size(); ++s) {
    std::string n(rows.at(0, namedCols[s]));
    auto [it, fresh] = nameIndex.emplace(n, names.size());
    if (fresh) {
      names.push_back(n);
      slotsOfName.emplace_back();
    }
    slotsOfName[it->second].push_back(s);
  }
  // Every name reads its own slot: the slot of its first column. A row's
  // value for it is its last present column of that name, so duplicates are
  // resolved per row while filling.
  auto filled = std::make_shared<RowStore>();
  RowStore& store = *filled;
  const std::shared_ptr<const RowStore> shared = std::move(filled);
  std::vector<std::uint32_t> slotOfName(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) slotOfName[i] = static_cast<std::uint32_t>(i);
  std::uint32_t slotCount = static_cast<std::uint32_t>(names.size());
  out.reserve(out.size() + rows.size() - 1);
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const std::size_t width = rows.width(r);
    std::uint64_t start = store.text.size();
    std::uint64_t firstEnd = store.ends.size();
    for (std::uint32_t i = 0; i < slotCount; ++i) {
      bool present = false;
      std::string_view value;
      for (std::uint32_t s : slotsOfName[i])
        if (namedCols[s] < width) {
          value = rows.at(r, namedCols[s]);
          present = true;
        }
      store.text += value;
      std::uint64_t rel = store.text.size() - start;
      if (rel > RowStore::kMaxRowBytes) {
        MyLog("setupWithStrings1: a record holds more than %lld bytes; it is left out",
              static_cast<long long>(RowStore::kMaxRowBytes));
        store.text.resize(start);
        store.ends.resize(firstEnd);
        goto nextRow;
      }
      store.ends.push_back(static_cast<std::uint32_t>(rel) | (present ? 0 : RowStore::kAbsent));
    }
    out.push_back(RowStore::makeRow(shared, start, firstEnd));
  nextRow:;
  }
  store.setNames(std::move(names), std::move(slotOfName));
  keys.clear();
  for (std::size_t j = 0; j < rows.width(0); ++j)
    if (!rows.at(0, j).empty()) keys.emplace_back(rows.at(0, j));
}

}  // namespace

void MyTabData::setupWithStrings1(const std::vector<std::vector<std::string>>& rows) {
  buildFromRows(VectorRows{rows}, rows_, keys_);
}

void MyTabData::setupWithScriptRows(const scripting::ScriptList& rows) {
  if (rows.count() == 0) return;
  std::vector<std::string> header;
  if (rows.isList(0)) {
    for (std::size_t j = 0; j < rows.countOf(0); ++j)
      header.push_back(stringByRemovingLineBreaks(std::string(rows.textOf(0, j))));
  } else {
    header.push_back(stringByRemovingLineBreaks(std::string(rows.text(0))));
  }
  buildFromRows(ScriptRows{rows, header}, rows_, keys_);
}

std::optional<std::string> stringWithQuotedStrings(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string t = *text;
  t.resize(normalizeLineEnds(t.data(), t.size()));
  if (t.empty() || t.back() != kCR) t += kCR;
  auto split = [](std::string_view s, char c) {
    std::vector<std::string_view> parts;
    std::size_t b = 0;
    for (;;) {
      std::size_t e = s.find(c, b);
      parts.push_back(s.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
      if (e == std::string_view::npos) break;
      b = e + 1;
    }
    return parts;
  };
  std::vector<std::string_view> lines = split(t, kCR);
  std::string out(lines.front());
  std::size_t columns = split(lines.front(), '\t').size();
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.empty()) continue;
    auto fields = split(line, '\t');
    if (fields.size() != columns) return std::nullopt;
    out += kCR;
    if (line.find(kQuote) == std::string_view::npos) {
      out += line;
      continue;
    }
    for (std::size_t k = 0; k < fields.size(); ++k) {
      if (k) out += '\t';
      if (fields[k].find(kQuote) == std::string_view::npos) {
        out += fields[k];
        continue;
      }
      out += kQuote;
      for (char c : fields[k]) {
        out += c;
        if (c == kQuote) out += kQuote;
      }
      out += kQuote;
    }
  }
  return out;
}
