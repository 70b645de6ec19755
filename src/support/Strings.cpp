#include "support/Strings.h"

#include <iconv.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cerrno>
#include <cstring>

#include "support/Files.h"

bool stringsAreEqual(std::optional<std::string_view> a, std::optional<std::string_view> b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

bool stringsAreEqual(std::optional<std::string_view> text,
                     std::initializer_list<std::string_view> list) {
  if (!text) return false;
  for (std::string_view s : list)
    if (*text == s) return true;
  return false;
}

bool stringsAreEqual(std::optional<std::string_view> text, const std::vector<std::string>& list) {
  if (!text) return false;
  for (const std::string& s : list)
    if (*text == s) return true;
  return false;
}

bool stringStartsWith(std::optional<std::string_view> text,
                      std::optional<std::string_view> prefix) {
  return text && prefix && text->starts_with(*prefix);
}

bool stringEndsWith(std::optional<std::string_view> text, std::optional<std::string_view> suffix) {
  return text && suffix && text->ends_with(*suffix);
}

std::string stringByRemovingLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

namespace {

// Decodes one UTF-8 sequence at s[i]; advances i. Invalid bytes give U+FFFD
// and advance by one.
char32_t decodeUTF8(std::string_view s, size_t& i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + static_cast<size_t>(len) > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < len; ++k) {
    unsigned char cc = b(i + static_cast<size_t>(k));
    if ((cc & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += static_cast<size_t>(len);
  return cp;
}

}  // namespace

void appendUTF8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string utf8FromUTF16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    appendUTF8(out, u);
  }
  return out;
}

std::u16string utf16FromUTF8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp = decodeUTF8(text, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

char16_t firstCharacter(std::string_view text) {
  if (text.empty()) return 0;
  size_t i = 0;
  char32_t cp = decodeUTF8(text, i);
  if (cp >= 0x10000) return static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
  return static_cast<char16_t>(cp);
}

char16_t lastCharacter(std::string_view text) {
  if (text.empty()) return 0;
  // Step back over at most three continuation bytes to a lead byte and decode
  // from there; if that sequence does not end at the text's end the last
  // byte stands alone (invalid).
  size_t start = text.size() - 1;
  for (int k = 0; k < 3 && start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80;
       ++k)
    --start;
  size_t i = start;
  char32_t cp = decodeUTF8(text, i);
  if (i != text.size()) cp = 0xFFFD;
  if (cp >= 0x10000) return static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
  return static_cast<char16_t>(cp);
}

std::string lastPathComponent(std::string_view path, bool withExtension) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (!withExtension) {
    size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  }
  return std::string(name);
}

std::string stringWithCString(const char* text) {
  if (!text) return {};
  std::string_view s(text);
  if (isValidUTF8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) appendUTF8(out, decodeUTF8(s, i));
  return out;
}

namespace {

// The plain validator: the reference, and the path for CPUs without SSSE3
// and for the short tail of a buffer.
bool isValidUTF8Scalar(const unsigned char* p, const unsigned char* end) {
  while (p < end) {
    // ASCII runs eight bytes at a time.
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if (w & 0x8080808080808080ULL) break;
      p += 8;
    }
    if (p >= end) break;
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) {
      if (end - p < 2 || (p[1] & 0xC0) != 0x80) return false;
      p += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (end - p < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return false;
      if (c == 0xE0 && p[1] < 0xA0) return false;   // overlong
      if (c == 0xED && p[1] >= 0xA0) return false;  // surrogate
      p += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (end - p < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80)
        return false;
      if (c == 0xF0 && p[1] < 0x90) return false;   // overlong
      if (c == 0xF4 && p[1] >= 0x90) return false;  // above U+10FFFF
      p += 4;
    } else {
      return false;
    }
  }
  return true;
}

#if defined(__x86_64__)
// Sixteen bytes at a time with three nibble lookups per byte pair: every
// error of a two-byte window (a lead byte and the byte after it) sets a bit
// in all three tables, and the three- and four-byte sequences are checked by
// where continuation bytes must and must not stand. Data files are mostly
// text with a few accented letters, which keeps the scalar path busy; this
// one runs at memory speed.
struct Utf8Tables {
  __m128i byte1High, byte1Low, byte2High, nibble, incompleteMax;
};
struct Utf8State {
  __m128i error, prevInput, prevIncomplete;
};

__attribute__((target("ssse3"))) inline void utf8Block(Utf8State& s, const Utf8Tables& t,
                                                       __m128i input) {
  if (_mm_movemask_epi8(input) == 0) {  // all ASCII
    s.error = _mm_or_si128(s.error, s.prevIncomplete);
    s.prevInput = input;
    s.prevIncomplete = _mm_setzero_si128();
    return;
  }
  __m128i prev1 = _mm_alignr_epi8(input, s.prevInput, 15);
  __m128i b1h = _mm_shuffle_epi8(t.byte1High, _mm_and_si128(_mm_srli_epi16(prev1, 4), t.nibble));
  __m128i b1l = _mm_shuffle_epi8(t.byte1Low, _mm_and_si128(prev1, t.nibble));
  __m128i b2h = _mm_shuffle_epi8(t.byte2High, _mm_and_si128(_mm_srli_epi16(input, 4), t.nibble));
  __m128i special = _mm_and_si128(_mm_and_si128(b1h, b1l), b2h);
  __m128i prev2 = _mm_alignr_epi8(input, s.prevInput, 14);
  __m128i prev3 = _mm_alignr_epi8(input, s.prevInput, 13);
  __m128i third = _mm_subs_epu8(prev2, _mm_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  __m128i fourth = _mm_subs_epu8(prev3, _mm_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  __m128i must23 =
      _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(static_cast<char>(0x80)));
  s.error = _mm_or_si128(s.error, _mm_xor_si128(must23, special));
  s.prevIncomplete = _mm_subs_epu8(input, t.incompleteMax);
  s.prevInput = input;
}

__attribute__((target("ssse3"))) bool isValidUTF8Ssse3(const unsigned char* p, size_t n) {
  constexpr uint8_t kTooShort = 1 << 0;
  constexpr uint8_t kTooLong = 1 << 1;
  constexpr uint8_t kOverlong3 = 1 << 2;
  constexpr uint8_t kTooLarge = 1 << 3;
  constexpr uint8_t kSurrogate = 1 << 4;
  constexpr uint8_t kOverlong2 = 1 << 5;
  constexpr uint8_t kTooLarge1000 = 1 << 6;
  constexpr uint8_t kOverlong4 = 1 << 6;
  constexpr uint8_t kTwoConts = 1 << 7;
  constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

  auto table = [](std::initializer_list<uint8_t> v) {
    alignas(16) uint8_t t[16];
    size_t i = 0;
    for (uint8_t x : v) t[i++] = x;
    return _mm_load_si128(reinterpret_cast<const __m128i*>(t));
  };
  const __m128i byte1High = table(
      {kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTwoConts,
       kTwoConts, kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort,
       kTooShort | kOverlong3 | kSurrogate, kTooShort | kTooLarge | kTooLarge1000 | kOverlong4});
  const uint8_t large = kCarry | kTooLarge | kTooLarge1000;
  const __m128i byte1Low =
      table({kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,
             kCarry | kTooLarge, large, large, large, large, large, large, large, large,
             large | kSurrogate, large, large});
  const __m128i byte2High =
      table({kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
             kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
             kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
             kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
             kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge, kTooShort, kTooShort,
             kTooShort, kTooShort});
  const __m128i nibble = _mm_set1_epi8(0x0F);
  // Lead bytes in the last three places that still need continuation bytes.
  const __m128i incompleteMax =
      _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                    static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));

  __m128i error = _mm_setzero_si128();
  __m128i prevInput = _mm_setzero_si128();
  __m128i prevIncomplete = _mm_setzero_si128();

  Utf8Tables t{byte1High, byte1Low, byte2High, nibble, incompleteMax};
  Utf8State st{error, prevInput, prevIncomplete};

  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    utf8Block(st, t, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    if ((i & 0xFFF) == 0 &&
        _mm_movemask_epi8(_mm_cmpeq_epi8(st.error, _mm_setzero_si128())) != 0xFFFF)
      return false;  // stop early on a bad file
  }
  if (i < n) {
    alignas(16) unsigned char tail[16] = {};
    std::memcpy(tail, p + i, n - i);
    utf8Block(st, t, _mm_load_si128(reinterpret_cast<const __m128i*>(tail)));
  }
  st.error = _mm_or_si128(st.error, st.prevIncomplete);
  return _mm_movemask_epi8(_mm_cmpeq_epi8(st.error, _mm_setzero_si128())) == 0xFFFF;
}
#endif

}  // namespace

