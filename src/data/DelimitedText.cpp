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
//
// A large text is read in parts on several threads (readInParts): each part
// packs its own records from its own start, so the invariant holds per part
// and the store's text has unused gaps between parts.

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "data/DelimitedParts.h"
#include "data/MyTabData.h"
#include "data/ParallelLoad.h"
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
constexpr std::size_t kPartsPerThread = 4;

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
      copyDown(dst, src, len, readEnd_ ? readEnd_ : store_.text.data() + store_.text.size());
    w_ += len;
    std::uint64_t rel = w_ - rowStart_;
    if (rel > RowStore::kMaxRowBytes) overflow_ = true;
    pushEnd(static_cast<std::uint32_t>(rel & RowStore::kMaxRowBytes));
    ++nextKept_;
  }

  void endLine() {
    if (header_) {
      finishHeader();
      return;
    }
    if (col_ != columns_) mismatch_ = true;
    for (; nextKept_ < keptCols_.size(); ++nextKept_)
      pushEnd(static_cast<std::uint32_t>((w_ - rowStart_) & RowStore::kMaxRowBytes));
    if (startsOut_)
      *startsOut_++ = rowStart_;
    else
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

  // Reads the text in parts on several threads when the parts can be
  // proven to start at the line starts the sequential read meets (see
  // DelimitedText.cpp's part reading); the table is then the same. False,
  // with the table and the text untouched, when they cannot: the caller
  // then reads the text in one pass.
  static bool readInParts(MyTabData& table, const std::shared_ptr<RowStore>& store, char sep,
                          std::size_t parts, std::size_t threads);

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
      // Their pages are faulted in on several cores now rather than one by
      // one as the records arrive (only storage not yet holding elements).
      auto& rs = table_.rows_;
      data_load::prefault(rs.data() + rs.size(), (rs.capacity() - rs.size()) * sizeof(RowMapping));
      auto& ends = store_.ends;
      data_load::prefault(ends.data() + ends.size(),
                          (ends.capacity() - ends.size()) * sizeof(std::uint32_t));
    }
  }

  void pushEnd(std::uint32_t end) {
    if (endsOut_)
      *endsOut_++ = end;
    else
      store_.ends.push_back(end);
  }

  // A part of the records after the header: the start of each record's
  // values goes to starts and its end offsets to ends (storage already
  // sized; the rows are made from them afterwards), the first having end offset
  // index firstEnd; values are packed from text[from]; no byte at or after
  // readEnd is read.
  void startPart(std::uint64_t* starts, std::uint32_t* ends, std::uint64_t firstEnd,
                 std::uint64_t from, const char* readEnd) {
    readEnd_ = readEnd;
    startsOut_ = starts;
    endsOut_ = ends;
    firstEnd_ = firstEnd;
    w_ = rowStart_ = from;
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
  std::uint64_t* startsOut_ = nullptr;  // parts: where the next record's start goes
  std::uint32_t* endsOut_ = nullptr;    // parts: where the next end offset goes
  const char* readEnd_ = nullptr;       // parts: the end of the part's bytes
};

namespace {

// One forward pass over text[0, len). A line ends at CR, CR LF or LF; when
// the text does not end with one, a CR is taken to follow it. Reader is
// DelimitedReader, or LineCounter for a pass that only finds the lines.
template <typename Reader>
class Tokenizer {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  Tokenizer(char* t, std::size_t len, char sep, bool validUTF8, Reader& reader)
      : t_(t), len_(len), end_(len), sep_(sep), valid_(validUTF8), reader_(reader) {}

  // Reads no byte at or after end (< len), where another part of the text
  // may be rewritten meanwhile. Only for a stretch whose fields are known
  // to end before it with no failed closing-quote search (a read of the
  // same bytes without the bound said so): the result is then the same.
  void boundScansAt(std::size_t end) { end_ = end; }

  // True once a closing-quote search ran to the end of the text in vain.
  bool searchFailed() const { return failed_; }

