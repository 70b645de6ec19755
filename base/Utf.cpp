/*
 * Checks, decodes and converts UTF-8, UTF-16 and CESU-8 text. decodeUTF8 and decodeUTF16 are the
 * steps the scalar loops are built on: each reads one code point at i and moves i on by at least
 * one byte or unit, also when it answers kInvalidCodePoint, so the loops end. isValidUTF8 judges a
 * whole buffer, with a sixteen-byte path where the CPU has SSSE3. The lossy conversions write
 * U+FFFD for what is malformed, while those returning an optional give nullopt.
 */
#include "base/Utf.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace base {

namespace {

constexpr bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The plain validator: the reference, and the path for CPUs without SSSE3
// and for short buffers. Answers the first invalid byte, or end.
const unsigned char* firstInvalidScalar(const unsigned char* p, const unsigned char* end) {
  while (p < end) {
    // ASCII runs eight bytes at a time.
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      // A set top bit in one of the eight bytes means non-ASCII; the single steps below then walk
      // up to it.
      if (w & 0x8080808080808080ULL) break;
      p += 8;
    }
    if (p >= end) break;
    if (*p < 0x80) {
      ++p;
      continue;
    }
    std::string_view rest(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p));
    std::size_t i = 0;
    // Answers the start of the malformed sequence, not the byte that broke it: 41 E2 28 gives
    // offset 1.
    if (decodeUTF8(rest, i) == kInvalidCodePoint) return p;
    p += i;
  }
  return end;
}

#if defined(__x86_64__)
// Sixteen bytes at a time with three nibble lookups per byte pair: every
// error of a two-byte window (a lead byte and the byte after it) sets a bit
// in all three tables, and the three- and four-byte sequences are checked by
// where continuation bytes must and must not stand. Data files are mostly
// text with a few accented letters, which keeps the scalar path busy; this
// one runs at memory speed.
struct Utf8Tables {
  // The first three map a nibble to the errors it leaves possible. incompleteMax has, for each
  // place in a block, the highest byte that needs nothing from the next block.
  __m128i byte1High, byte1Low, byte2High, nibble, incompleteMax;
};
struct Utf8State {
  // error gathers bits over all blocks. The other two carry the end of one block into the next, as
  // a sequence may cross the border.
  __m128i error, prevInput, prevIncomplete;
};

