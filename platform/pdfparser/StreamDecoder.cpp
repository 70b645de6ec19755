/*
 * Decodes the stored bytes of a PDF stream by running its filters in order, under a limit on the
 * output size. decodeFilters drives the work: it returns image data and chains it cannot fully
 * decode as they were stored, and otherwise feeds each filter's output to the next, undoing the
 * predictor after Flate and LZW. The size-limited decoders report success, damage or excess size
 * separately, while their public wrappers fold this into a bool. The only state kept between calls
 * is a pair of zlib states per thread, so different threads can decode at the same time.
 */
#include "pdfparser/StreamDecoder.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace pdfparser {

namespace {

enum class Filter { Flate, Lzw, Ascii85, AsciiHex, RunLength, Dct, Jpx, Other };

// Accepts the full filter names and the short forms; the comparison is case-sensitive. Names
// without a decoder become Other, which makes decodeFilters keep the whole stream as stored.
Filter filterKind(const std::string& name) {
  if (name == "FlateDecode" || name == "Fl") return Filter::Flate;
  if (name == "LZWDecode" || name == "LZW") return Filter::Lzw;
  if (name == "ASCII85Decode" || name == "A85") return Filter::Ascii85;
  if (name == "ASCIIHexDecode" || name == "AHx") return Filter::AsciiHex;
  if (name == "RunLengthDecode" || name == "RL") return Filter::RunLength;
  if (name == "DCTDecode" || name == "DCT") return Filter::Dct;
  if (name == "JPXDecode") return Filter::Jpx;
  return Filter::Other;
}

bool isPdfWhite(unsigned char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0;
}

}  // namespace

namespace {

// One inflate state per thread, reset between streams.
struct Inflater {
  // Zeroed on purpose: null allocator fields make inflateInit use zlib's default allocator.
  z_stream zs{};
  // Set only after inflateInit succeeds, so the destructor does not end a state that was never set
  // up.
  bool ready = false;
  ~Inflater() {
    if (ready) inflateEnd(&zs);
  }
};

}  // namespace

namespace {

// What one filter made of its input.
enum class Decoded { kOk, kDamaged, kTooLarge };

// Swapping with a fresh string gives the memory back at once; clear() would usually keep the
// capacity, which may be near the limit by now.
Decoded tooLarge(std::string* out) {
  std::string().swap(*out);
  return Decoded::kTooLarge;
}

// `in` and `out` must be different strings, because `out` is cleared before the input is read. The
// other decoders here do the same.
Decoded flate(const std::string& in, std::string* out, size_t limit) {
  out->clear();
  thread_local Inflater inf;
  if (!inf.ready) {
    if (inflateInit(&inf.zs) != Z_OK) return Decoded::kDamaged;
    inf.ready = true;
  } else if (inflateReset(&inf.zs) != Z_OK) {
    return Decoded::kDamaged;
  }
  z_stream& zs = inf.zs;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  // The buffer grows by doubling up to one byte past the limit: reaching
  // that byte is what refuses the data.
  size_t guess = in.size() < 1024 ? 4096 : in.size() * 4;
  // A 1000-byte input starts with 4096 bytes of room, a 10000-byte input with 40000.
  out->resize(std::min(guess, limit + 1));
  size_t used = 0;
  int rc = Z_OK;
  while (true) {
    // A buffer already at limit + 1 and full has returned through the check below, so growing here
    // adds at least one byte and inflate has room on each pass.
    if (used == out->size()) out->resize(std::min(out->size() * 2, limit + 1));
    // Set again on each pass, since resize may have moved the buffer.
    zs.next_out = reinterpret_cast<Bytef*>(out->data() + used);
    zs.avail_out = static_cast<uInt>(out->size() - used);
    rc = inflate(&zs, Z_NO_FLUSH);
    used = out->size() - zs.avail_out;
    if (used > limit) return tooLarge(out);
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;  // input breaks off
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;        // damaged data
  }
  // Cuts off the part of the buffer that inflate did not fill.
  out->resize(used);
  // Data that breaks off or goes bad part way keeps what came before, as
  // viewers show it; data with nothing decodable fails.
  return rc == Z_STREAM_END || used > 0 ? Decoded::kOk : Decoded::kDamaged;
}

}  // namespace