  // Reads the lines from n, a line start, to the end of the text, or up to
  // the first line start at or after stop. Returns where it stopped.
  std::size_t run(std::size_t n = 0, std::size_t stop = kNone) {
    const std::size_t total = len_ + (len_ == 0 || !isLineEnd(t_[len_ - 1]) ? 1 : 0);
#if defined(__SSE2__)
    vs_ = _mm_set1_epi8(sep_);
    vcr_ = _mm_set1_epi8(kCR);
    vlf_ = _mm_set1_epi8(kLF);
    vq_ = _mm_set1_epi8(kQuote);
#endif
    bool lineStart = true;
    while (n < total) {
      if (n >= stop && lineStart) break;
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
            n = afterField(e + 1, lineStart);
            continue;
          }
        }
        // A lone quote before the separator, or no closing quote at all:
        // a plain field that keeps its quote.
      } else if (c == sep_) {
        emit(n, 0, kAsIs);
        ++n;
        lineStart = false;
        continue;
      } else if (isLineEnd(c)) {
        emit(n, 0, kAsIs);
        n = afterField(n, lineStart);
        continue;
      }
      bool quote = false;
      std::size_t e = scanPlain(n, quote);
      emit(n, e - n, quote ? kCollapseQuotes : kAsIs);
      n = afterField(e, lineStart);
    }
    return n;
  }

 private:
  char at(std::size_t i) const { return i < len_ ? t_[i] : kCR; }

  // The field ended at i (a separator or a line end); where the next begins.
  // A CR ending a bounded stretch is not followed by its LF (the LF would
  // belong to the line), so the bound stands in for the text's end there.
  std::size_t afterField(std::size_t i, bool& lineStart) {
    char c = at(i);
    lineStart = !(c == sep_ && i < len_);
    if (!lineStart) return i + 1;
    reader_.endLine();
    return i + (c == kCR && i + 1 < end_ && t_[i + 1] == kLF ? 2 : 1);
  }

  // First separator or line end at or after i (len when none); sets quote
  // when a quote byte lies before it.
  std::size_t scanPlain(std::size_t i, bool& quote) const {
#if defined(__SSE2__)
    for (; i + 16 <= end_; i += 16) {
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
    for (; i < end_; ++i) {
      char c = t_[i];
      if (c == sep_ || isLineEnd(c)) return i;
      if (c == kQuote) quote = true;
    }
    return end_;
  }

  // The next quote at or after i (len when none); sets lineEnds when a CR
  // or LF lies before it.
  std::size_t scanQuote(std::size_t i, bool& lineEnds) const {
#if defined(__SSE2__)
    for (; i + 16 <= end_; i += 16) {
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
    for (; i < end_; ++i) {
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
  std::size_t end_;  // scans stop here (len_ unless bounded)
  char sep_;
  bool valid_;
  bool failed_ = false;
  Reader& reader_;
#if defined(__SSE2__)
  __m128i vs_, vcr_, vlf_, vq_;
#endif
};

}  // namespace

namespace {

// The reader of the first pass over a part: counts the lines, keeps nothing.
struct LineCounter {
  std::size_t lines = 0;
  void field(const char*, std::size_t, unsigned) {}
  void endLine() { ++lines; }
};

// Where a part starting near `from` is guessed to begin: after the first
// line end at or after from that follows an even number of quotes (quotes
// before `from`: quotesBefore). Only a guess: a quote pair is not always a
// quoted field under these rules. kNone when there is no such line end.
std::size_t guessLineStart(const char* t, std::size_t len, std::size_t from,
                           std::size_t quotesBefore) {
  bool odd = quotesBefore & 1;
  for (std::size_t i = from; i < len; ++i) {
    char c = t[i];
    if (c == kQuote) {
      odd = !odd;
    } else if (!odd && isLineEnd(c)) {
      std::size_t next = i + 1;
      if (c == kCR && next < len && t[next] == kLF) ++next;
      return next < len ? next : Tokenizer<LineCounter>::kNone;
    }
  }
  return Tokenizer<LineCounter>::kNone;
}

}  // namespace

// Reading in parts. The text is cut into parts at guessed line starts g[k]
// (after the header line). A first pass reads every part from its guess,
// changing nothing, up to the first line start at or after the next guess.
// A part that stops exactly at the next guess, with no failed closing-quote
// search, proves the guess: the sequential read, arriving at g[k] at a line
// start in the same state (nothing carries over a line start but the
// failed-search memo, which was never set), reads the part exactly as its
// pass did. Only when every guess is proven does the second pass run, each
// part packing its values in place from its own start, so parts never write
// where another reads; its scans are bounded at the part's end, which the
// first pass showed every field ends before. Any doubt: false, nothing done.
bool DelimitedReader::readInParts(MyTabData& table, const std::shared_ptr<RowStore>& shared,
                                  char sep, std::size_t parts, std::size_t threads) {
  RowStore& store = *shared;
  char* t = store.text.data();
  const std::size_t len = store.text.size();
  constexpr std::size_t kNone = Tokenizer<LineCounter>::kNone;

  // The header line.
  LineCounter headerLines;
  Tokenizer<LineCounter> header(t, len, sep, true, headerLines);
  const std::size_t bodyStart = header.run(0, 1);
  if (header.searchFailed() || bodyStart >= len || parts < 2) return false;

  // Guesses from the quote parity, counted in parallel over equal stretches.
  std::vector<std::size_t> nominal(parts + 1), quotes(parts, 0);
  for (std::size_t k = 0; k <= parts; ++k)
    nominal[k] = bodyStart + static_cast<std::size_t>(
                                 static_cast<unsigned __int128>(len - bodyStart) * k / parts);
  data_load::runParts(
      parts,
      [&](std::size_t k) {
        quotes[k] = countByte(t + nominal[k], nominal[k + 1] - nominal[k], kQuote);
      },
      threads);
  std::vector<std::size_t> start(parts + 1);
  start[0] = bodyStart;
  start[parts] = kNone;
  std::size_t before = countByte(t, bodyStart, kQuote);
  for (std::size_t k = 1; k < parts; ++k) {
    before += quotes[k - 1];
    start[k] = guessLineStart(t, len, nominal[k], before);
    if (start[k] == kNone || start[k] <= start[k - 1]) return false;
  }

  // First pass: read only.
  std::vector<std::size_t> lines(parts), stopped(parts);
  std::vector<char> failed(parts, 0);
  data_load::runParts(
      parts,
      [&](std::size_t k) {
        LineCounter counter;
        Tokenizer<LineCounter> tk(t, len, sep, true, counter);
        stopped[k] = tk.run(start[k], start[k + 1]);
        lines[k] = counter.lines;
        failed[k] = tk.searchFailed();
      },
      threads);
  for (std::size_t k = 0; k < parts; ++k) {
    if (failed[k]) return false;
    if (k + 1 < parts && stopped[k] != start[k + 1]) return false;
  }

  // Second pass: the header as in one pass, then the parts at once.
  const std::size_t firstRow = table.rows_.size();
  DelimitedReader head(table, shared, 0);
  Tokenizer<DelimitedReader>(t, len, sep, true, head).run(0, 1);
  const std::size_t kept = head.keptCols_.size();
  std::size_t rows = 0;
  for (std::size_t n : lines) rows += n;
  std::vector<std::uint64_t> starts(rows);
  // Room for the values of one more line: a text ending in the separator
  // (a CR or LF chosen as separator) leaves its last line unended, its
  // values delivered but no record made, in the last part.
  store.ends.reserve(rows * kept + kept);
  data_load::prefault(store.ends.data(), store.ends.capacity() * sizeof(std::uint32_t));
  store.ends.resize(rows * kept + kept);
  std::vector<char> mismatch(parts, 0), overflow(parts, 0);
  data_load::runParts(
      parts,
      [&](std::size_t k) {
        std::size_t firstLine = 0;
        for (std::size_t j = 0; j < k; ++j) firstLine += lines[j];
        DelimitedReader part(head);
        part.startPart(starts.data() + firstLine, store.ends.data() + firstLine * kept,
                       firstLine * kept, start[k], k + 1 < parts ? t + start[k + 1] : t + len);
        Tokenizer<DelimitedReader> tk(t, len, sep, true, part);
        if (k + 1 < parts) tk.boundScansAt(start[k + 1]);
        tk.run(start[k], start[k + 1]);
        mismatch[k] = part.mismatch_;
        overflow[k] = part.overflow_;
      },
      threads);
  // The rows, on one thread: each shares the store, and sharing it from
  // several threads at once would have them queue for its use count.
  auto& out = table.rows_;
  out.reserve(firstRow + rows);
  data_load::prefault(out.data() + out.size(), (out.capacity() - out.size()) * sizeof(RowMapping));
  const std::shared_ptr<const RowStore> viewed = shared;
  for (std::size_t i = 0; i < rows; ++i)
    out.push_back(RowStore::makeRow(viewed, starts[i], i * kept));
  store.ends.resize(rows * kept);
  for (std::size_t k = 0; k < parts; ++k) {
    head.mismatch_ = head.mismatch_ || mismatch[k];
    head.overflow_ = head.overflow_ || overflow[k];
  }
  head.finish(firstRow);
  return true;
}

char separatorForText(std::string_view text) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 9 || c == kCR) break;
    if (c == '\t' || c == ',' || c == ';') return c;
  }
  return '\t';
}