__attribute__((target("ssse3"))) inline void utf8Block(Utf8State& s, const Utf8Tables& t,
                                                       __m128i input) {
  if (_mm_movemask_epi8(input) == 0) {  // all ASCII
    // ASCII cannot continue a sequence, so whatever the last block left open is an error.
    s.error = _mm_or_si128(s.error, s.prevIncomplete);
    s.prevInput = input;
    s.prevIncomplete = _mm_setzero_si128();
    return;
  }
  // Each place now holds the byte before it: the last of prevInput, then the first fifteen of
  // input.
  __m128i prev1 = _mm_alignr_epi8(input, s.prevInput, 15);
  // The shift works on 16-bit units and drags in bits of the neighbouring byte; the nibble mask
  // clears them.
  __m128i b1h = _mm_shuffle_epi8(t.byte1High, _mm_and_si128(_mm_srli_epi16(prev1, 4), t.nibble));
  __m128i b1l = _mm_shuffle_epi8(t.byte1Low, _mm_and_si128(prev1, t.nibble));
  __m128i b2h = _mm_shuffle_epi8(t.byte2High, _mm_and_si128(_mm_srli_epi16(input, 4), t.nibble));
  // An error bit survives only if all three lookups have it. For C0 80 that leaves just
  // kOverlong2.
  __m128i special = _mm_and_si128(_mm_and_si128(b1h, b1l), b2h);
  __m128i prev2 = _mm_alignr_epi8(input, s.prevInput, 14);
  __m128i prev3 = _mm_alignr_epi8(input, s.prevInput, 13);
  // The saturating subtraction keeps the top bit only for bytes from 0xE0 up (0xE0 - 0x60 = 0x80,
  // 0xDF gives 0x7F); the next one does the same from 0xF0, three places back.
  __m128i third = _mm_subs_epu8(prev2, _mm_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  __m128i fourth = _mm_subs_epu8(prev3, _mm_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  __m128i must23 =
      _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(static_cast<char>(0x80)));
  // Two continuation bytes in a row set 0x80 in special, which is right just where a third or
  // fourth byte must stand. The xor clears it there and leaves an error when one comes without the
  // other, as in E2 82 41.
  s.error = _mm_or_si128(s.error, _mm_xor_si128(must23, special));
  // Non-zero where a lead byte needs more than the block still holds: E2 in the last place gives
  // E2 - BF = 23, but third from last E2 - EF saturates to 0, as both its continuation bytes fit.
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
  // Can share a bit with kTooLarge1000: low nibble 0 (F0) selects this meaning and 5 to F the
  // other, and both are errors.
  constexpr uint8_t kOverlong4 = 1 << 6;
  constexpr uint8_t kTwoConts = 1 << 7;
  // These errors do not depend on the first byte's low nibble, so every entry of byte1Low has to
  // let them through.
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
  // For low nibbles from 5 up: F5 and above exceed U+10FFFF whatever follows, while F4 does so
  // only with a second byte from 0x90.
  const uint8_t large = kCarry | kTooLarge | kTooLarge1000;
  const __m128i byte1Low =
      table({kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,
             kCarry | kTooLarge, large, large, large, large, large, large, large, large,
             large | kSurrogate, large, large});
  // Entries 8 to B are the continuation bytes, split by range: 80 to 9F is overlong after E0, and
  // A0 to BF is a surrogate after ED.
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
  // Zeros act as ASCII before the text, so a continuation byte at the very start counts as stray.
  __m128i prevInput = _mm_setzero_si128();
  __m128i prevIncomplete = _mm_setzero_si128();

  Utf8Tables t{byte1High, byte1Low, byte2High, nibble, incompleteMax};
  Utf8State st{error, prevInput, prevIncomplete};

  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    utf8Block(st, t, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    // True at i = 0, 4096, 8192 and so on, which keeps the test out of most rounds.
    if ((i & 0xFFF) == 0 &&
        _mm_movemask_epi8(_mm_cmpeq_epi8(st.error, _mm_setzero_si128())) != 0xFFFF)
      return false;  // stop early on a bad file
  }
  if (i < n) {
    // The zero padding reads as ASCII, so a sequence cut off by the end of the text shows as too
    // short.
    alignas(16) unsigned char tail[16] = {};
    std::memcpy(tail, p + i, n - i);
    utf8Block(st, t, _mm_load_si128(reinterpret_cast<const __m128i*>(tail)));
  }
  // When n is a multiple of 16 no padded block follows, and a sequence left open at the end is
  // seen only here.
  st.error = _mm_or_si128(st.error, st.prevIncomplete);
  return _mm_movemask_epi8(_mm_cmpeq_epi8(st.error, _mm_setzero_si128())) == 0xFFFF;
}
#endif

// Writes the UTF-8 form of a scalar value through o; answers the end.
inline char* putUTF8(char* o, char32_t c) {
  // U+20AC takes the three-byte branch: E2 82 AC. The caller provides the room, up to four bytes.
  if (c < 0x80) {
    *o++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *o++ = static_cast<char>(0xC0 | (c >> 6));
    *o++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *o++ = static_cast<char>(0xE0 | (c >> 12));
    *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *o++ = static_cast<char>(0xF0 | (c >> 18));
    *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return o;
}

// Writes the UTF-16 form of a scalar value through o; answers the end.
inline char16_t* putUTF16(char16_t* o, char32_t c) {
  if (c >= 0x10000) {
    // U+1F600 leaves 0xF600, whose upper ten bits give D83D and lower ten DE00.
    c -= 0x10000;
    *o++ = static_cast<char16_t>(0xD800 + (c >> 10));
    *o++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  } else {
    *o++ = static_cast<char16_t>(c);
  }
  return o;
}

}  // namespace

bool isValidUTF8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
#if defined(__x86_64__)
  static const bool kSsse3 = __builtin_cpu_supports("ssse3");
  if (kSsse3 && bytes.size() >= 64) return isValidUTF8Ssse3(p, bytes.size());
#endif
  return firstInvalidScalar(p, p + bytes.size()) == p + bytes.size();
}

std::size_t firstInvalidUTF8(std::string_view bytes) {
  // The wide check answers only yes or no, so a bad text is scanned again for the place.
  if (isValidUTF8(bytes)) return std::string_view::npos;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  return static_cast<std::size_t>(firstInvalidScalar(p, p + bytes.size()) - p);
}

// Needs i < text.size(). A malformed sequence moves i by one byte only, so the bytes after it are
// judged afresh: E2 28 A1 gives invalid, "(", invalid.
char32_t decodeUTF8(std::string_view text, std::size_t& i) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + i;
  const std::size_t left = text.size() - i;
  const unsigned char c = p[0];
  if (c < 0x80) {
    ++i;
    return c;
  }
  std::size_t len;
  char32_t cp;
  // The second byte's range carries the checks for overlong forms,
  // surrogates and code points above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only begin overlong forms.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    ++i;
    return kInvalidCodePoint;
  }
  // left is tested first, so no byte past the end of text is read here or in the loop below.
  if (left < len || p[1] < lo || p[1] > hi) {
    ++i;
    return kInvalidCodePoint;
  }
  cp = (cp << 6) | (p[1] & 0x3F);
  for (std::size_t k = 2; k < len; ++k) {
    if (!isContinuation(p[k])) {
      ++i;
      return kInvalidCodePoint;
    }
    cp = (cp << 6) | (p[k] & 0x3F);
  }
  i += len;
  return cp;
}