bool isValidUTF8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
#if defined(__x86_64__)
  static const bool kSsse3 = __builtin_cpu_supports("ssse3");
  if (kSsse3 && bytes.size() >= 64) return isValidUTF8Ssse3(p, bytes.size());
#endif
  return isValidUTF8Scalar(p, p + bytes.size());
}

namespace {

const char* iconvName(TextEncoding e) {
  switch (e) {
    case TextEncoding::UTF8:
      return "UTF-8";
    case TextEncoding::MacRoman:
      return "MACINTOSH";
    case TextEncoding::WindowsLatin1:
      return "CP1252";
    case TextEncoding::UTF16LE:
      return "UTF-16LE";
    case TextEncoding::UTF16BE:
      return "UTF-16BE";
    case TextEncoding::ISOLatin1:
      return "ISO-8859-1";
  }
  return "UTF-8";
}

std::optional<std::string> convertWithIconv(std::string_view bytes, TextEncoding from) {
  iconv_t cd = iconv_open("UTF-8", iconvName(from));
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  // Single-byte code pages grow at most to three bytes per byte in UTF-8,
  // UTF-16 to three bytes per two.
  out.resize(bytes.size() * 3 + 16);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char* o = out.data();
  size_t outLeft = out.size();
  bool ok = true;
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1)) {
      if (errno == E2BIG) {
        size_t used = static_cast<size_t>(o - out.data());
        out.resize(out.size() * 2);
        o = out.data() + used;
        outLeft = out.size() - used;
        continue;
      }
      ok = false;  // EILSEQ or EINVAL: not valid in that encoding
      break;
    }
  }
  iconv_close(cd);
  if (!ok) return std::nullopt;
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