// False stands for damage as well as for too much output. Predictors are not undone here; that is
// left to applyPredictor.
bool flateDecode(const std::string& in, std::string* out) {
  return flate(in, out, kMaxDecodedStreamBytes) == Decoded::kOk;
}

// Inflates into a scratch buffer that is overwritten on each pass, so memory use stays small
// however much the data expands. It is stricter than flate(): true requires the end of the zlib
// stream, and data cut short gives false even if much of it decoded. `tooLarge` tells excess size
// from damage.
bool flateIsWhole(const std::string& in, size_t limit, bool* tooLarge) {
  if (tooLarge) *tooLarge = false;
  thread_local Inflater inf;
  if (!inf.ready) {
    if (inflateInit(&inf.zs) != Z_OK) return false;
    inf.ready = true;
  } else if (inflateReset(&inf.zs) != Z_OK) {
    return false;
  }
  z_stream& zs = inf.zs;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  unsigned char scratch[16384];
  int rc = Z_OK;
  // Input that breaks off ends the loop: with nothing left to read, inflate answers Z_BUF_ERROR
  // and the condition fails.
  do {
    zs.next_out = scratch;
    zs.avail_out = sizeof scratch;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (zs.total_out > limit) {
      if (tooLarge) *tooLarge = true;
      return false;
    }
  } while (rc == Z_OK || (rc == Z_BUF_ERROR && zs.avail_in > 0 && zs.avail_out == 0));
  return rc == Z_STREAM_END;
}

namespace {

// Reads codes of 9 to 12 bits, highest bit first, and rebuilds the table as it goes. Codes 0 to
// 255 stand for single bytes, 256 clears the table and 257 ends the data. The codes 256, 65, 258,
// 257 give "AAA": 65 is "A", and 258 is not in the table yet, so it becomes "A" plus its own first
// byte.
Decoded lzw(const std::string& in, int earlyChange, std::string* out, size_t limit) {
  out->clear();
  std::vector<std::string> table;
  auto reset = [&] {
    // Slots 256 and 257 are placeholders, so that the first learned string gets code 258.
    table.assign(258, std::string());
    for (int i = 0; i < 256; ++i) table[i] = std::string(1, static_cast<char>(i));
  };
  reset();
  int codeLen = 9;
  uint32_t buffer = 0;
  int bits = 0;
  std::string prev;
  bool havePrev = false;
  for (unsigned char c : in) {
    // Fewer than 12 bits are pending here, so at most 19 are live after the shift. Older bits fall
    // off the top or are masked out below.
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= codeLen) {
      int code = static_cast<int>((buffer >> (bits - codeLen)) & ((1u << codeLen) - 1));
      bits -= codeLen;
      if (code == 256) {
        reset();
        codeLen = 9;
        havePrev = false;
        continue;
      }
      if (code == 257) return Decoded::kOk;
      std::string entry;
      if (code < static_cast<int>(table.size())) {
        entry = table[code];
        // The first code after a clear adds no entry, as there is no previous string to extend.
        if (havePrev) table.push_back(prev + entry[0]);
      } else if (havePrev && code == static_cast<int>(table.size())) {
        // The code names the entry this very step creates, which happens when a string repeats at
        // once; it must then begin and end with the first byte of the previous string.
        entry = prev + prev[0];
        table.push_back(entry);
      } else {
        // A code beyond the table means damage; what was decoded before it is kept, and only an
        // empty result fails.
        return out->empty() ? Decoded::kDamaged : Decoded::kOk;
      }
      if (out->size() + entry.size() > limit) return tooLarge(out);
      out->append(entry);
      prev = std::move(entry);
      havePrev = true;
      // With earlyChange 1 the width grows one code sooner: codes become 10 bits wide at 511 table
      // entries rather than 512.
      size_t next = table.size() + static_cast<size_t>(earlyChange);
      if (next >= 4096)
        codeLen = 12;
      else if (next >= 2048)
        codeLen = 12;
      else if (next >= 1024)
        codeLen = 11;
      else if (next >= 512)
        codeLen = 10;
      if (table.size() >= 4096) table.resize(4096);  // the table is full: keep it
    }
  }
  return Decoded::kOk;
}

}  // namespace

