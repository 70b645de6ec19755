#include "support/Strings.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "base/Utf.h"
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

// One character of UTF-8 text at s[i], advancing i; an invalid byte counts
// as U+FFFD.
char32_t decodeUTF8(std::string_view s, size_t& i) {
  const char32_t c = base::decodeUTF8(s, i);
  return c == base::kInvalidCodePoint ? base::kReplacementCharacter : c;
}

}  // namespace

void appendUTF8(std::string& out, char32_t cp) { base::appendUTF8(out, cp); }

std::string utf8FromUTF16(std::u16string_view text) { return base::utf8FromUTF16Lossy(text); }

std::u16string utf16FromUTF8(std::string_view text) { return base::utf16FromUTF8Lossy(text); }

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
  return base::utf8Lossy(text);
}

bool isValidUTF8(std::string_view bytes) { return base::isValidUTF8(bytes); }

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

// UTF-16 bytes in the given order to UTF-8; none for an odd length or an
// unpaired surrogate.
std::optional<std::string> decodeUTF16Bytes(std::string_view bytes, bool bigEndian) {
  if (bytes.size() % 2) return std::nullopt;
  std::u16string units(bytes.size() / 2, u'\0');
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 0; i < units.size(); ++i, p += 2)
    units[i] = static_cast<char16_t>(bigEndian ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
  return base::utf8FromUTF16(units);
}

std::optional<std::string> decode(std::string_view bytes, TextEncoding encoding) {
  if (const ByteTable* t = byteTableFor(encoding)) return decodeSingleByte(bytes, *t);
  if (encoding == TextEncoding::UTF16LE) return decodeUTF16Bytes(bytes, false);
  if (encoding == TextEncoding::UTF16BE) return decodeUTF16Bytes(bytes, true);
  if (!base::isValidUTF8(bytes)) return std::nullopt;  // UTF-8
  return std::string(bytes);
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
  if (starts("\xFF\xFE")) {
    chosen = TextEncoding::UTF16LE;
    return decodeUTF16Bytes(v.substr(2), false);
  }
  if (starts("\xFE\xFF")) {
    chosen = TextEncoding::UTF16BE;
    return decodeUTF16Bytes(v.substr(2), true);
  }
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