// Single-byte code pages: iconv decodes each of the 256 bytes once, and big
// files are then turned into UTF-8 by table in two passes (length, bytes),
// one allocation and no growth. A byte the code page leaves unassigned makes
// the whole text invalid, except in Windows Latin-1 (see buildByteTable).
struct ByteTable {
  bool valid[256];
  unsigned char length[256];
  char utf8[256][4];
};

ByteTable buildByteTable(TextEncoding encoding) {
  ByteTable t{};
  for (int b = 0; b < 256; ++b) {
    char in = static_cast<char>(b);
    std::optional<std::string> out;
    if (b < 0x80) {
      out = std::string(1, in);
    } else {
      iconv_t cd = iconv_open("UTF-8", iconvName(encoding));
      if (cd != reinterpret_cast<iconv_t>(-1)) {
        char buf[8];
        char* ip = &in;
        size_t il = 1;
        char* op = buf;
        size_t ol = sizeof buf;
        if (iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && il == 0)
          out = std::string(buf, static_cast<size_t>(op - buf));
        iconv_close(cd);
      }
    }
    // Windows leaves five bytes of its Latin-1 code page unassigned (0x81,
    // 0x8D, 0x8F, 0x90, 0x9D) and decodes them as the C1 controls of the same
    // value; iconv refuses them, which would make a whole file unreadable
    // for one stray byte.
    if (!out && encoding == TextEncoding::WindowsLatin1 && b >= 0x80 && b < 0xA0) {
      const char c1[2] = {static_cast<char>(0xC2), static_cast<char>(b)};
      out = std::string(c1, 2);
    }
    if (out && !out->empty() && out->size() <= 4) {
      t.valid[b] = true;
      t.length[b] = static_cast<unsigned char>(out->size());
      std::memcpy(t.utf8[b], out->data(), out->size());
    }
  }
  return t;
}

const ByteTable* byteTableFor(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::MacRoman: {
      static const ByteTable t = buildByteTable(TextEncoding::MacRoman);
      return &t;
    }
    case TextEncoding::WindowsLatin1: {
      static const ByteTable t = buildByteTable(TextEncoding::WindowsLatin1);
      return &t;
    }
    case TextEncoding::ISOLatin1: {
      static const ByteTable t = buildByteTable(TextEncoding::ISOLatin1);
      return &t;
    }
    default:
      return nullptr;
  }
}