bool lzwDecode(const std::string& in, int earlyChange, std::string* out) {
  return lzw(in, earlyChange, out, kMaxDecodedStreamBytes) == Decoded::kOk;
}

namespace {

// Each group of five characters is a base-85 number that gives four bytes, high byte first:
// "9jqo^" has the digits 24, 73, 80, 78, 61, which make 1298230816, the bytes of "Man ".
Decoded ascii85(const std::string& in, std::string* out, size_t limit) {
  out->clear();
  uint32_t tuple = 0;
  int count = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    unsigned char c = in[i];
    if (isPdfWhite(c)) continue;
    if (c == '~') break;                                // end marker "~>"
    if (out->size() + 4 > limit) return tooLarge(out);  // "z" alone gives 4 bytes
    // "z" is a shorthand only between groups. Inside one it falls through to the range check and
    // fails, being above "u".
    if (c == 'z' && count == 0) {
      out->append(4, '\0');
      continue;
    }
    if (c < '!' || c > 'u') return Decoded::kDamaged;
    tuple = tuple * 85 + (c - '!');
    if (++count == 5) {
      for (int k = 3; k >= 0; --k) out->push_back(static_cast<char>((tuple >> (8 * k)) & 0xff));
      tuple = 0;
      count = 0;
    }
  }
  // One leftover character holds less than a byte, so it cannot come from a valid encoding.
  if (count == 1) return Decoded::kDamaged;
  if (count > 1) {
    // A short last group is filled up with the highest digit, 84, and gives one byte fewer than it
    // has characters: "9jqo" yields the three bytes "Man".
    for (int k = count; k < 5; ++k) tuple = tuple * 85 + 84;
    for (int k = 0; k < count - 1; ++k)
      out->push_back(static_cast<char>((tuple >> (8 * (3 - k))) & 0xff));
  }
  return Decoded::kOk;
}

}  // namespace

bool ascii85Decode(const std::string& in, std::string* out) {
  return ascii85(in, out, kMaxDecodedStreamBytes) == Decoded::kOk;
}