// Needs i < text.size(). D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600; an unpaired surrogate
// uses up one unit, and the next is read on its own.
char32_t decodeUTF16(std::u16string_view text, std::size_t& i) {
  const char32_t u = text[i++];
  if (u < 0xD800 || u > 0xDFFF) return u;
  if (isHighSurrogate(u) && i < text.size() && isLowSurrogate(text[i]))
    return 0x10000 + ((u - 0xD800) << 10) + (char32_t(text[i++]) - 0xDC00);
  return kInvalidCodePoint;
}

void appendUTF8(std::string& out, char32_t codePoint) {
  if (!isScalarValue(codePoint)) codePoint = kReplacementCharacter;
  char buf[4];
  out.append(buf, static_cast<std::size_t>(putUTF8(buf, codePoint) - buf));
}

void appendUTF16(std::u16string& out, char32_t codePoint) {
  if (!isScalarValue(codePoint)) codePoint = kReplacementCharacter;
  char16_t buf[2];
  out.append(buf, static_cast<std::size_t>(putUTF16(buf, codePoint) - buf));
}

void appendUTF16Lossy(std::u16string& out, std::string_view text) {
  const std::size_t old = out.size();
  out.resize(old + text.size());  // never more units than bytes
  char16_t* o = out.data() + old;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if (s[i] < 0x80) {  // most text is ASCII
      *o++ = s[i++];
      continue;
    }
    // A bad byte yields one unit and a four-byte sequence two, so o stays within the resized text.
    char32_t c = decodeUTF8(text, i);
    o = putUTF16(o, c == kInvalidCodePoint ? kReplacementCharacter : c);
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
}

void appendUTF8Lossy(std::string& out, std::u16string_view text) {
  const std::size_t old = out.size();
  out.resize(old + text.size() * 3);  // a unit gives at most three bytes, a pair four
  char* o = out.data() + old;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if (text[i] < 0x80) {
      *o++ = static_cast<char>(text[i++]);
      continue;
    }
    // An unpaired surrogate becomes U+FFFD, which is three bytes too and fits the room for its
    // unit.
    char32_t c = decodeUTF16(text, i);
    o = putUTF8(o, c == kInvalidCodePoint ? kReplacementCharacter : c);
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
}

std::u16string utf16FromUTF8Lossy(std::string_view text) {
  std::u16string out;
  appendUTF16Lossy(out, text);
  return out;
}

std::string utf8FromUTF16Lossy(std::u16string_view text) {
  std::string out;
  appendUTF8Lossy(out, text);
  return out;
}

std::optional<std::u16string> utf16FromUTF8(std::string_view text) {
  // Once this check has passed, the lossy conversion finds nothing to replace.
  if (!isValidUTF8(text)) return std::nullopt;
  return utf16FromUTF8Lossy(text);
}

std::optional<std::string> utf8FromUTF16(std::u16string_view text) {
  std::string out;
  out.resize(text.size() * 3);
  char* o = out.data();
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = decodeUTF16(text, i);
    if (c == kInvalidCodePoint) return std::nullopt;
    o = putUTF8(o, c);
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

std::string utf8Lossy(std::string_view text) {
  if (isValidUTF8(text)) return std::string(text);
  std::string out;
  // Only a first guess: each bad byte grows to the three of U+FFFD, and out may have to grow
  // further.
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = decodeUTF8(text, i);
    appendUTF8(out, c == kInvalidCodePoint ? kReplacementCharacter : c);
  }
  return out;
}

// Accepts ordinary UTF-8 as well as pairs of encoded surrogates: ED A0 BD ED B8 80 is D83D DE00
// and comes out as U+1F600 in four bytes.
std::string utf8FromCESU8Lossy(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // An encoded surrogate at i (ED A0..BF 80..BF): its value, else 0.
  auto surrogateAt = [&](std::size_t i) -> char32_t {
    // The length test comes first, as the others read up to two bytes ahead. Callers keep i below
    // n, so n - i cannot wrap.
    if (n - i < 3 || s[i] != 0xED || s[i + 1] < 0xA0 || s[i + 1] > 0xBF ||
        !isContinuation(s[i + 2]))
      return 0;
    return 0xD000 | (char32_t(s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
  };
  std::string out;
  out.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    if (s[i] < 0x80) {
      out += static_cast<char>(s[i++]);
      continue;
    }
    char32_t c;
    if (char32_t u = surrogateAt(i)) {
      // The whole encoded surrogate is passed at once, so an unpaired one gives a single U+FFFD
      // where decodeUTF8 would report three bad bytes.
      i += 3;
      c = kReplacementCharacter;
      if (isHighSurrogate(u) && i < n) {
        // If no low surrogate follows, i stays put and the next round decodes what is there.
        if (char32_t lo = surrogateAt(i); isLowSurrogate(lo)) {
          c = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
          i += 3;
        }
      }
    } else {
      c = decodeUTF8(text, i);
    }
    appendUTF8(out, c);  // kInvalidCodePoint becomes U+FFFD
  }
  return out;
}

}  // namespace base