std::optional<std::string> decodeSingleByte(std::string_view bytes, const ByteTable& t) {
  size_t length = 0;
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (!t.valid[c]) return std::nullopt;
    length += t.length[c];
  }
  std::string out;
  out.resize(length);
  char* o = out.data();
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      *o++ = ch;
    } else {
      std::memcpy(o, t.utf8[c], t.length[c]);
      o += t.length[c];
    }
  }
  return out;
}

std::optional<std::string> decode(std::string_view bytes, TextEncoding encoding) {
  if (const ByteTable* t = byteTableFor(encoding)) return decodeSingleByte(bytes, *t);
  return convertWithIconv(bytes, encoding);
}

}  // namespace

std::optional<std::string> stringWithBytes(const void* bytes, std::size_t length,
                                           TextEncoding encoding) {
  if (!bytes || length == 0) return std::string();
  return stringWithBytes(std::string_view(static_cast<const char*>(bytes), length), encoding);
}

std::optional<std::string> stringWithBytes(std::string_view bytes, TextEncoding encoding) {
  if (bytes.empty()) return std::string();
  if (encoding == TextEncoding::UTF8) {
    if (!isValidUTF8(bytes)) return std::nullopt;
    return std::string(bytes);
  }
  return decode(bytes, encoding);
}

std::string dataWithString(std::string_view text) { return std::string(text); }

TextEncoding stringEncodingWithData(std::string_view bytes) {
  // Ä Ö Ü ä ö ü ß in Mac OS Roman, then in Windows-1252.
  auto isMac = [](unsigned char c) {
    switch (c) {
      case 0x80:
      case 0x85:
      case 0x86:
      case 0x8A:
      case 0x9A:
      case 0x9F:
      case 0xA7:
        return true;
      default:
        return false;
    }
  };
  auto isWin = [](unsigned char c) {
    switch (c) {
      case 0xC4:
      case 0xD6:
      case 0xDC:
      case 0xDF:
      case 0xE4:
      case 0xF6:
      case 0xFC:
        return true;
      default:
        return false;
    }
  };
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) continue;
    if (isMac(c)) return TextEncoding::MacRoman;
    if (isWin(c)) return TextEncoding::WindowsLatin1;
  }
  return TextEncoding::MacRoman;
}

std::string stringWithData(std::string_view data) {
  if (data.empty()) return {};
  if (isValidUTF8(data)) return std::string(data);
  auto text = decode(data, stringEncodingWithData(data));
  return text ? std::move(*text) : std::string();
}

std::optional<std::string> stringWithFileBytes(std::string&& bytes, TextEncoding* encoding) {
  TextEncoding unused = TextEncoding::UTF8;
  TextEncoding& chosen = encoding ? *encoding : unused;
  std::string_view v(bytes);
  auto starts = [&](std::string_view bom) { return v.starts_with(bom); };
  if (starts("\xEF\xBB\xBF")) {
    v.remove_prefix(3);
    // A mark over text that is not UTF-8 after all: the rest is read with
    // the guessed code page, as a file without a mark would be.
    if (!isValidUTF8(v)) return decode(v, chosen = stringEncodingWithData(v));
    chosen = TextEncoding::UTF8;
    bytes.erase(0, 3);
    return std::move(bytes);
  }
  if (starts("\xFF\xFE")) return convertWithIconv(v.substr(2), chosen = TextEncoding::UTF16LE);
  if (starts("\xFE\xFF")) return convertWithIconv(v.substr(2), chosen = TextEncoding::UTF16BE);
  if (isValidUTF8(v)) {
    chosen = TextEncoding::UTF8;
    return std::move(bytes);
  }
  return decode(v, chosen = stringEncodingWithData(v));
}

bool stringWithContentsOfFile(const std::string& path, std::string& text, TextEncoding* encoding) {
  if (!readFileInto(path, text)) {
    text.clear();
    return false;
  }
  TextEncoding chosen = TextEncoding::UTF8;
  auto decoded = stringWithFileBytes(std::move(text), &chosen);
  if (!decoded) {
    text.clear();
    return false;
  }
  text = std::move(*decoded);
  if (encoding) *encoding = chosen;
  return true;
}

std::optional<std::string> stringWithContentsOfFile(const std::string& path) {
  std::string text;
  if (!stringWithContentsOfFile(path, text)) return std::nullopt;
  return text;
}