// Takes no limit because two digits make one byte, so the output cannot outgrow the input.
bool asciiHexDecode(const std::string& in, std::string* out) {
  out->clear();
  int high = -1;
  for (unsigned char c : in) {
    if (isPdfWhite(c)) continue;
    if (c == '>') break;
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      return false;
    if (high < 0) {
      high = v;
    } else {
      out->push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  // An odd last digit counts as if a 0 followed: "A>" gives the byte 160.
  if (high >= 0) out->push_back(static_cast<char>(high * 16));
  return true;
}

namespace {

// A length byte below 128 copies the next length + 1 bytes, and one above 128 repeats the next
// byte 257 - length times: 2 copies three bytes, 254 repeats one byte three times. 128 ends the
// data. Input that breaks off keeps what it gave so far.
Decoded runLength(const std::string& in, std::string* out, size_t limit) {
  out->clear();
  size_t i = 0;
  while (i < in.size()) {
    int len = static_cast<unsigned char>(in[i++]);
    if (len == 128) break;
    if (out->size() + 128 > limit) return tooLarge(out);  // a run gives at most 128 bytes
    if (len < 128) {
      size_t n = static_cast<size_t>(len) + 1;
      if (i + n > in.size()) n = in.size() - i;
      out->append(in, i, n);
      i += n;
    } else {
      if (i >= in.size()) break;
      out->append(static_cast<size_t>(257 - len), in[i++]);
    }
  }
  return Decoded::kOk;
}

}  // namespace

bool runLengthDecode(const std::string& in, std::string* out) {
  return runLength(in, out, kMaxDecodedStreamBytes) == Decoded::kOk;
}

// Undoes the row prediction applied before compression and replaces `data` with the result. Every
// path that returns false leaves `data` as it was.
bool applyPredictor(const PdfRawStream::Params& p, std::string* data) {
  if (p.predictor <= 1) return true;
  if (p.colors < 1 || p.colors > 32 || p.columns < 1 || p.columns > (1 << 24) ||
      (p.bitsPerComponent != 1 && p.bitsPerComponent != 2 && p.bitsPerComponent != 4 &&
       p.bitsPerComponent != 8 && p.bitsPerComponent != 16))
    return false;
  // Three 8-bit colors over 100 columns give 300 bytes per row and a bpp of 3. One 1-bit color
  // over 10 columns gives 2 bytes per row, and bpp is rounded up to 1.
  const size_t bitsPerPixel = static_cast<size_t>(p.colors * p.bitsPerComponent);
  const size_t rowBytes = (bitsPerPixel * static_cast<size_t>(p.columns) + 7) / 8;
  const size_t bpp = (bitsPerPixel + 7) / 8;
  auto* d = reinterpret_cast<unsigned char*>(data->data());
  if (p.predictor == 2) {
    if (p.bitsPerComponent != 8 && p.bitsPerComponent != 16) return false;
    for (size_t row = 0; row + rowBytes <= data->size(); row += rowBytes) {
      if (p.bitsPerComponent == 8) {
        // Each sample is stored as the difference from the same color one pixel to the left, so
        // the sums must run left to right: 10, 5, 5 becomes 10, 15, 20.
        for (size_t i = bpp; i < rowBytes; ++i) d[row + i] += d[row + i - bpp];
      } else {
        for (size_t i = bpp; i + 1 < rowBytes; i += 2) {
          unsigned v =
              (d[row + i] << 8 | d[row + i + 1]) + (d[row + i - bpp] << 8 | d[row + i - bpp + 1]);
          d[row + i] = static_cast<unsigned char>(v >> 8);
          d[row + i + 1] = static_cast<unsigned char>(v);
        }
      }
    }
    return true;
  }
  if (p.predictor < 10) return false;
  // PNG: every row carries its own filter type byte in front.
  std::string out;
  // A cut-off last row counts without its type byte. With 4-byte rows, 12 bytes of input are two
  // full rows and a 2-byte rest, which makes 8 + 1 = 9 bytes.
  out.resize((data->size() / (rowBytes + 1)) * rowBytes +
             (data->size() % (rowBytes + 1) > 1 ? data->size() % (rowBytes + 1) - 1 : 0));
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // The first row has no row above it and is predicted from zeros.
  std::vector<unsigned char> prior(rowBytes, 0);
  size_t in = 0, at = 0;
  while (in < data->size()) {
    int type = d[in++];
    size_t n = std::min(rowBytes, data->size() - in);
    unsigned char* cur = o + at;
    std::memcpy(cur, d + in, n);
    for (size_t i = 0; i < n; ++i) {
      unsigned a = i >= bpp ? cur[i - bpp] : 0;
      unsigned b = prior[i];
      unsigned c = i >= bpp ? prior[i - bpp] : 0;
      switch (type) {
        case 0:
          break;
        case 1:
          cur[i] = static_cast<unsigned char>(cur[i] + a);
          break;
        case 2:
          cur[i] = static_cast<unsigned char>(cur[i] + b);
          break;
        case 3:
          cur[i] = static_cast<unsigned char>(cur[i] + ((a + b) >> 1));
          break;
        case 4: {
          // Picks whichever neighbour is closest to left + above - upper left, with ties going to
          // left, then above. For a = 100, b = 120, c = 110 the distances are 10, 10 and 0, so c
          // is used.
          int pa = std::abs(static_cast<int>(b) - static_cast<int>(c));
          int pb = std::abs(static_cast<int>(a) - static_cast<int>(c));
          int pc = std::abs(static_cast<int>(a + b) - 2 * static_cast<int>(c));
          unsigned pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
          cur[i] = static_cast<unsigned char>(cur[i] + pred);
          break;
        }
        default:
          return false;
      }
    }
    // The next row is predicted from the decoded bytes of this one, so the copy has to follow the
    // loop.
    std::memcpy(prior.data(), cur, n);
    in += n;
    at += n;
  }
  out.resize(at);
  *data = std::move(out);
  return true;
}

// `stored` is consumed: its bytes move to `out` or are dropped after decoding, except when the
// limit is passed, which leaves `stored` intact and `out` empty.
PdfDataFormat decodeFilters(const std::vector<std::string>& filters,
                            const std::vector<PdfRawStream::Params>& params, std::string& stored,
                            std::string* out, bool* tooLarge, size_t limit) {
  if (tooLarge) *tooLarge = false;
  if (filters.empty()) {
    *out = std::move(stored);
    return PdfDataFormat::Decoded;
  }
  Filter last = filterKind(filters.back());
  auto keep = [&](PdfDataFormat f) {
    *out = std::move(stored);
    return f;
  };
  if (last == Filter::Dct) return keep(PdfDataFormat::Jpeg);
  if (last == Filter::Jpx) return keep(PdfDataFormat::Jpeg2000);
  // The whole chain is checked before any decoding. Half-decoded bytes would no longer match the
  // filters that the stream dictionary lists.
  for (const auto& f : filters) {
    Filter k = filterKind(f);
    if (k == Filter::Other || k == Filter::Dct || k == Filter::Jpx)
      return keep(PdfDataFormat::Stored);
  }
  std::string cur, next;
  const std::string* in = &stored;
  for (size_t i = 0; i < filters.size(); ++i) {
    // A filter without an entry of its own gets the default parameters.
    const PdfRawStream::Params& p = i < params.size() ? params[i] : PdfRawStream::Params{};
    Decoded result = Decoded::kDamaged;
    switch (filterKind(filters[i])) {
      case Filter::Flate:
        result = flate(*in, &next, limit);
        break;
      case Filter::Lzw:
        result = lzw(*in, static_cast<int>(p.earlyChange), &next, limit);
        break;
      case Filter::Ascii85:
        result = ascii85(*in, &next, limit);
        break;
      case Filter::AsciiHex:
        result = asciiHexDecode(*in, &next) ? Decoded::kOk : Decoded::kDamaged;
        break;
      case Filter::RunLength:
        result = runLength(*in, &next, limit);
        break;
      default:
        break;
    }
    // The format returned here says nothing useful, so callers have to check `tooLarge` first.
    if (result == Decoded::kTooLarge) {
      if (tooLarge) *tooLarge = true;
      out->clear();
      return PdfDataFormat::Stored;
    }
    const Filter kind = filterKind(filters[i]);
    if (result == Decoded::kOk && (kind == Filter::Flate || kind == Filter::Lzw) &&
        !applyPredictor(p, &next))
      result = Decoded::kDamaged;
    // A failure at any stage drops the output of the earlier ones and hands back the original
    // bytes, which are still untouched in `stored`.
    if (result != Decoded::kOk) return keep(PdfDataFormat::Stored);
    // The result becomes the next input, and the old input buffer is reused for output, so a
    // decoder does not read and write the same string.
    cur.swap(next);
    in = &cur;
  }
  *out = std::move(cur);
  stored.clear();
  return PdfDataFormat::Decoded;
}

}  // namespace pdfparser