void MyTabData::setupWithString(std::string text) { setupWithText(std::move(text), false); }

bool setupWithStringInParts(MyTabData& table, std::string text, std::size_t parts,
                            std::size_t threads) {
  table.setNumColsMismatch(false);
  if (auto* nul = static_cast<char*>(std::memchr(text.data(), '\0', text.size())))
    text.resize(static_cast<std::size_t>(nul - text.data()));
  if (!isValidUTF8(text)) return false;
  auto shared = std::make_shared<RowStore>();
  shared->text = std::move(text);
  char sep = table.separator().empty() ? '\0' : table.separator()[0];
  return DelimitedReader::readInParts(table, shared, sep, parts, threads);
}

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
  if (valid) {
    // More parts than threads: a thread slowed by a busy machine takes fewer.
    const std::size_t threads = data_load::threadsFor(store.text.size());
    if (threads > 1 &&
        DelimitedReader::readInParts(*this, shared, sep, threads * kPartsPerThread, threads))
      return;
  }
  std::size_t firstRow = rows_.size();
  DelimitedReader reader(*this, std::move(shared),
                         estimateLines(store.text.data(), store.text.size()));
  Tokenizer<DelimitedReader>(store.text.data(), store.text.size(), sep, valid, reader).run();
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
  // stringWithContentsOfFile, with the reading and the UTF-8 check of a
  // large file spread over cores; text that is not plain UTF-8 is decoded by
  // the same helper.
  std::string text;
  TextEncoding encoding = TextEncoding::UTF8;
  bool read = data_load::readFileInParallel(path, text);
  if (read && requestedEncoding_) {
    // The user's encoding, not the guess; a byte order mark of that
    // encoding is not text.
    encoding = *requestedEncoding_;
    std::string_view v(text);
    if ((encoding == TextEncoding::UTF8 && v.starts_with("\xEF\xBB\xBF")))
      v.remove_prefix(3);
    else if ((encoding == TextEncoding::UTF16LE && v.starts_with("\xFF\xFE")) ||
             (encoding == TextEncoding::UTF16BE && v.starts_with("\xFE\xFF")))
      v.remove_prefix(2);
    auto decoded = stringWithBytes(v, encoding);
    read = decoded.has_value();
    if (!read) MyLog("setupWithTextFile: %@ is not %@ text", path, encodingName(encoding));
    text = read ? std::move(*decoded) : std::string();
  } else if (read) {
    std::string_view v(text);
    const bool marked =
        v.starts_with("\xEF\xBB\xBF") || v.starts_with("\xFF\xFE") || v.starts_with("\xFE\xFF");
    if (marked || !data_load::isValidUTF8InParallel(v)) {
      auto decoded = stringWithFileBytes(std::move(text), &encoding);
      read = decoded.has_value();
      text = read ? std::move(*decoded) : std::string();
    }
  }
  if (!read) {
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
